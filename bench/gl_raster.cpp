// The OpenGL renderer on the typical 3D frame of the software benchmark (2,000 small textured
// triangles over a cleared 320x240 screen), at internal scales 1 and 2, beside the software
// rasteriser. Run by hand under a display, e.g. with Mesa's software rasteriser:
//   LIBGL_ALWAYS_SOFTWARE=1 SDL_VIDEODRIVER=x11 xvfb-run -a build/bench/bench_gl_raster
// Frames per second are wall-clock and include finishing the card's work; draw calls are counted.
#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_main.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/gl/gl_renderer.h"

namespace {

constexpr double GUEST_FPS = 59.94;

u32 xy(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | ((static_cast<u32>(y) & 0x7FF) << 16); }

void add_textured_triangle(std::vector<u32> &out, int x, int y) {
  const u32 clut = (480u << 6) << 16;
  const u32 page = 8u << 16;
  out.insert(out.end(), {0x24A08060u, xy(x, y), clut | 0x0000u, xy(x + 11, y), page | 0x000Bu,
                         xy(x, y + 11), 0x0B00u});
}

void send(const std::vector<u32> &words) {
  for (u32 w : words) {
    gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
    gpu_write_gp0(w);
  }
}

SDL_Window *s_window = nullptr;

// Builds the GPU on a back end (0 software, 1 OpenGL at a scale); false when no context.
bool setup(int backend, int scale) {
  gl_renderer_shutdown();
  gr_set_backend(backend);
  gr_set_scale(scale);
  gpu_init();
  u16 *vram = gpu_get_vram();
  for (int y = 0; y < 256; y++)
    for (int x = 512; x < 576; x++) vram[(y << 10) + x] = static_cast<u16>((x * 7919 + y * 104729) & 0xFFFF);
  for (int i = 0; i < 16; i++) vram[(480 << 10) + i] = static_cast<u16>(i ? 0x1000 + i * 0x421 : 0);
  if (backend == 1) {
    if (!s_window) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
      s_window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (!s_window) return false;
    }
    if (!gl_renderer_init_context(s_window)) return false;
  }
  for (u32 w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u, 0xE1000008u}) {
    gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
    gpu_write_gp0(w);
  }
  return true;
}

std::vector<u32> typical_frame() {
  std::vector<u32> frame = {0x02000000u, 0u, (240u << 16) | 320u};
  for (int i = 0; i < 2000; i++) add_textured_triangle(frame, (i * 37) % 300, (i * 53) % 220);
  return frame;
}

void report(benchmark::State &state) {
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) / GUEST_FPS, benchmark::Counter::kIsRate);
}

void BM_Typical3DFrameSoftware(benchmark::State &state) {
  setup(0, 1);
  const std::vector<u32> frame = typical_frame();
  for (auto _ : state) send(frame);
  report(state);
}
BENCHMARK(BM_Typical3DFrameSoftware)->UseRealTime();

void BM_Typical3DFrameOpenGL(benchmark::State &state) {
  if (!setup(1, int(state.range(0)))) {
    state.SkipWithError("no OpenGL context (is a display set?)");
    return;
  }
  const std::vector<u32> frame = typical_frame();
  uint64_t calls = 0;
  for (auto _ : state) {
    const uint64_t c0 = gl_renderer_draw_calls();
    send(frame);
    gl_renderer_flush_cpu_uploads();
    calls += gl_renderer_draw_calls() - c0;
    glFinish();
  }
  report(state);
  state.counters["draw_calls_per_frame"] = double(calls) / double(state.iterations());
  gl_renderer_shutdown();
  gr_set_backend(0);
}
BENCHMARK(BM_Typical3DFrameOpenGL)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
