// Software rasteriser throughput at 1x: textured-and-shaded triangles, 16x16 sprites, and a
// typical 3D frame of about 2,000 small textured triangles plus sprites and fills, fed through GP0.
// The frame rate is reported as a multiple of the console's 60 frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_main.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

namespace {

u32 xy(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | ((static_cast<u32>(y) & 0x7FF) << 16); }

void setup_gpu() {
  gr_set_backend(0);
  gr_set_scale(1);
  gpu_init();
  u16 *vram = gpu_get_vram();
  // A 4-bit texture page at x 512 with noise and a CLUT at (0, 480).
  for (int y = 0; y < 256; y++)
    for (int x = 512; x < 576; x++) vram[(y << 10) + x] = static_cast<u16>((x * 7919 + y * 104729) & 0xFFFF);
  for (int i = 0; i < 16; i++) vram[(480 << 10) + i] = static_cast<u16>(i ? 0x1000 + i * 0x421 : 0);
  for (u32 w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u, 0xE1000008u}) {
    gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
    gpu_write_gp0(w);
  }
}

void send(const std::vector<u32> &words) {
  for (u32 w : words) {
    gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
    gpu_write_gp0(w);
  }
}

// GP0(34): shaded textured triangle, 4-bit CLUT, about 60 pixels.
void add_shaded_textured_triangle(std::vector<u32> &out, int x, int y) {
  const u32 clut = (480u << 6) << 16;
  const u32 page = (8u | (0u << 7)) << 16;
  out.insert(out.end(), {0x34804020u, xy(x, y), clut | 0x0000u, 0x00208040u, xy(x + 11, y),
                         page | 0x000Bu, 0x00402080u, xy(x, y + 11), 0x0B00u});
}

// GP0(24): textured triangle, 4-bit CLUT, modulated, about 60 pixels.
void add_textured_triangle(std::vector<u32> &out, int x, int y) {
  const u32 clut = (480u << 6) << 16;
  const u32 page = 8u << 16;
  out.insert(out.end(), {0x24A08060u, xy(x, y), clut | 0x0000u, xy(x + 11, y), page | 0x000Bu,
                         xy(x, y + 11), 0x0B00u});
}

void add_sprite16(std::vector<u32> &out, int x, int y) {
  out.insert(out.end(), {0x7C808080u, xy(x, y), ((480u << 6) << 16) | 0x1010u});
}

std::vector<u32> make_frame() {
  std::vector<u32> f;
  // Background clear, 2,000 small triangles over the screen, 100 sprites for the HUD.
  f.insert(f.end(), {0x02000000u, 0u, (240u << 16) | 320u});
  for (int i = 0; i < 2000; i++) add_shaded_textured_triangle(f, (i * 37) % 300, (i * 53) % 220);
  for (int i = 0; i < 100; i++) add_sprite16(f, (i * 29) % 300, (i * 17) % 220);
  return f;
}

void BM_ShadedTexturedTriangles(benchmark::State &state) {
  setup_gpu();
  std::vector<u32> words;
  for (int i = 0; i < 1000; i++) add_shaded_textured_triangle(words, (i * 37) % 300, (i * 53) % 220);
  for (auto _ : state) send(words);
  state.counters["triangles_per_s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShadedTexturedTriangles);

void BM_Sprites16(benchmark::State &state) {
  setup_gpu();
  std::vector<u32> words;
  for (int i = 0; i < 1000; i++) add_sprite16(words, (i * 29) % 300, (i * 17) % 220);
  for (auto _ : state) send(words);
  state.counters["sprites_per_s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sprites16);

void BM_MixedFrame320x240(benchmark::State &state) {
  setup_gpu();
  const std::vector<u32> frame = make_frame();
  for (auto _ : state) send(frame);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime_60"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixedFrame320x240);

// The bar: a typical 3D frame of 2,000 small textured triangles over a cleared 320x240 screen.
void BM_Typical3DFrame(benchmark::State &state) {
  setup_gpu();
  std::vector<u32> frame = {0x02000000u, 0u, (240u << 16) | 320u};
  for (int i = 0; i < 2000; i++) add_textured_triangle(frame, (i * 37) % 300, (i * 53) % 220);
  for (auto _ : state) send(frame);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime_60"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Typical3DFrame);

}  // namespace

PSX_BENCHMARK_MAIN();
