#pragma once
// GP0 word streams the raster benchmarks share: the primitives they draw, the typical 3D frame
// (2,000 small textured triangles over a cleared 320x240 screen) and the port they are fed through.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"

namespace gp0_frames {

constexpr double GUEST_FPS = 59.94;

inline u32 xy(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | ((static_cast<u32>(y) & 0x7FF) << 16); }

// The 4-bit CLUT at (0, 480) and the texture page at x 512 that the textured primitives use.
constexpr u32 CLUT_WORD = (480u << 6) << 16;
constexpr u32 PAGE_WORD = 8u << 16;

// GP0(24): textured triangle, 4-bit CLUT, modulated, about 60 pixels.
inline void add_textured_triangle(std::vector<u32> &out, int x, int y) {
  out.insert(out.end(), {0x24A08060u, xy(x, y), CLUT_WORD | 0x0000u, xy(x + 11, y), PAGE_WORD | 0x000Bu,
                         xy(x, y + 11), 0x0B00u});
}

// GP0(34): shaded textured triangle, 4-bit CLUT, about 60 pixels.
inline void add_shaded_textured_triangle(std::vector<u32> &out, int x, int y) {
  out.insert(out.end(), {0x34804020u, xy(x, y), CLUT_WORD | 0x0000u, 0x00208040u, xy(x + 11, y),
                         PAGE_WORD | 0x000Bu, 0x00402080u, xy(x, y + 11), 0x0B00u});
}

// GP0(7C): 16x16 textured sprite.
inline void add_sprite16(std::vector<u32> &out, int x, int y) {
  out.insert(out.end(), {0x7C808080u, xy(x, y), CLUT_WORD | 0x1010u});
}

// The drawing environment of a 320x240 screen at the origin: texture page, area, offset, mode.
inline std::vector<u32> draw_environment() {
  return {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u, 0xE1000008u};
}

inline std::vector<u32> typical_frame() {
  std::vector<u32> frame = {0x02000000u, 0u, (240u << 16) | 320u};
  for (int i = 0; i < 2000; i++) add_textured_triangle(frame, (i * 37) % 300, (i * 53) % 220);
  return frame;
}

inline void send(const std::vector<u32> &words) {
  for (u32 w : words) {
    gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
    gpu_write_gp0(w);
  }
}

// Frames per second and the multiple of the console's frame rate.
inline void report_frames(benchmark::State &state) {
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) / GUEST_FPS, benchmark::Counter::kIsRate);
}

}  // namespace gp0_frames
