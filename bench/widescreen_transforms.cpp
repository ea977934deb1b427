// What the widescreen engine costs on the typical 3D frame (2,000 small textured triangles over a
// cleared 320x240 screen plus 100 HUD sprites, fed through GP0) at 16:9 native wide, against the
// software rasteriser's own time on the same frame.
//
// The transforms' cost is isolated with a renderer whose drawing operations do nothing: the same
// frame with widescreen off and at 16:9 differs only by the engine's per-primitive work. The
// software runs show the rasteriser's time with widescreen off and at 16:9 (where every draw is
// also mirrored into the widescreen surface).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_main.h"
#include "bench/gp0_frames.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"

namespace {

using namespace gp0_frames;

std::vector<u32> make_frame() {
  std::vector<u32> f = draw_environment();
  const std::vector<u32> scene = typical_frame();
  f.insert(f.end(), scene.begin(), scene.end());
  for (int i = 0; i < 100; i++) add_sprite16(f, (i * 29) % 300, (i * 17) % 220);
  return f;
}

// Drawing operations that do nothing: what is left is GP0 decoding and the widescreen engine.
gr_backend_ops null_ops() {
  gr_backend_ops t = SW_BACKEND;
  t.name = "null";
  t.fill_rect = [](int, int, int, int, u16) {};
  t.draw_flat_triangle = [](int, int, int, int, int, int, u16) {};
  t.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {};
  t.draw_flat_rect = [](int, int, int, int, u16) {};
  t.draw_textured_rect = [](int, int, int, int, int, int, u16, u16, u16) {};
  t.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, u16, u16, u16) {};
  t.wide_clear = [](int, int, int, u16) {};
  return t;
}

void setup(bool null_renderer, bool wide) {
  static const gr_backend_ops kNull = null_ops();
  gr_offer_backends(&kNull, nullptr);
  gr_set_backend(0);
  gr_set_scale(1);
  gpu_init();
  u16 *vram = gpu_get_vram();
  for (int y = 0; y < 256; y++)
    for (int x = 512; x < 576; x++) vram[(y << 10) + x] = static_cast<u16>((x * 7919 + y * 104729) & 0xFFFF);
  for (int i = 0; i < 16; i++) vram[(480 << 10) + i] = static_cast<u16>(i ? 0x1000 + i * 0x421 : 0);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 8u * 320u) << 12));
  gpu_write_gp1(0x07000000u | 16u | ((16u + 240u) << 10));
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x03000000u);
  gpu_ws_census_set(0);
  gpu_ws_set_full_2d(wide ? 1 : 0);
  gpu_ws_set_nw_hud_corners(wide ? 1 : 0);
  gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, wide ? 2 : 0);
  if (null_renderer) gr_set_backend(1);
}

void run_frame(benchmark::State &state, bool null_renderer, bool wide) {
  setup(null_renderer, wide);
  const std::vector<u32> frame = make_frame();
  for (auto _ : state) send(frame);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  gr_set_backend(0);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
  gpu_ws_set_nw_hud_corners(0);
}

void BM_FrameDecodeOnly_Off(benchmark::State &state) { run_frame(state, true, false); }
void BM_FrameDecodeOnly_Wide169(benchmark::State &state) { run_frame(state, true, true); }
void BM_FrameSoftware_Off(benchmark::State &state) { run_frame(state, false, false); }
void BM_FrameSoftware_Wide169(benchmark::State &state) { run_frame(state, false, true); }
BENCHMARK(BM_FrameDecodeOnly_Off);
BENCHMARK(BM_FrameDecodeOnly_Wide169);
BENCHMARK(BM_FrameSoftware_Off);
BENCHMARK(BM_FrameSoftware_Wide169);

}  // namespace

PSX_BENCHMARK_MAIN();
