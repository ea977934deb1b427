// The Vulkan renderer on the typical 3D frame of the software benchmark (2,000 small textured
// triangles over a cleared 320x240 screen) at internal scale 1, beside the software rasteriser.
// The OpenGL figure comes from bench_gl_raster in the same session. Run by hand; it draws on an X
// server of its own (Xvfb), never on the desktop it was started from, e.g. with Mesa's lavapipe:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/bench_vk_raster
// Frames per second are wall-clock and include presenting the frame (which waits for the card);
// draw calls and pipeline binds are counted.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_main.h"
#include "bench/gp0_frames.h"
#include "bench/hw_setup.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/vk/vk_renderer.h"

namespace {

using namespace gp0_frames;

int init_vulkan(SDL_Window *w) {
  vk_renderer_set_present_mode(0);
  return vk_renderer_init_context(w);
}

// Builds the GPU on a back end (0 software, 2 Vulkan at a scale); false when no context.
bool setup(int backend, int scale) {
  return hw_setup::gpu_on(backend, scale, SDL_WINDOW_VULKAN, vk_renderer_shutdown,
                          backend == 2 ? init_vulkan : nullptr);
}

void BM_Typical3DFrameSoftware(benchmark::State &state) {
  setup(0, 1);
  const std::vector<u32> frame = typical_frame();
  for (auto _ : state) send(frame);
  report_frames(state);
}
BENCHMARK(BM_Typical3DFrameSoftware)->UseRealTime();

void BM_Typical3DFrameVulkan(benchmark::State &state) {
  if (!setup(2, int(state.range(0)))) {
    state.SkipWithError("no Vulkan context (is a display and a Vulkan driver there?)");
    return;
  }
  const std::vector<u32> frame = typical_frame();
  // The driver compiles each pipeline at its first use: one frame before the clock starts.
  send(frame);
  vk_renderer_present_vram(0, 0, 320, 240, 0);
  const vk_renderer_counts c0 = vk_renderer_counters();
  for (auto _ : state) {
    send(frame);
    vk_renderer_present_vram(0, 0, 320, 240, 0);
  }
  const vk_renderer_counts c1 = vk_renderer_counters();
  report_frames(state);
  const double n = double(state.iterations());
  state.counters["draw_calls_per_frame"] = double(c1.draw_calls - c0.draw_calls) / n;
  state.counters["pipeline_binds_per_frame"] = double(c1.pipe_binds - c0.pipe_binds) / n;
  state.counters["submits_per_frame"] = double(c1.submits - c0.submits) / n;
  gr_set_backend(0);
  vk_renderer_shutdown();
}
BENCHMARK(BM_Typical3DFrameVulkan)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
