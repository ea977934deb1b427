// Software rasteriser throughput at 1x: textured-and-shaded triangles, 16x16 sprites, and a
// typical 3D frame of about 2,000 small textured triangles plus sprites and fills, fed through GP0.
// The frame rate is reported as a multiple of the console's 60 frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_main.h"
#include "bench/gp0_frames.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

namespace {

using namespace gp0_frames;

void setup_gpu() {
  gr_set_backend(0);
  gr_set_scale(1);
  gpu_init();
  u16 *vram = gpu_get_vram();
  // A 4-bit texture page at x 512 with noise and a CLUT at (0, 480).
  for (int y = 0; y < 256; y++)
    for (int x = 512; x < 576; x++) vram[(y << 10) + x] = static_cast<u16>((x * 7919 + y * 104729) & 0xFFFF);
  for (int i = 0; i < 16; i++) vram[(480 << 10) + i] = static_cast<u16>(i ? 0x1000 + i * 0x421 : 0);
  send(draw_environment());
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
  const std::vector<u32> frame = typical_frame();
  for (auto _ : state) send(frame);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime_60"] = benchmark::Counter(static_cast<double>(state.iterations()) / 60.0,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Typical3DFrame);

}  // namespace

PSX_BENCHMARK_MAIN();
