// The phase sampler: once a millisecond it notes what the emulation thread is executing, for the
// profiling commands. It reads plain values without a lock; a slightly stale count is fine.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "core/interrupts.h"
#include "debug/debug_internal.h"
#include "debug/phase_sampler.h"
#include "overlay/interp.h"

u64 s_phase_sec[64];
u32 s_phase_total[64];
u32 s_phase_interp[64];
u32 s_phase_native[64];
u32 s_phase_static[64];
u32 s_phase_gpu[64];
u32 s_phase_exc[64];
u64 s_phase_samples_all;
u64 s_phase_interp_all;
u64 s_phot_native_total;
u64 s_phot_static_total;
u32 s_phot_addr[PHOT_TABLE_SIZE];
u64 s_phot_cnt[PHOT_TABLE_SIZE];
u64 s_phot_drops;
u32 s_phots_addr[PHOT_TABLE_SIZE];
u64 s_phots_cnt[PHOT_TABLE_SIZE];
u64 s_phots_drops;
u32 g_psx_last_fn_entry;

static std::atomic<int> s_sampler_started{0};

void debug_server_log_call_entry_fn(u32 addr) { g_psx_last_fn_entry = addr; }

void phase_hot_insert(u32 *addrs, u64 *counts, u64 *drops, u32 addr) {
  const u32 h = (addr >> 2) * 0x9E3779B1u;
  for (u32 i = 0; i < 16; ++i) {
    const u32 slot = (h + i) & (PHOT_TABLE_SIZE - 1);
    if (addrs[slot] == addr) {
      ++counts[slot];
      return;
    }
    if (addrs[slot] == 0) {
      addrs[slot] = addr;
      counts[slot] = 1;
      return;
    }
  }
  ++*drops;
}

void phase_sample_once(u64 now_ms) {
  const u64 second = now_ms / 1000;
  const u32 slot = static_cast<u32>(second & 63);
  if (s_phase_sec[slot] != second) {
    s_phase_sec[slot] = second;
    s_phase_total[slot] = s_phase_interp[slot] = s_phase_native[slot] = 0;
    s_phase_static[slot] = s_phase_gpu[slot] = s_phase_exc[slot] = 0;
  }
  ++s_phase_total[slot];
  ++s_phase_samples_all;
  switch (psx_exec_phase()) {
    case 1:
      ++s_phase_interp[slot];
      ++s_phase_interp_all;
      break;
    case 2:
      // The native overlay function in progress is not published by the overlay loader of this
      // build, so the native hot-spot table only counts the phase.
      ++s_phase_native[slot];
      ++s_phot_native_total;
      break;
    case 3: {
      ++s_phase_static[slot];
      ++s_phot_static_total;
      const u32 fn = g_psx_last_fn_entry;
      if (fn) phase_hot_insert(s_phots_addr, s_phots_cnt, &s_phots_drops, fn);
      break;
    }
    case 4: ++s_phase_gpu[slot]; break;
    default: break;
  }
  if (psx_get_in_exception()) ++s_phase_exc[slot];
}

static void sampler_main() {
  pthread_setname_np(pthread_self(), "psx-dbg-sample");
  for (;;) {
    const struct timespec wait = {0, 1000000};
    nanosleep(&wait, nullptr);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    phase_sample_once(static_cast<u64>(now.tv_sec) * 1000u + static_cast<u64>(now.tv_nsec) / 1000000u);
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
