// The phase sampler: once a millisecond it notes what the emulation thread is executing, for the
// profiling commands. It reads the emulation thread's words without a lock (relaxed atomics); a
// slightly stale count is fine.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/interrupts.h"
#include "debug/debug_internal.h"
#include "debug/phase_sampler.h"
#include "overlay/interp.h"

std::atomic<u64> s_phase_sec[64];
std::atomic<u32> s_phase_total[64];
std::atomic<u32> s_phase_interp[64];
std::atomic<u32> s_phase_native[64];
std::atomic<u32> s_phase_static[64];
std::atomic<u32> s_phase_gpu[64];
std::atomic<u32> s_phase_exc[64];
std::atomic<u64> s_phase_samples_all;
std::atomic<u64> s_phase_interp_all;
std::atomic<u64> s_phot_native_total;
std::atomic<u64> s_phot_static_total;
std::atomic<u32> s_phot_addr[PHOT_TABLE_SIZE];
std::atomic<u64> s_phot_cnt[PHOT_TABLE_SIZE];
std::atomic<u64> s_phot_drops;
std::atomic<u32> s_phots_addr[PHOT_TABLE_SIZE];
std::atomic<u64> s_phots_cnt[PHOT_TABLE_SIZE];
std::atomic<u64> s_phots_drops;
std::atomic<u32> g_psx_last_fn_entry;

static std::atomic<int> s_sampler_started{0};

void debug_server_log_call_entry_fn(u32 addr) { g_psx_last_fn_entry.store(addr, std::memory_order_relaxed); }

// The counters have one writer, the sampler thread: a plain read and write of the word is the
// whole increment, with no locked instruction.
template <typename T>
static void bump(std::atomic<T> &counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void phase_hot_insert(std::atomic<u32> *addrs, std::atomic<u64> *counts, std::atomic<u64> *drops, u32 addr) {
  const u32 h = (addr >> 2) * 0x9E3779B1u;
  for (u32 i = 0; i < 16; ++i) {
    const u32 slot = (h + i) & (PHOT_TABLE_SIZE - 1);
    const u32 held = addrs[slot].load(std::memory_order_relaxed);
    if (held == addr) {
      bump(counts[slot]);
      return;
    }
    if (held == 0) {
      counts[slot].store(1, std::memory_order_relaxed);
      addrs[slot].store(addr, std::memory_order_relaxed);
      return;
    }
  }
  bump(*drops);
}

void phase_sample_once(u64 now_ms) {
  constexpr auto relaxed = std::memory_order_relaxed;
  const u64 second = now_ms / 1000;
  const u32 slot = static_cast<u32>(second & 63);
  if (s_phase_sec[slot].load(relaxed) != second) {
    for (std::atomic<u32> *count : {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
      count[slot].store(0, relaxed);
    s_phase_sec[slot].store(second, relaxed);
  }
  bump(s_phase_total[slot]);
  bump(s_phase_samples_all);
  switch (psx_exec_phase()) {
    case 1:
      bump(s_phase_interp[slot]);
      bump(s_phase_interp_all);
      break;
    case 2:
      // The native overlay function in progress is not published by the overlay loader of this
      // build, so the native hot-spot table only counts the phase.
      bump(s_phase_native[slot]);
      bump(s_phot_native_total);
      break;
    case 3: {
      bump(s_phase_static[slot]);
      bump(s_phot_static_total);
      const u32 fn = g_psx_last_fn_entry.load(relaxed);
      if (fn) phase_hot_insert(s_phots_addr, s_phots_cnt, &s_phots_drops, fn);
      break;
    }
    case 4: bump(s_phase_gpu[slot]); break;
    default: break;
  }
  if (psx_get_in_exception()) bump(s_phase_exc[slot]);
}

// The time until which the emulation thread sleeps in the frame pacer (monotonic ns; past or 0
// while it runs).
static std::atomic<u64> s_idle_until_ns{0};

void debug_phase_sampler_note_idle(u64 until_ns) { s_idle_until_ns.store(until_ns, std::memory_order_relaxed); }

u64 phase_sampler_wake_ns(u64 now_ns, u64 idle_until_ns) {
  // While the emulation thread sleeps its phase cannot change: one wake at the end of the sleep
  // takes the sleep's samples at once. A wake costs the processor far more than a sample.
  if (idle_until_ns > now_ns + 2000000u) return idle_until_ns;
  return now_ns + 1000000u;
}

void phase_sample_span(u64 from_ms, u64 to_ms) {
  for (u64 ms = from_ms + 1; ms <= to_ms; ++ms) phase_sample_once(ms);
}

static u64 mono_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec);
}

static void sampler_main() {
  pthread_setname_np(pthread_self(), "psx-dbg-sample");
  for (;;) {
    const u64 start = mono_ns();
    const u64 wake = phase_sampler_wake_ns(start, s_idle_until_ns.load(std::memory_order_relaxed));
    const struct timespec at = {static_cast<time_t>(wake / 1000000000u), static_cast<long>(wake % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
    const u64 now_ms = mono_ns() / 1000000u;
    if (wake - start > 1000000u) {
      // One sample for every millisecond of the emulation thread's sleep.
      phase_sample_span(start / 1000000u, now_ms);
    } else {
      phase_sample_once(now_ms);
    }
  }
}

void debug_phase_sampler_start() {
  if (s_sampler_started.exchange(1)) return;
  try {
    std::thread(sampler_main).detach();
  } catch (...) {
    // The profiling commands then read zero counters.
  }
}
