// The OpenGL renderer on the typical 3D frame of the software benchmark (2,000 small textured
// triangles over a cleared 320x240 screen), at internal scales 1 and 2, beside the software
// rasteriser. Run by hand; it draws on an X server of its own (Xvfb, with Mesa's software
// rasteriser), never on the desktop it was started from:
//   build/bench/bench_gl_raster
// Frames per second are wall-clock and include finishing the card's work; draw calls are counted.
#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <vector>

#include "bench/bench_main.h"
#include "bench/gp0_frames.h"
#include "bench/hw_setup.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/gl/gl_renderer.h"

namespace {

using namespace gp0_frames;

// CPU time of the whole process (the card's worker threads included), in milliseconds: on a shared
// machine it varies far less than wall-clock time.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Builds the GPU on a back end (0 software, 1 OpenGL at a scale); false when no context.
bool setup(int backend, int scale) {
  return hw_setup::gpu_on(backend, scale, SDL_WINDOW_OPENGL, gl_renderer_shutdown,
                          backend == 1 ? gl_renderer_init_context : nullptr);
}

void BM_Typical3DFrameSoftware(benchmark::State &state) {
  setup(0, 1);
  const std::vector<u32> frame = typical_frame();
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) send(frame);
  const double cpu_ms = process_cpu_ms() - cpu0;
  report_frames(state);
  state.counters["process_cpu_ms_per_frame"] = cpu_ms / double(state.iterations());
}
BENCHMARK(BM_Typical3DFrameSoftware)->UseRealTime();

void BM_Typical3DFrameOpenGL(benchmark::State &state) {
  if (!setup(1, int(state.range(0)))) {
    state.SkipWithError("no OpenGL context (is a display set?)");
    return;
  }
  const std::vector<u32> frame = typical_frame();
  // One frame outside the timing: the driver compiles its shaders on their first draw.
  send(frame);
  gl_renderer_flush_cpu_uploads();
  glFinish();
  uint64_t calls = 0;
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) {
    const uint64_t c0 = gl_renderer_draw_calls();
    send(frame);
    gl_renderer_flush_cpu_uploads();
    calls += gl_renderer_draw_calls() - c0;
    glFinish();
  }
  const double cpu_ms = process_cpu_ms() - cpu0;
  report_frames(state);
  state.counters["process_cpu_ms_per_frame"] = cpu_ms / double(state.iterations());
  state.counters["draw_calls_per_frame"] = double(calls) / double(state.iterations());
  gl_renderer_shutdown();
  gr_set_backend(0);
}
BENCHMARK(BM_Typical3DFrameOpenGL)->Arg(1)->Arg(2)->UseRealTime();

// The same frame shown in the window each time, as bench_vk_raster's frames are: the display area
// drawn into the window and the buffers swapped.
void BM_Typical3DFrameOpenGLPresented(benchmark::State &state) {
  if (!setup(1, int(state.range(0)))) {
    state.SkipWithError("no OpenGL context (is a display set?)");
    return;
  }
  const std::vector<u32> frame = typical_frame();
  send(frame);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
  glFinish();
  for (auto _ : state) {
    send(frame);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    glFinish();
  }
  report_frames(state);
  gl_renderer_shutdown();
  gr_set_backend(0);
}
BENCHMARK(BM_Typical3DFrameOpenGLPresented)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
