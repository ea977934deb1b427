#pragma once
// The one guest clock and the device catch-up.
//
// Guest code never advances the devices itself: it only charges cycles. The devices are brought
// up to the clock in one place, in a fixed order, in steps that never cross a device event.
#include "core/cpu_context.h"
// The charging side (psx_cyc_charge, psx_cyc_fold: the fold rule).
#include "core/cyc_charge.h"
#include "core/overlay_state.h"

constexpr u32 PSX_CPU_HZ = 33868800u;

extern u64 psx_cycle_count;
extern u64 psx_next_service_cycle;
extern u64 s_devices_synced_cycle;
extern u32 g_psx_cyc_batch;
extern u32 g_psx_cyc_batch_limit;
extern u32 *g_psx_cyc_local_acc;
extern int g_psx_cyc_bb_defer;
extern int psx_in_device_service;
extern int g_event_step_conservative;

// Idle-loop skip switch (-1 undecided, 0 off, 1 on) and its counters.
extern int g_idle_skip_enabled;
extern u64 g_idle_skip_count;
extern u64 g_idle_skip_cycles;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

// The true current time: clock + batch + the registered local accumulator.
u64 psx_get_cycle_count();

// Folds the registered local accumulator and the batch into the clock, servicing when due.
void psx_cyc_fold_all();

void psx_devices_service_to_now();
// The same for a register that only device events change (I_STAT, I_MASK, GPUSTAT): the devices
// are brought up to date only when an event is due by now.
void psx_devices_mmio_sync_event_driven();
// True while the clock is below the next service cycle with nothing to fold: no device event can
// have fallen due since the devices were last brought up to date.
inline bool psx_no_device_event_due() {
  return g_psx_cyc_batch == 0 && g_psx_cyc_local_acc == nullptr && psx_cycle_count < psx_next_service_cycle &&
         !psx_in_device_service && !g_event_step_conservative && !g_ls_replay_active;
}
void psx_devices_mmio_sync();
// After a register write that may have started a device event sooner than the next service the
// clock planned: the next service comes no later than that event.
void psx_devices_event_may_come_sooner();
void psx_advance_cycles_slow(u32 n);
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore(PsxCpuContext *ctx);

int psx_cycle_replay_begin(u64 count);
u64 psx_cycle_replay_end();

void psx_event_step_conservative_env_init();

int psx_idle_skip_is_enabled();
void psx_idle_note_check(PsxCpuContext *ctx, u32 pc);
u32 psx_idle_cycles_to_next_observable_event();

void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();

// Section 6 of the state snapshot: the clock after folding (8 bytes, little-endian).
constexpr u32 PSX_CLOCK_SNAPSHOT_BYTES = 8;
void psx_clock_snapshot_write(u8 *buffer);
int psx_clock_snapshot_read(const u8 *buffer, u32 size);
