// Rewind captures as the program takes them: a fresh process boots the demo guest, turns rewind on
// at the program's interval (15 frames) and a depth of 50, and lets the game run while the ring
// fills to its depth and then goes round once more: every capture of the filling half needs memory
// the process has not used before, as in a player's first minute. Each capture
// (the rewind poll that takes it, thumbnail and ring store included) is timed on its own; the
// session then times a few slot saves to a file. Reported: the median and the largest capture,
// for the whole session and for its filling and wrapping halves; the capture's own CPU time
// (what is left when the machine is busy with other work) and its minor page faults; the slot
// saves; and the process's peak resident memory.
//
// Only the program's long-standing interfaces are used, so that the same source builds against an
// older checkout of the program (in a build folder of its own) to compare the two.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/fresh_process.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "overlay/gte_connect.h"
#include "overlay/standin.h"
#include "state/boot_state.h"
#include "state/core_polls.h"
#include "state/rewind.h"
#include "state/savestate_config.h"
#include "tests/guest/console_power_on.h"

namespace {

constexpr const char *CHILD_ENV = "PSX_BENCH_REWIND_SESSION";
constexpr u32 kEntry = 0x80010000u;
constexpr int kSlotSaves = 8;

const PsxBiosImage kRomImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "bench-rom", 0};
const PsxBiosBackend kBackend = {&kRomImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The calling thread's CPU time in ms and its minor page faults so far: a capture's wall time
// less its CPU time is time the thread waited (another process had the core), and its page
// faults are the fresh memory it touched.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
long thread_minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// The child's session.
struct Session {
  PsxCpuContext ctx{};
  u32 depth = 50;
  u32 wanted = 100;  // captures: the ring's depth to fill it, then as many again
  int frames = 0;
  int frame_budget = 0;
  std::vector<double> capture_ms;
  std::vector<double> capture_cpu_ms;
  std::vector<long> capture_faults;
  int missed = 0;  // captures the vblank could not take (no safe resume PC there)
};
Session s_session;

// The host frame's part, once per guest frame: count the frame for rewind and, when a capture is
// due, take it at once and time it.
void on_vblank() {
  Session &s = s_session;
  ++s.frames;
  psx_rewind_note_frame();
  if (psx_rewind_capture_due()) {
    const long faults0 = thread_minor_faults();
    const double cpu0 = thread_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    psx_rewind_poll(&s.ctx, s.ctx.pc);
    const double ms = ms_since(t0);
    const double cpu = thread_cpu_ms() - cpu0;
    const long faults = thread_minor_faults() - faults0;
    if (psx_rewind_capture_due()) {
      ++s.missed;
    } else {
      s.capture_ms.push_back(ms);
      s.capture_cpu_ms.push_back(cpu);
      s.capture_faults.push_back(faults);
    }
  }
  if (s.capture_ms.size() >= s.wanted || s.frames >= s.frame_budget) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

int session_child() {
  Session &s = s_session;
  if (const char *d = std::getenv("BENCH_REWIND_DEPTH")) s.depth = static_cast<u32>(std::atoi(d));
  s.wanted = 2 * s.depth;
  if (const char *w = std::getenv("BENCH_REWIND_CAPTURES")) s.wanted = static_cast<u32>(std::atoi(w));
  s.frame_budget = static_cast<int>(s.wanted) * 15 * 4 + 600;
  const std::string rom = std::string(PSX_GUEST_DIR) + "/demo.rom";
  std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
  (void)quiet;
  console_power_on(rom.c_str(), &s.ctx);
  gr_set_backend(0);
  gte_connect_interpreter();
  if (psx_bios_activate(&kBackend) != 1) return 2;
  gpu_set_vblank_callback(on_vblank);
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(15);
  psx_rewind_set_depth(static_cast<int>(s.depth));
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  if (!psx_rewind_enabled()) return 3;
  psx_scheduler_run(&s.ctx);
  gpu_set_vblank_callback(nullptr);
  // Slot saves of the same machine, to a file as the save-state poll writes one.
  char dir_tmpl[] = "/tmp/psx-bench-rewind-XXXXXX";
  const char *dir = mkdtemp(dir_tmpl);
  std::vector<double> slot_ms;
  if (dir) {
    const std::string path = std::string(dir) + "/slot.pst";
    for (int i = 0; i < kSlotSaves; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (boot_state_save(&s.ctx, memory_get_bios_checksum(), kEntry, path.c_str())) slot_ms.push_back(ms_since(t0));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The process's peak resident memory: the ring's blocks are most of it.
  long peak_kib = 0;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld", &peak_kib) == 1) break;
    std::fclose(f);
  }
  std::printf("depth %u missed %d frames %d peak_kib %ld\n", s.depth, s.missed, s.frames, peak_kib);
  for (std::size_t i = 0; i < s.capture_ms.size(); ++i)
    std::printf("capture %.4f %.4f %ld\n", s.capture_ms[i], s.capture_cpu_ms[i], s.capture_faults[i]);
  for (double ms : slot_ms) std::printf("slot %.4f\n", ms);
  return s.capture_ms.size() >= s.wanted ? 0 : 4;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double largest(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One iteration is one fresh process's session. BENCH_REWIND_CAPTURES (in the environment) cuts
// the session short after that many captures.
void BM_RewindCaptureFreshProcess(benchmark::State &state) {
  const u32 depth = static_cast<u32>(state.range(0));
  std::vector<double> fill, wrap, slot, cpu_ms, fault_count;
  int missed = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    std::string out;
    int status = 0;
    if (!run_fresh_process({{CHILD_ENV, "1"}, {"BENCH_REWIND_DEPTH", std::to_string(depth)}}, &out, &status)) {
      return state.SkipWithError(("the session failed (status " + std::to_string(status) +
                                  "; is the demo guest built?)").c_str());
    }
    std::vector<double> captures;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      int m = 0;
      long kib = 0;
      double ms = 0, cpu = 0;
      long faults = 0;
      if (std::sscanf(line.c_str(), "capture %lf %lf %ld", &ms, &cpu, &faults) == 3) {
        captures.push_back(ms);
        cpu_ms.push_back(cpu);
        fault_count.push_back(static_cast<double>(faults));
      } else if (line.rfind("slot ", 0) == 0) {
        slot.push_back(std::atof(line.c_str() + 5));
      } else if (std::sscanf(line.c_str(), "depth %*u missed %d frames %*d peak_kib %ld", &m, &kib) == 2) {
        missed += m;
        peak_kib = std::max(peak_kib, kib);
      }
    }
    for (std::size_t i = 0; i < captures.size(); ++i) (i < depth ? fill : wrap).push_back(captures[i]);
    state.SetIterationTime(median(captures) / 1000.0);
  }
  std::vector<double> all = fill;
  all.insert(all.end(), wrap.begin(), wrap.end());
  state.counters["median_ms"] = median(all);
  state.counters["max_ms"] = largest(all);
  state.counters["fill_median_ms"] = median(fill);
  state.counters["fill_max_ms"] = largest(fill);
  state.counters["wrap_median_ms"] = median(wrap);
  state.counters["wrap_max_ms"] = largest(wrap);
  state.counters["cpu_median_ms"] = median(cpu_ms);
  state.counters["cpu_max_ms"] = largest(cpu_ms);
  state.counters["faults_median"] = median(fault_count);
  state.counters["faults_max"] = largest(fault_count);
  state.counters["slot_save_median_ms"] = median(slot);
  state.counters["slot_save_max_ms"] = largest(slot);
  state.counters["captures"] = static_cast<double>(all.size());
  state.counters["missed"] = missed;
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
}
// Figures are taken over several sessions: --benchmark_repetitions=5 reports each session's
// counters and their median across sessions.
BENCHMARK(BM_RewindCaptureFreshProcess)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
  startup_wire_machine();
  if (std::getenv(CHILD_ENV)) return session_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
