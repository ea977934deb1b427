// A slot save's cost on the game's thread: what the frame that takes the save spends, with the
// program's write worker on as in the running program. The save is asked for and carried out by
// the program's own poll at the scheduler's boundary, as the running program's frame does it: the
// request's log line, the admission, the machine taken, its picture, whatever the save hands on
// to be done off the frame, and, once that is done, the delivery of the save's end with its log
// line. Reported: wall time of those steps on the calling thread, in milliseconds, with the wait
// for the work handed on outside the timing.
//
// BM_SlotSaveFrameWork/0 is the whole; /1 only the save's three log lines, the part a folder that
// crawls or hangs would put on the frame if they were written there.
//
// Only the program's long-standing interfaces are used, so that the same source builds against an
// older checkout of the program (in a build folder of its own) to compare the two. A folder that
// crawls can be played by preloading a library that slows every call in the benchmark's folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_main.h"
#include "bench/bench_state_machine.h"
#include "bench/bench_temp.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/write_worker.h"
#include "state/savestate.h"

namespace {

PsxCpuContext s_ctx{};
std::string s_dir;

// A machine with a blank ROM whose RAM and VRAM hold a mix of repeated and varied data, as a
// game's do, so that compression has realistic work; the save folder configured as at start.
void machine_once() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string tmpl = bench_temp_template("psx-bench-slot-frame-XXXXXX");
  s_dir = mkdtemp(tmpl.data());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
  });
  bench_state_machine_power_on(s_dir, &s_ctx);
  psx_write_worker_set_off_thread(true);
  savestate_configure(s_dir.c_str(), memory_get_bios_checksum(), 0x80010000u, "bench", 0);
  // The folder may be made off this thread: the saves begin once it is there.
  for (int i = 0; i < 60000 && !std::filesystem::is_directory(savestate_dir()); ++i) usleep(1000);
}

void BM_SlotSaveFrameWork(benchmark::State &state) {
  machine_once();
  const bool logs_only = state.range(0) == 1;
  char path[4096];
  if (!savestate_slot_path(0, path, sizeof path)) return state.SkipWithError("no slot path");
  std::FILE *quiet = std::freopen("/dev/null", "w", stderr);  // the log lines' copies on stderr
  for (auto _ : state) {
    if (logs_only) {
      savestate_diag("save_request", 0, "outcome=staged");
      savestate_diag("save_admission", 0, "outcome=unwind_to_flat_scheduler hint=0x%08X resolved=0x%08X", 0u,
                     s_ctx.pc);
      savestate_diag("save_write", 0, "outcome=success path=\"%s\" bytes=%d", path, 0);
    } else {
      savestate_request_save_protocol(0);
      // The boundary the scheduler's loop marks while it polls: the save is taken in this poll.
      g_sched_snapshot_boundary = 1;
      savestate_poll(&s_ctx, s_ctx.pc);
      g_sched_snapshot_boundary = 0;
      if (savestate_pending()) return state.SkipWithError("the save was not taken in its poll");
    }
    // The work handed on ends off the clock, as it does off the frame in the program.
    state.PauseTiming();
    psx_write_worker_wait_for_tests(60000);
    state.ResumeTiming();
    psx_write_worker_deliver();
    if (savestate_take_save_failed()) return state.SkipWithError(savestate_last_status_detail());
  }
  (void)quiet;
}
// A save's own work off the clock (its compression, its files written and flushed) still takes a
// tenth of a second or more of the wall: a count of saves set by the time on the clock would run
// for minutes. Each repetition is a set count of saves instead, BENCH_SLOT_SAVES of them when the
// environment says.
int saves_a_repetition() {
  const char *n = std::getenv("BENCH_SLOT_SAVES");
  const int saves = n ? std::atoi(n) : 0;
  return saves > 0 ? saves : 20;
}
BENCHMARK(BM_SlotSaveFrameWork)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(saves_a_repetition())
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace

PSX_BENCHMARK_MAIN();
