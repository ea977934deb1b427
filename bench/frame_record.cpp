// The debug server's per-frame record (machine state, display ring, fingerprint) with the server
// listening and no client, as every frame of a run with a debug port pays it. Two cases: the
// displayed rows all redrawn each frame (a game drawing its whole picture) and nothing redrawn.
// "percent_of_frame" is the record's wall-clock time over one console frame (1 / 59.94 s).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>

#include "bench/bench_main.h"
#include "core/cpu_context.h"
#include "debug/debug_server.h"
#include "debug/frame_record.h"
#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"
#include "tests/free_port.h"

namespace {

PsxCpuContext g_ctx;

bool server_up() {
  static int listening = -1;
  if (listening < 0) {
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x08000001);  // 320 wide, 240 lines, NTSC
    debug_server_set_cpu(&g_ctx);
    debug_server_init(test_free_loopback_port());
    debug_server_get_status(&listening, nullptr, nullptr);
  }
  return listening == 1;
}

void BM_FrameRecord(benchmark::State &state) {
  if (!server_up()) {
    state.SkipWithError("the debug server did not start");
    return;
  }
  const bool redrawn = state.range(0) != 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (redrawn) gpu_vram_dirty_mark_rows(0, 240);
    debug_server_record_frame();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (state.iterations() > 0)
    state.counters["percent_of_frame"] = 100.0 * seconds / static_cast<double>(state.iterations()) * 59.94;
}
BENCHMARK(BM_FrameRecord)->ArgName("rows_redrawn")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

PSX_BENCHMARK_MAIN();
