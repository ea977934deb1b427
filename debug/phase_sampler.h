#pragma once
// Counters of the phase sampler (written only by its thread, read by the profiling commands on
// the emulation thread). Each is a word of its own that is never torn; a reader may see one
// counter a sample ahead of another, which the profile's shares tolerate, so no order is asked.
#include <atomic>

#include "core/cpu_context.h"

constexpr u32 PHOT_TABLE_SIZE = 4096;
extern std::atomic<u64> s_phase_sec[64];
extern std::atomic<u32> s_phase_total[64];
extern std::atomic<u32> s_phase_interp[64];
extern std::atomic<u32> s_phase_native[64];
extern std::atomic<u32> s_phase_static[64];
extern std::atomic<u32> s_phase_gpu[64];
extern std::atomic<u32> s_phase_exc[64];
extern std::atomic<u64> s_phase_samples_all;
extern std::atomic<u64> s_phase_interp_all;
extern std::atomic<u64> s_phot_native_total;
extern std::atomic<u64> s_phot_static_total;
extern std::atomic<u32> s_phot_addr[PHOT_TABLE_SIZE];
extern std::atomic<u64> s_phot_cnt[PHOT_TABLE_SIZE];
extern std::atomic<u64> s_phot_drops;
extern std::atomic<u32> s_phots_addr[PHOT_TABLE_SIZE];
extern std::atomic<u64> s_phots_cnt[PHOT_TABLE_SIZE];
extern std::atomic<u64> s_phots_drops;

// One sample at the given monotonic millisecond (the thread's loop body).
void phase_sample_once(u64 now_ms);
// Adds one sample of addr to a hot-spot table (16 linear probes, else a drop).
void phase_hot_insert(std::atomic<u32> *addrs, std::atomic<u64> *counts, std::atomic<u64> *drops, u32 addr);
void debug_phase_sampler_start();
// The frame pacer tells the sampler until when (monotonic nanoseconds) the emulation thread
// sleeps, so that the sampler need not wake every millisecond of the sleep.
void debug_phase_sampler_note_idle(u64 until_ns);
// When the sampler wakes next, from now_ns: the end of the emulation thread's sleep when that is
// more than two milliseconds away, else one millisecond on.
u64 phase_sampler_wake_ns(u64 now_ns, u64 idle_until_ns);
// One sample for each millisecond after from_ms up to and including to_ms.
void phase_sample_span(u64 from_ms, u64 to_ms);
