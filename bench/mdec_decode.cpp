// Motion-decoder macroblock decoding: whole 320 x 240 frames (300 macroblocks) from a stream made
// by the tests' encoder, 24-bit and 15-bit output, on the SSE2 and the scalar path. The counter
// x_movie_rate is frames per wall-clock second as a multiple of a full-screen movie's 30.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/mdec/mdec.h"
#include "tests/devices/mdec_encoder.h"

namespace {

constexpr double kMovieFps = 30.0;

void BM_MdecFrame(benchmark::State &state) {
  const u32 depth = static_cast<u32>(state.range(0));
  mdec_init();
  mdec_set_vector_path(static_cast<int>(state.range(1)));
  const mdec_encoder::Picture pic = mdec_encoder::test_picture(320, 240);
  const std::vector<u32> words = mdec_encoder::command_stream(pic, depth);
  std::vector<u32> out(320 * 240);
  for (auto _ : state) {
    u32 taken = 0;
    while (taken < words.size()) {
      taken += mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data() + taken),
                                    static_cast<u32>(words.size() - taken));
      mdec_dma_read_words(out.data(), static_cast<u32>(out.size()));
    }
    benchmark::DoNotOptimize(out.data());
  }
  mdec_set_vector_path(1);
  state.SetItemsProcessed(state.iterations());
  state.counters["x_movie_rate"] =
      benchmark::Counter(double(state.iterations()) / kMovieFps, benchmark::Counter::kIsRate);
  state.SetLabel(std::string(depth == mdec_encoder::kDepth24 ? "24-bit " : "15-bit ") +
                 (state.range(1) ? "sse2" : "scalar"));
}

BENCHMARK(BM_MdecFrame)
    ->ArgsProduct({{mdec_encoder::kDepth24, mdec_encoder::kDepth15}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
