// Save states: a full save to a slot file, loading it back (also as the first load of a freshly
// started process), and one rewind capture (raw, with VRAM rows refreshed from the dirty mask), in
// wall-clock milliseconds.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/vram_dirty.h"
#include "bench/bench_main.h"
#include "bench/bench_state_machine.h"
#include "bench/fresh_process.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/guest/console_power_on.h"

namespace {

PsxCpuContext s_ctx{};
std::string s_dir;

// A machine with a blank ROM whose RAM and VRAM hold a mix of repeated and varied data, as a
// game's do, so that compression has realistic work.
void machine_once() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string tmpl = bench_temp_template("psx-bench-state-XXXXXX");
  s_dir = mkdtemp(tmpl.data());
  bench_state_machine_power_on(s_dir, &s_ctx);
}

void BM_SaveSlotFile(benchmark::State &state) {
  machine_once();
  const std::string path = s_dir + "/slot.pst";
  for (auto _ : state)
    if (!boot_state_save(&s_ctx, memory_get_bios_checksum(), 0x80010000u, path.c_str())) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveSlotFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(false);

// The same container in memory only: the difference to the file save is the write and fsync.
void BM_SaveCompressedBuffer(benchmark::State &state) {
  machine_once();
  for (auto _ : state) {
    u8 *data = nullptr;
    std::size_t size = 0;
    if (!boot_state_save_buffer(&s_ctx, memory_get_bios_checksum(), 0x80010000u, &data, &size))
      state.SkipWithError("save failed");
    state.counters["bytes"] = double(size);
    std::free(data);
  }
}
BENCHMARK(BM_SaveCompressedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_LoadSlotFile(benchmark::State &state) {
  machine_once();
  const std::string path = s_dir + "/load.pst";
  boot_state_save(&s_ctx, memory_get_bios_checksum(), 0x80010000u, path.c_str());
  std::FILE *quiet = std::freopen("/dev/null", "w", stderr);  // the per-load timing line
  for (auto _ : state)
    if (!boot_state_load(path.c_str(), memory_get_bios_checksum(), 0x80010000u, &s_ctx)) state.SkipWithError("load failed");
  (void)quiet;
}
BENCHMARK(BM_LoadSlotFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// A process loads its first state with nothing warmed by an earlier save or load: each iteration
// starts this program again, which powers a machine on, sets up its storage as start-up does and
// times one load of a slot file written here.
constexpr const char *FIRST_LOAD_ENV = "PSX_BENCH_FIRST_LOAD_FILE";

int first_load_child(const char *path) {
  machine_once();
  savestate_configure(s_dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "bench", 0);
  std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
  const auto t0 = std::chrono::steady_clock::now();
  const int ok = boot_state_load(path, memory_get_bios_checksum(), 0x80010000u, &s_ctx);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  (void)quiet;
  std::error_code ec;
  std::filesystem::remove_all(s_dir, ec);
  std::printf("%.4f\n", ok ? ms : -1.0);
  return ok ? 0 : 1;
}

void BM_FirstLoadInFreshProcess(benchmark::State &state) {
  machine_once();
  const std::string path = s_dir + "/first.pst";
  boot_state_save(&s_ctx, memory_get_bios_checksum(), 0x80010000u, path.c_str());
  for (auto _ : state) {
    std::string text;
    const bool ran = run_fresh_process({{FIRST_LOAD_ENV, path}}, &text);
    const double ms = std::atof(text.c_str());
    if (!ran || ms <= 0) return state.SkipWithError("first load failed");
    state.SetIterationTime(ms / 1000.0);
  }
}
BENCHMARK(BM_FirstLoadInFreshProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8)->Repetitions(5);

// One capture after a frame that redrew 64 VRAM rows.
void BM_RewindCapture(benchmark::State &state) {
  machine_once();
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  double seconds = 0;
  for (auto _ : state) {
    gpu_vram_dirty_mark_rows(100, 64);
    const auto t0 = std::chrono::steady_clock::now();
    u8 *data = nullptr;
    std::size_t size = 0;
    if (!boot_state_save_buffer_raw(&s_ctx, memory_get_bios_checksum(), 0x80010000u, &data, &size))
      state.SkipWithError("capture failed");
    std::free(data);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  gpu_vram_dirty_set_tracking(0);
  // At the default interval one capture is spread over 15 frames of 1/59.94 s.
  if (state.iterations())
    state.counters["pct_of_frame_time_at_interval_15"] = seconds / double(state.iterations()) * 100.0 * 59.94 / 15.0;
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char **argv) {
  startup_wire_machine();
  if (const char *path = std::getenv(FIRST_LOAD_ENV)) return first_load_child(path);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
