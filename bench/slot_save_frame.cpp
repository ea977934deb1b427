// A slot save's cost on the game's thread: what the frame that takes the save spends, with the
// program's write worker on as in the running program. The save's steps there are the request's
// log line, the admission's, the machine captured and compressed in memory, its picture, the write
// handed to the worker, and the save's end with its log line; the file itself is written by the
// worker. Reported: wall time of those steps on the calling thread, in milliseconds, with the
// worker's ends told outside the timing.
//
// BM_SlotSaveFrameWork/0 is the whole; /1 only the three log lines, the part a folder that crawls
// or hangs would put on the frame if they were written there.
//
// Only the program's long-standing interfaces are used, so that the same source builds against an
// older checkout of the program (in a build folder of its own) to compare the two. A folder that
// crawls can be played by preloading a library that slows every call in the benchmark's folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_state_machine.h"
#include "bench/bench_temp.h"
#include "core/atomic_file.h"
#include "core/memory.h"
#include "core/write_worker.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "tests/guest/console_power_on.h"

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
  char path[4096], thumb_path[4096];
  if (!savestate_slot_path(0, path, sizeof path) || !savestate_thumb_path(0, thumb_path, sizeof thumb_path))
    return state.SkipWithError("no slot path");
  std::FILE *quiet = std::freopen("/dev/null", "w", stderr);  // the log lines' copies on stderr
  for (auto _ : state) {
    savestate_diag("save_request", 0, "outcome=staged");
    savestate_diag("save_admission", 0, "outcome=unwind_to_flat_scheduler hint=0x%08X resolved=0x%08X", 0u,
                   s_ctx.pc);
    if (!logs_only) {
      u8 *data = nullptr;
      std::size_t size = 0;
      if (!boot_state_save_buffer(&s_ctx, memory_get_bios_checksum(), 0x80010000u, &data, &size))
        return state.SkipWithError("capture failed");
      auto bytes = std::make_shared<std::vector<u8>>(data, data + size);
      std::free(data);
      auto thumb = std::make_shared<std::vector<u8>>();
      savestate_thumb_bytes(thumb.get());
      const std::string slot = path, picture = thumb_path;
      psx_write_worker_post(
          slot, "slot 1",
          [slot, picture, bytes, thumb](std::string *error, int *err) {
            const bool ok = psx_write_file_atomic(picture.c_str(), thumb->data(), thumb->size(), error) &&
                            psx_write_file_atomic(slot.c_str(), bytes->data(), bytes->size(), error);
            *err = ok ? 0 : errno;
            return ok;
          },
          {});
    }
    savestate_diag("save_write", 0, "outcome=success path=\"%s\" bytes=%d", path, 0);
    // The writes end off the clock, as they do off the frame in the program.
    state.PauseTiming();
    psx_write_worker_wait_for_tests(60000);
    state.ResumeTiming();
  }
  (void)quiet;
}
BENCHMARK(BM_SlotSaveFrameWork)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace

PSX_BENCHMARK_MAIN();
