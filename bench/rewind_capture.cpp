// Rewind's work on each frame as the program does it: a fresh process boots the demo guest, turns
// rewind on at a depth and an interval, and lets the game run at the console's frame rate through
// three phases: the ring filling from nothing (every capture then needs memory the process has not
// used before, as in a player's first minute), the ring full and going round, and the ring filling
// again after a load back to its oldest point (which drops every other snapshot). Each frame's
// work is the frame's count (psx_rewind_note_frame) and the captures and the load at the machine's
// safe points (the rewind poll), timed together with the capturing thread's CPU time and minor
// page faults. Reported per phase: the frames, the median, 99th percentile and largest frame's
// work, and the page faults a capture; the process's peak resident memory and its resident memory
// once the ring is full; and a few slot saves of the same machine. The load itself leaves the poll
// by the scheduler's long jump and is not timed: its frame belongs to no phase.
//
// A phase whose captures write into blocks the ring already holds (full, and filling again) must
// not take fresh memory: more page faults than a sixteenth of a snapshot's pages a capture there
// is reported as an error. At the console's frame rate (not with BENCH_REWIND_UNPACED, whose
// frames leave the ring's filling threads no time to keep ahead) a phase whose frames' work has a
// median above 1 ms or a 99th percentile above 2 ms is reported as an error too: page faults
// are not the only cost of memory the process has not written yet, and the frame pays them all.
//
// Also reported: how long the ring's memory took to be made ready from rewind's start, the CPU
// time the process's other threads (the filling threads) spent meanwhile, and how long rewind's
// start took on the emulation thread.
//
// BM_RewindFrameWorkLoaded runs the same session beside as many busy threads as the process may
// use processors, with the emulation thread growing and freeing its heap every frame while the
// ring fills, as the program's start-up does (blocks that move the heap's end, and a block large
// enough to be a mapping of its own, taken and given back). It reports the emulation thread's
// waits for the process's memory map (from the kernel's lock tracepoints where the machine lets
// the benchmark read them: every time the thread asked for the map and had to wait, and the
// longest of those; else only the thread's context switches while the ring filled) and rewind's
// CPU time a frame, which the busy threads do not disturb as they do its wall time. A wait longer
// than 1 ms is an error, as is, at the console's frame rate, a phase whose rewind CPU time a
// frame has a median above 1 ms or a 99th percentile above 2 ms. The loaded session ends 120 frames
// after the ring is full, without the load and the filling again; its resident memory with the
// ring full is read as it ends. Both variants report the filling threads the session started.
// The tracepoint reader is bench/map_waits.h.
//
// Only the program's long-standing interfaces are used, so that the same source builds against an
// older checkout of the program (in a build folder of its own) to compare the two.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "bench/bench_temp.h"
#include "bench/fresh_process.h"
#include "bench/map_waits.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/machine_hooks.h"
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
constexpr const char *LOADED_ENV = "BENCH_REWIND_LOADED";
constexpr u32 kEntry = 0x80010000u;
constexpr int kSlotSaves = 8;
constexpr double kFrameMs = 1000.0 / 59.94;
// The full phase lasts at least this many captures and frames.
constexpr u32 kFullCaptures = 50;
constexpr int kFullFrames = 600;
// The loaded session is about the ring filling: it ends this many frames after the ring is full.
constexpr int kLoadedFullFrames = 120;
// The most rewind's work may take on a frame, in ms: at the median and at the 99th percentile.
constexpr double kMedianLimitMs = 1.0;
constexpr double kP99LimitMs = 2.0;
// The longest the emulation thread may wait for the process's memory map, in ms.
constexpr double kMapWaitLimitMs = 1.0;

const PsxBiosImage kRomImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "bench-rom", 0};
const PsxBiosBackend kBackend = {&kRomImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

enum Phase { kFilling, kFull, kLoad, kFillingAgain, kPhases };
const char *const kPhaseNames[kPhases] = {"fill", "full", "load", "refill"};

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's CPU time in ms and its minor page faults so far: a frame's wall time less
// its CPU time is time the thread waited (another process had the core), and its page faults are
// the fresh memory it touched.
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
// The whole process's CPU time in ms, its ended threads included.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long status_kib(const char *field) {
  long kib = 0;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
    std::fclose(f);
  }
  return kib;
}

// The heap growing and shrinking as start-up's does on the emulation thread: blocks the allocator
// takes from the heap's end, each page written once, then all given back, which returns the
// heap's end to the system; and a block too large for the heap, mapped and unmapped.
void churn_heap() {
  constexpr std::size_t kSmall = 96 * 1024, kSmallBlocks = 24, kLarge = std::size_t{40} << 20;
  void *small[kSmallBlocks];
  for (void *&p : small) {
    p = std::malloc(kSmall);
    if (!p) continue;
    for (std::size_t at = 0; at < kSmall; at += 4096) static_cast<volatile u8 *>(p)[at] = 1;
  }
  if (void *large = std::malloc(kLarge)) {
    static_cast<volatile u8 *>(large)[0] = 1;
    std::free(large);
  }
  for (std::size_t i = kSmallBlocks; i-- > 0;) std::free(small[i]);
}

// The threads of this process beside the calling one.
int other_threads() {
  int n = 0;
  if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Threads:", 8) == 0) n = std::atoi(line + 8);
    std::fclose(f);
  }
  return n > 0 ? n - 1 : 0;
}

struct FrameWork {
  double ms = 0;
  double cpu_ms = 0;
  long faults = 0;
  int captures = 0;
};

// The child's session.
struct Session {
  PsxCpuContext ctx{};
  u32 depth = 50;
  u32 interval = 15;
  bool paced = true;
  int frames = 0;
  int frame_budget = 0;
  Phase phase = kFilling;
  FrameWork now;  // the frame running
  std::vector<FrameWork> done[kPhases];
  u32 full_captures = 0;
  long steady_rss_kib = 0;
  void (*poll)(PsxCpuContext *, u32) = nullptr;
  timespec deadline{};
  // From rewind's start until the ring's memory is ready: wall time, and the CPU time of the
  // threads other than this one.
  double started_ms = 0, others_cpu_at_start = 0;
  double ready_ms = -1, ready_others_cpu_ms = -1;
  // The loaded session: the heap churned every frame while the ring fills, and the thread's waits
  // for the memory map (or its context switches while the ring filled, where they cannot be read).
  bool loaded = false;
  MapWaits waits;
  rusage fill_start{}, fill_end{};
};
Session s_session;

// Times a piece of rewind's work into the running frame.
struct Meter {
  double wall, cpu;
  long faults;
  Meter() : wall(now_ms()), cpu(thread_cpu_ms()), faults(thread_minor_faults()) {}
  void add_to(FrameWork *w) const {
    w->ms += now_ms() - wall;
    w->cpu_ms += thread_cpu_ms() - cpu;
    w->faults += thread_minor_faults() - faults;
  }
};

// The machine's safe points: only polls with something to do are timed (the others return at
// once, in the program as here).
void timed_rewind_poll(PsxCpuContext *ctx, u32 hint) {
  Session &s = s_session;
  const int due = psx_rewind_capture_due();
  if (!due && !psx_rewind_load_pending()) return s.poll(ctx, hint);
  const Meter m;
  s.poll(ctx, hint);
  m.add_to(&s.now);
  if (due && !psx_rewind_capture_due()) ++s.now.captures;
}

void wait_for_deadline(Session &s) {
  s.deadline.tv_nsec += static_cast<long>(kFrameMs * 1e6);
  while (s.deadline.tv_nsec >= 1000000000L) {
    s.deadline.tv_nsec -= 1000000000L;
    ++s.deadline.tv_sec;
  }
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // A frame that ran late starts the next one's count afresh, as a pacer would.
  if (t.tv_sec > s.deadline.tv_sec || (t.tv_sec == s.deadline.tv_sec && t.tv_nsec > s.deadline.tv_nsec)) {
    s.deadline = t;
    return;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &s.deadline, nullptr) != 0) {
  }
}

// The host frame's part, once per guest frame: the frame that ends is put in its phase, the next
// phase begins when the ring says so, and the new frame is counted for rewind.
void on_vblank() {
  Session &s = s_session;
  if (s.frames++ > 0) s.done[s.phase].push_back(s.now);
  if (s.phase == kFull) s.full_captures += static_cast<u32>(s.now.captures);
  s.now = FrameWork{};
  const SnapRing *ring = psx_rewind_ring();
  if (s.ready_ms < 0 && ring && ring->reserved && snap_arena_blocks_filled(ring->reserved) >= s.depth) {
    s.ready_ms = now_ms() - s.started_ms;
    s.ready_others_cpu_ms = process_cpu_ms() - thread_cpu_ms() - s.others_cpu_at_start;
  }
  const bool full = rbe_snap_ring_count(ring) >= s.depth;
  s.waits.drain();
  if (s.phase == kFilling && full) {
    getrusage(RUSAGE_THREAD, &s.fill_end);
    s.phase = kFull;
  } else if (s.loaded && s.phase == kFull && static_cast<int>(s.done[kFull].size()) >= kLoadedFullFrames) {
    s.steady_rss_kib = status_kib("VmRSS");
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
    return;
  } else if (s.phase == kFull && s.full_captures >= kFullCaptures &&
             static_cast<int>(s.done[kFull].size()) >= kFullFrames) {
    s.steady_rss_kib = status_kib("VmRSS");
    psx_rewind_request_load(rbe_snap_ring_oldest_tick(ring));
    s.phase = kLoad;
  } else if (s.phase == kLoad) {
    s.phase = kFillingAgain;
  } else if (s.phase == kFillingAgain && full) {
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
    return;
  }
  if (s.frames >= s.frame_budget) {
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
    return;
  }
  if (s.loaded && s.phase == kFilling) churn_heap();
  const Meter m;
  psx_rewind_note_frame();
  m.add_to(&s.now);
  if (s.paced) wait_for_deadline(s);
}

int session_child() {
  Session &s = s_session;
  if (const char *d = std::getenv("BENCH_REWIND_DEPTH")) s.depth = static_cast<u32>(std::atoi(d));
  if (const char *i = std::getenv("BENCH_REWIND_INTERVAL")) s.interval = static_cast<u32>(std::atoi(i));
  s.paced = !std::getenv("BENCH_REWIND_UNPACED");
  s.loaded = std::getenv(LOADED_ENV) != nullptr;
  const int fill_frames = static_cast<int>(s.depth * s.interval);
  s.frame_budget = 2 * (2 * fill_frames + std::max(kFullFrames, static_cast<int>(kFullCaptures * s.interval))) + 600;
  // Held from the start: the figures' own growth would move the heap's end mid-run.
  for (std::vector<FrameWork> &d : s.done) d.reserve(static_cast<std::size_t>(s.frame_budget));
  const std::string rom = std::string(PSX_GUEST_DIR) + "/demo.rom";
  std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
  (void)quiet;
  console_power_on(rom.c_str(), &s.ctx);
  gr_set_backend(0);
  gte_connect_interpreter();
  if (psx_bios_activate(&kBackend) != 1) return 2;
  gpu_set_vblank_callback(on_vblank);
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(static_cast<int>(s.interval));
  psx_rewind_set_depth(static_cast<int>(s.depth));
  s.others_cpu_at_start = process_cpu_ms() - thread_cpu_ms();
  s.started_ms = now_ms();
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  const double configure_ms = now_ms() - s.started_ms;
  if (!psx_rewind_enabled()) return 3;
  const int fillers = other_threads();
  // The allocator's own rules would move a block of the churn's size between the heap and a
  // mapping of its own after the first is given back: held where they start.
  if (s.loaded) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    s.waits.open();
  }
  getrusage(RUSAGE_THREAD, &s.fill_start);
  s.poll = g_psx_state_hooks.psx_rewind_poll;
  g_psx_state_hooks.psx_rewind_poll = timed_rewind_poll;
  clock_gettime(CLOCK_MONOTONIC, &s.deadline);
  psx_scheduler_run(&s.ctx);
  s.waits.close();
  g_psx_state_hooks.psx_rewind_poll = s.poll;
  gpu_set_vblank_callback(nullptr);
  const long end_rss_kib = status_kib("VmRSS");
  // Slot saves of the same machine, to a file as the save-state poll writes one.
  std::string dir_tmpl = bench_temp_template("psx-bench-rewind-XXXXXX");
  const char *dir = mkdtemp(dir_tmpl.data());
  std::vector<double> slot_ms;
  if (dir) {
    const std::string path = std::string(dir) + "/slot.pst";
    for (int i = 0; i < kSlotSaves; ++i) {
      const double t0 = now_ms();
      if (boot_state_save(&s.ctx, memory_get_bios_checksum(), kEntry, path.c_str())) slot_ms.push_back(now_ms() - t0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::printf("session depth %u interval %u snapshot_bytes %zu peak_kib %ld steady_kib %ld end_kib %ld\n", s.depth,
              s.interval, boot_state_raw_bytes(), status_kib("VmHWM"), s.steady_rss_kib, end_rss_kib);
  for (int p = 0; p < kPhases; ++p)
    for (const FrameWork &f : s.done[p])
      std::printf("frame %d %.4f %.4f %ld %d\n", p, f.ms, f.cpu_ms, f.faults, f.captures);
  for (double ms : slot_ms) std::printf("slot %.4f\n", ms);
  std::printf("ready configure_ms %.3f ready_ms %.3f others_cpu_ms %.3f\n", configure_ms, s.ready_ms,
              s.ready_others_cpu_ms);
  std::printf("fillers %d\n", fillers);
  if (s.loaded) {
    if (s.waits.why().empty()) {
      std::printf("map_waits asks %ld waits %ld longest_ms %.4f lost %ld\n", s.waits.asks, s.waits.waits,
                  s.waits.longest_ms, s.waits.lost_);
    } else {
      std::printf("map_waits_unread %s\n", s.waits.why().c_str());
    }
    std::printf("fill_switches voluntary %ld involuntary %ld\n", s.fill_end.ru_nvcsw - s.fill_start.ru_nvcsw,
                s.fill_end.ru_nivcsw - s.fill_start.ru_nivcsw);
  }
  if (s.loaded) return s.phase == kFull ? 0 : 4;
  return s.phase == kFillingAgain && !s.done[kFillingAgain].empty() ? 0 : 4;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}
double largest(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct PhaseFigures {
  std::vector<double> ms, cpu_ms, faults;
  long fault_total = 0;
  long captures = 0;
};

// Threads that keep every processor the process may use busy while they live.
class BusyThreads {
 public:
  BusyThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyThreads() {
    stop_.store(true);
    for (std::thread &t : threads_) t.join();
  }
  int count() const { return static_cast<int>(threads_.size()); }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// One iteration is one fresh process's session at (depth, interval), beside busy threads and with
// the heap churned when `loaded`. BENCH_REWIND_UNPACED (in the environment) runs the frames back to
// back instead of at the console's rate.
void frame_work(benchmark::State &state, bool loaded) {
  const u32 depth = static_cast<u32>(state.range(0));
  const u32 interval = static_cast<u32>(state.range(1));
  PhaseFigures fig[kPhases];
  std::vector<double> slot;
  long peak_kib = 0, steady_kib = 0, end_kib = 0;
  std::size_t snapshot_bytes = 0;
  std::vector<double> configure_ms, ready_ms, ready_cpu_ms;
  int fillers = -1, busy = 0;
  long map_asks = 0, map_waits = 0, map_lost = 0, voluntary = 0, involuntary = 0;
  double map_wait_longest_ms = 0;
  std::string map_unread;
  for (auto _ : state) {
    std::string out;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> env = {{CHILD_ENV, "1"},
                                                            {"BENCH_REWIND_DEPTH", std::to_string(depth)},
                                                            {"BENCH_REWIND_INTERVAL", std::to_string(interval)}};
    if (loaded) env.push_back({LOADED_ENV, "1"});
    bool ran = false;
    if (loaded) {
      const BusyThreads beside;
      busy = beside.count();
      ran = run_fresh_process(env, &out, &status);
    } else {
      ran = run_fresh_process(env, &out, &status);
    }
    if (!ran) {
      return state.SkipWithError(("the session failed (status " + std::to_string(status) +
                                  "; is the demo guest built?)").c_str());
    }
    std::vector<double> all;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      int phase = 0, captures = 0;
      double ms = 0, cpu = 0;
      long faults = 0, peak = 0, steady = 0, last = 0;
      if (std::sscanf(line.c_str(), "frame %d %lf %lf %ld %d", &phase, &ms, &cpu, &faults, &captures) == 5 &&
          phase >= 0 && phase < kPhases) {
        PhaseFigures &f = fig[phase];
        f.ms.push_back(ms);
        f.cpu_ms.push_back(cpu);
        f.faults.push_back(static_cast<double>(faults));
        f.fault_total += faults;
        f.captures += captures;
        all.push_back(ms);
      } else if (double c = 0, r = 0, cpu = 0;
                 std::sscanf(line.c_str(), "ready configure_ms %lf ready_ms %lf others_cpu_ms %lf", &c, &r, &cpu) == 3) {
        configure_ms.push_back(c);
        ready_ms.push_back(r);
        ready_cpu_ms.push_back(cpu);
      } else if (line.rfind("slot ", 0) == 0) {
        slot.push_back(std::atof(line.c_str() + 5));
      } else if (int n = 0; std::sscanf(line.c_str(), "fillers %d", &n) == 1) {
        fillers = std::max(fillers, n);
      } else if (long asks = 0, waits = 0, lost = 0; std::sscanf(line.c_str(), "map_waits asks %ld waits %ld longest_ms %lf lost %ld",
                                                                 &asks, &waits, &ms, &lost) == 4) {
        map_asks += asks;
        map_waits += waits;
        map_lost += lost;
        map_wait_longest_ms = std::max(map_wait_longest_ms, ms);
      } else if (line.rfind("map_waits_unread ", 0) == 0) {
        map_unread = line.substr(17);
      } else if (long v = 0, i = 0; std::sscanf(line.c_str(), "fill_switches voluntary %ld involuntary %ld", &v, &i) == 2) {
        voluntary += v;
        involuntary += i;
      } else if (std::sscanf(line.c_str(), "session depth %*u interval %*u snapshot_bytes %zu peak_kib %ld steady_kib %ld end_kib %ld",
                             &snapshot_bytes, &peak, &steady, &last) == 4) {
        peak_kib = std::max(peak_kib, peak);
        steady_kib = std::max(steady_kib, steady);
        end_kib = std::max(end_kib, last);
      }
    }
    state.SetIterationTime(quantile(all, 0.5) / 1000.0);
  }
  for (int p : {kFilling, kFull, kFillingAgain}) {
    const PhaseFigures &f = fig[p];
    const std::string name = kPhaseNames[p];
    state.counters[name + "_frames"] = static_cast<double>(f.ms.size());
    state.counters[name + "_median_ms"] = quantile(f.ms, 0.5);
    state.counters[name + "_max_ms"] = largest(f.ms);
    state.counters[name + "_faults_per_capture"] =
        f.captures ? static_cast<double>(f.fault_total) / static_cast<double>(f.captures) : 0.0;
    state.counters[name + "_p99_ms"] = quantile(f.ms, 0.99);
    state.counters[name + "_cpu_p99_ms"] = quantile(f.cpu_ms, 0.99);
    state.counters[name + "_max_faults"] = largest(f.faults);
  }
  // The same figures as a line per phase, shown also when a check below fails.
  for (int p : {kFilling, kFull, kFillingAgain}) {
    const PhaseFigures &f = fig[p];
    std::printf("rewind %u/%u %-6s frames %5zu  median %.3f ms  p99 %.3f ms  largest %.3f ms  cpu p99 %.3f ms  "
                "faults a capture %.1f (largest frame %.0f)\n",
                depth, interval, kPhaseNames[p], f.ms.size(), quantile(f.ms, 0.5), quantile(f.ms, 0.99), largest(f.ms),
                quantile(f.cpu_ms, 0.99), f.captures ? static_cast<double>(f.fault_total) / static_cast<double>(f.captures) : 0.0,
                largest(f.faults));
  }
  std::printf("rewind %u/%u memory: peak %.1f MiB, full %.1f MiB, end %.1f MiB\n", depth, interval,
              static_cast<double>(peak_kib) / 1024.0, static_cast<double>(steady_kib) / 1024.0,
              static_cast<double>(end_kib) / 1024.0);
  // A ring whose memory was never all made ready (no reservation, or filling threads that
  // stopped) shows -1.
  std::printf("rewind %u/%u start %.1f ms; ring ready after %.0f ms, other threads' CPU meanwhile %.0f ms; %d filling "
              "threads\n",
              depth, interval, quantile(configure_ms, 0.5), quantile(ready_ms, 0.5), quantile(ready_cpu_ms, 0.5), fillers);
  state.counters["fillers"] = fillers;
  if (loaded) {
    for (int p : {kFilling, kFull}) {
      const PhaseFigures &f = fig[p];
      state.counters[std::string(kPhaseNames[p]) + "_cpu_median_ms"] = quantile(f.cpu_ms, 0.5);
    }
    std::printf("rewind %u/%u beside %d busy threads: rewind's CPU a frame: fill median %.3f ms p99 %.3f ms, full median "
                "%.3f ms p99 %.3f ms\n",
                depth, interval, busy, quantile(fig[kFilling].cpu_ms, 0.5), quantile(fig[kFilling].cpu_ms, 0.99),
                quantile(fig[kFull].cpu_ms, 0.5), quantile(fig[kFull].cpu_ms, 0.99));
    if (map_unread.empty()) {
      std::printf("rewind %u/%u emulation thread's waits for the memory map: %ld of %ld asks, longest %.3f ms (%ld events "
                  "lost)\n",
                  depth, interval, map_waits, map_asks, map_wait_longest_ms, map_lost);
      state.counters["map_waits"] = static_cast<double>(map_waits);
      state.counters["map_wait_max_ms"] = map_wait_longest_ms;
    } else {
      std::printf("rewind %u/%u emulation thread's waits for the memory map not read (%s)\n", depth, interval,
                  map_unread.c_str());
    }
    std::printf("rewind %u/%u emulation thread's context switches while the ring filled: %ld voluntary, %ld involuntary\n",
                depth, interval, voluntary, involuntary);
    state.counters["fill_voluntary_switches"] = static_cast<double>(voluntary);
    state.counters["fill_involuntary_switches"] = static_cast<double>(involuntary);
  }
  std::fflush(stdout);
  state.counters["slot_save_median_ms"] = quantile(slot, 0.5);
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["steady_rss_mib"] = static_cast<double>(steady_kib) / 1024.0;
  state.counters["end_rss_mib"] = static_cast<double>(end_kib) / 1024.0;
  state.counters["start_ms"] = quantile(configure_ms, 0.5);
  state.counters["ready_ms"] = quantile(ready_ms, 0.5);
  state.counters["ready_other_cpu_ms"] = quantile(ready_cpu_ms, 0.5);
  // Captures into blocks the ring holds take no fresh memory.
  const double pages = static_cast<double>(snapshot_bytes) / 4096.0;
  for (int p : {kFull, kFillingAgain}) {
    const PhaseFigures &f = fig[p];
    if (loaded && p == kFillingAgain) continue;
    if (f.captures == 0) return state.SkipWithError((std::string(kPhaseNames[p]) + ": no capture").c_str());
    const double per = static_cast<double>(f.fault_total) / static_cast<double>(f.captures);
    if (per > pages / 16) {
      char why[160];
      std::snprintf(why, sizeof why, "%s: %.0f page faults a capture, a snapshot being %.0f pages: fresh memory",
                    kPhaseNames[p], per, pages);
      return state.SkipWithError(why);
    }
  }
  if (loaded && map_unread.empty() && map_wait_longest_ms > kMapWaitLimitMs) {
    char why[160];
    std::snprintf(why, sizeof why, "the emulation thread waited %.2f ms for the memory map (at most %.0f ms)",
                  map_wait_longest_ms, kMapWaitLimitMs);
    return state.SkipWithError(why);
  }
  // The frame's time, at the console's rate: its CPU time beside busy threads, which take turns
  // with the emulation thread on its processor.
  if (std::getenv("BENCH_REWIND_UNPACED")) return;
  std::string slow;
  for (int p : {kFilling, kFull, kFillingAgain}) {
    const PhaseFigures &f = fig[p];
    if (loaded && p == kFillingAgain) continue;
    const std::vector<double> &work = loaded ? f.cpu_ms : f.ms;
    const double median = quantile(work, 0.5), p99 = quantile(work, 0.99);
    if (median <= kMedianLimitMs && p99 <= kP99LimitMs) continue;
    char why[160];
    std::snprintf(why, sizeof why, "%s%s: median %.2f ms, p99 %.2f ms", slow.empty() ? "" : "; ", kPhaseNames[p], median,
                  p99);
    slow += why;
  }
  if (!slow.empty()) {
    char limits[96];
    std::snprintf(limits, sizeof limits, " (rewind's %s a frame: at most %.0f ms median, %.0f ms p99)",
                  loaded ? "CPU time" : "work", kMedianLimitMs, kP99LimitMs);
    return state.SkipWithError((slow + limits).c_str());
  }
}
// Figures are taken over several sessions: --benchmark_repetitions=5 reports each session's
// counters and their median across sessions.
void BM_RewindFrameWork(benchmark::State &state) { frame_work(state, false); }
void BM_RewindFrameWorkLoaded(benchmark::State &state) { frame_work(state, true); }
BENCHMARK(BM_RewindFrameWork)
    ->ArgNames({"depth", "interval"})
    ->Args({50, 15})
    ->Args({200, 15})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_RewindFrameWorkLoaded)
    ->ArgNames({"depth", "interval"})
    ->Args({50, 15})
    ->Args({200, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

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
