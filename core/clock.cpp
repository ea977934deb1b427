// The guest clock and the device catch-up.
#include "core/clock.h"

#include <cstring>

#include "core/clock_devices.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/env.h"
#include "core/timed_loads.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

u64 psx_cycle_count = 0;
u64 psx_next_service_cycle = 0;
u64 s_devices_synced_cycle = 0;
u32 g_psx_cyc_batch = 0;
u32 g_psx_cyc_batch_limit = 0;
u32 *g_psx_cyc_local_acc = nullptr;
int g_psx_cyc_bb_defer = 0;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;

int g_idle_skip_enabled = -1;
u64 g_idle_skip_count = 0;
u64 g_idle_skip_cycles = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;

// No device is serviced further ahead than this, so late-arriving events are never missed by more.
constexpr u32 SERVICE_HORIZON_CYCLES = 16384;
constexpr u64 WATCHDOG_PERIOD_CYCLES = 65536;
constexpr u64 PC_SAMPLE_PERIOD_CYCLES = 1048576;

static u64 s_watchdog_mark = 0;
static u64 s_pc_sample_mark = 0;

static int s_replay_active = 0;
static u64 s_replay_saved_clock = 0;

// Until machine construction installs the console's devices (in their fixed catch-up order), the
// clock runs over devices that keep no time and raise no event.
static void absent_advance(u32) {}
static u32 absent_event(u32) { return 0xFFFFFFFFu; }
static u32 absent_event0() { return 0xFFFFFFFFu; }
static const PsxClockDeviceOps k_absent_devices = {
    absent_advance, absent_advance, absent_advance, absent_advance, absent_event,
    absent_event,   absent_event0,  absent_event,   absent_event,   absent_event,
};
static const PsxClockDeviceOps *s_console_devices = &k_absent_devices;
static const PsxClockDeviceOps *s_dev = &k_absent_devices;

void psx_clock_set_console_devices(const PsxClockDeviceOps *ops) {
  const bool was_console = s_dev == s_console_devices;
  s_console_devices = ops ? ops : &k_absent_devices;
  if (was_console) s_dev = s_console_devices;
}
void psx_clock_set_device_ops(const PsxClockDeviceOps *ops) { s_dev = ops ? ops : s_console_devices; }
const PsxClockDeviceOps *psx_clock_device_ops() { return s_dev; }

u64 psx_get_cycle_count() {
  u64 now = psx_cycle_count + g_psx_cyc_batch;
  if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
  return now;
}

static inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// Distance to the nearest device event of any kind (the service never steps across one).
static u32 nearest_device_event() {
  u32 a = interrupts_cycles_to_vblank();
  a = min_u32(a, s_dev->timers_cycles_to_irq(0xFFFFFFFFu));
  a = min_u32(a, s_dev->cdrom_cycles_to_irq(0xFFFFFFFFu));
  a = min_u32(a, s_dev->sio_cycles_to_irq(0xFFFFFFFFu));
  a = min_u32(a, s_dev->dma_cycles_to_internal_event());
  a = min_u32(a, psx_spu_sample_event_cycles_to_next());
  return a == 0 ? 1 : a;
}

// Time reaches every device in the same order, in the same pieces.
static void advance_devices(u32 k) {
  psx_cycle_count += k;
  s_dev->sio_advance(k);
  s_dev->cdrom_advance(k);
  s_dev->dma_advance(k);
  s_dev->timers_advance(k);
  interrupts_advance_cycles(k);
  psx_spu_sample_event_service();
}

static void recompute_next_service() {
  const u32 a = nearest_device_event();
  psx_next_service_cycle = psx_cycle_count + min_u32(a, SERVICE_HORIZON_CYCLES);
}

void psx_devices_service_to_now() {
  if (psx_in_device_service) return;
  const u64 now = psx_cycle_count;
  psx_in_device_service = 1;
  psx_timed_loads_reset_fast_limit();
  if (s_devices_synced_cycle < now) {
    psx_cycle_count = s_devices_synced_cycle;
    interrupts_service_scheduled_events();
    while (psx_cycle_count < now) {
      const u32 a = nearest_device_event();
      const u64 left = now - psx_cycle_count;
      u32 step = left < a ? static_cast<u32>(left) : a;
      if (step == 0) step = 1;
      if (step == a && step > 1) {
        // Land one cycle short of the event, then on it, so the device sees it arrive alone.
        advance_devices(step - 1);
        advance_devices(1);
      } else {
        advance_devices(step);
      }
      interrupts_service_scheduled_events();
    }
    s_devices_synced_cycle = now;
  }
  const u32 a = nearest_device_event();
  psx_in_device_service = 0;
  psx_next_service_cycle = psx_cycle_count + min_u32(a, SERVICE_HORIZON_CYCLES);
  if (now >= s_watchdog_mark) {
    s_watchdog_mark = now + WATCHDOG_PERIOD_CYCLES;
    g_psx_host_hooks.starvation_watchdog_check();
  }
  if (now >= s_pc_sample_mark) {
    s_pc_sample_mark = now + PC_SAMPLE_PERIOD_CYCLES;
    g_psx_host_hooks.starvation_ring_pc_sample();
  }
}

void psx_devices_event_may_come_sooner() {
  if (psx_in_device_service || psx_next_service_cycle == 0 || g_ls_replay_active) return;
  // The devices count their distances from where they were last brought up to date.
  const u64 due = s_devices_synced_cycle + min_u32(nearest_device_event(), SERVICE_HORIZON_CYCLES);
  if (due < psx_next_service_cycle) psx_next_service_cycle = due;
}

void psx_cyc_fold_all() {
  u32 *acc = g_psx_cyc_local_acc;
  u32 pending = 0;
  if (acc) {
    pending = *acc;
    *acc = 0;
    // Unregistered while folding so that charges made by the service land in the clock.
    g_psx_cyc_local_acc = nullptr;
  }
  psx_cyc_fold(pending);
  if (acc) g_psx_cyc_local_acc = acc;
}

void psx_devices_mmio_sync_event_driven() {
  if (g_psx_cyc_batch != 0 || (g_psx_cyc_local_acc != nullptr && *g_psx_cyc_local_acc != 0)) psx_cyc_fold_all();
  // The next service cycle was set with the devices synced: while the clock is still below it no
  // device event lies between the synced cycle and now, so nothing such a register shows can
  // have changed yet.
  if (psx_next_service_cycle != 0 && psx_cycle_count < psx_next_service_cycle && !psx_in_device_service &&
      !g_event_step_conservative && !g_ls_replay_active)
    return;
  if (psx_cycle_count != s_devices_synced_cycle && !psx_in_device_service) {
    psx_devices_service_to_now();
  } else {
    recompute_next_service();
  }
}

void psx_devices_mmio_sync() {
  psx_cyc_fold_all();
  if (psx_cycle_count != s_devices_synced_cycle && !psx_in_device_service) {
    psx_devices_service_to_now();
  } else {
    recompute_next_service();
  }
}

void psx_advance_cycles_slow(u32 n) {
  if (g_ls_replay_active) {
    // A shadow replay re-runs guest code whose device effects already happened.
    if (s_replay_active) psx_cycle_count += n;
    return;
  }
  if (n == 0) return;
  if (g_event_step_conservative) {
    u32 remaining = n;
    interrupts_service_scheduled_events();
    while (g_event_step_conservative && remaining > 1) {
      advance_devices(1);
      --remaining;
      interrupts_service_scheduled_events();
    }
    if (!g_event_step_conservative) {
      while (remaining > 0) {
        const u32 d = interrupts_cycles_to_vblank();
        if (d == 0 || d >= remaining) break;
        advance_devices(d);
        remaining -= d;
        interrupts_service_scheduled_events();
      }
    }
    if (remaining > 0) advance_devices(remaining);
    interrupts_service_scheduled_events();
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = psx_cycle_count;
    return;
  }
  psx_cycle_count += n;
  if (psx_in_device_service) return;
  if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Idle-loop detector state.
static u32 s_idle_pc = 0;
static u32 s_idle_period = 0;
static u32 s_idle_streak = 0;
static int s_idle_have_snap = 0;
static int s_idle_progress_reg = -2;
static int s_idle_progress_delta = 0;
static u64 s_idle_last_cycle = 0;
static u64 s_idle_last_stores = 0;
static u64 s_idle_last_mmio = 0;
static u32 s_idle_snap_gpr[32];
static u32 s_idle_snap_hi = 0;
static u32 s_idle_snap_lo = 0;

constexpr u32 IDLE_STREAK_MIN = 4;
constexpr u32 IDLE_STREAK_CAP = 1000000;
constexpr u32 IDLE_PERIOD_MAX = 32768;
constexpr u64 IDLE_SKIP_MAX_CYCLES = 1200000;

static void idle_remember_counters() {
  s_idle_last_cycle = psx_cycle_count;
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_mmio = g_mmio_access_count;
}

static void idle_take_snapshot(const PsxCpuContext *ctx) {
  std::memcpy(s_idle_snap_gpr, ctx->gpr, sizeof s_idle_snap_gpr);
  s_idle_snap_hi = ctx->hi;
  s_idle_snap_lo = ctx->lo;
  s_idle_have_snap = 1;
}

static void idle_forget() {
  s_idle_pc = 0;
  s_idle_streak = 0;
  s_idle_have_snap = 0;
}

static void idle_track(u32 pc) {
  s_idle_pc = pc;
  s_idle_period = 0;
  s_idle_streak = 0;
  s_idle_have_snap = 0;
  s_idle_progress_reg = -2;
  s_idle_progress_delta = 0;
  idle_remember_counters();
}

static int idle_switch_on() {
  if (g_idle_skip_enabled < 0) {
    static int cache = -1;
    g_idle_skip_enabled = psx_env_flag("PSX_IDLE_SKIP", &cache, PsxEnvRule::OnlyOne);
  }
  return g_idle_skip_enabled;
}

int psx_idle_skip_is_enabled() {
  if (g_psx_host_hooks.psx_netplay_active() || g_psx_state_hooks.psx_selfcheck_enabled()) return 0;
  return idle_switch_on();
}

u32 psx_idle_cycles_to_next_observable_event() {
  const u32 mask = i_mask;
  u32 d = interrupts_cycles_to_vblank();
  d = min_u32(d, s_dev->timers_cycles_to_irq(mask));
  d = min_u32(d, s_dev->cdrom_cycles_to_irq(mask));
  d = min_u32(d, s_dev->dma_cycles_to_deliverable_irq(mask));
  d = min_u32(d, s_dev->sio_cycles_to_irq(mask));
  if (mask & (1u << PSX_IRQ_SPU)) d = min_u32(d, psx_spu_sample_event_cycles_to_next());
  return d == 0 ? 1 : d;
}

void psx_idle_note_check(PsxCpuContext *ctx, u32 pc) {
  if (g_ls_replay_active || g_psx_host_hooks.psx_netplay_active() || g_psx_state_hooks.psx_selfcheck_enabled()) return;
  if (!idle_switch_on() || g_idle_note_suppress) return;
  if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
    idle_forget();
    return;
  }
  if (pc != s_idle_pc) {
    idle_track(pc);
    return;
  }
  // A loop that stores or touches a device is doing work that time alone cannot replace.
  if (g_guest_store_count != s_idle_last_stores || g_mmio_access_count != s_idle_last_mmio) {
    idle_track(pc);
    return;
  }
  if (!s_idle_have_snap) {
    idle_take_snapshot(ctx);
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
    s_idle_streak = 0;
    s_idle_period = 0;
    idle_remember_counters();
    return;
  }
  int changed = 0;
  int changed_reg = -1;
  for (int r = 1; r < 32 && changed < 2; ++r) {
    if (ctx->gpr[r] != s_idle_snap_gpr[r]) {
      ++changed;
      changed_reg = r;
    }
  }
  int reg = -2;
  int delta = 0;
  bool steady = false;
  if (ctx->hi == s_idle_snap_hi && ctx->lo == s_idle_snap_lo) {
    if (changed == 0) {
      reg = -1;
      steady = true;
    } else if (changed == 1 && ctx->gpr[changed_reg] + 1 == s_idle_snap_gpr[changed_reg]) {
      reg = changed_reg;
      delta = -1;
      steady = true;
    }
  }
  const u32 q = static_cast<u32>(psx_cycle_count) - static_cast<u32>(s_idle_last_cycle);
  if (steady && q != 0 && q <= IDLE_PERIOD_MAX) {
    if (q == s_idle_period && reg == s_idle_progress_reg && delta == s_idle_progress_delta) {
      if (s_idle_streak < IDLE_STREAK_CAP) ++s_idle_streak;
    } else {
      s_idle_streak = 1;
      s_idle_period = q;
      s_idle_progress_reg = reg;
      s_idle_progress_delta = delta;
    }
  } else {
    s_idle_streak = 0;
    s_idle_period = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
  }
  idle_take_snapshot(ctx);
  idle_remember_counters();
  if (s_idle_streak < IDLE_STREAK_MIN) return;

  const u32 d = psx_idle_cycles_to_next_observable_event();
  if (d <= s_idle_period) return;
  const u64 iterations = (static_cast<u64>(d) + s_idle_period - 1) / s_idle_period;
  u64 skip;
  if (s_idle_progress_reg == -1) {
    skip = iterations * s_idle_period;
    if (skip > IDLE_SKIP_MAX_CYCLES) return;
  } else {
    const u32 v = ctx->gpr[s_idle_progress_reg];
    if (v < 2) return;
    const u64 k = iterations < static_cast<u64>(v - 1) ? iterations : static_cast<u64>(v - 1);
    if (k == 0) return;
    skip = k * s_idle_period;
    if (skip > IDLE_SKIP_MAX_CYCLES) return;
    // As if k more iterations of the countdown had run.
    ctx->gpr[s_idle_progress_reg] = v - static_cast<u32>(k);
  }
  ++g_idle_skip_count;
  g_idle_skip_cycles += skip;
  g_idle_skip_last_pc = pc;
  g_idle_skip_last_quantum = s_idle_period;
  psx_cyc_fold(static_cast<u32>(skip));
  s_idle_streak = 0;
  idle_take_snapshot(ctx);
  idle_remember_counters();
}

void psx_cycles_reset_for_boot() {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  psx_cycle_count = 0;
  s_devices_synced_cycle = 0;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  psx_timed_loads_reset_fast_limit();
  s_watchdog_mark = 0;
  s_pc_sample_mark = 0;
}

void psx_cycles_resync_after_restore(PsxCpuContext *ctx) {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_bb_defer = 0;
  s_devices_synced_cycle = psx_cycle_count;
  psx_next_service_cycle = 0;
  psx_in_device_service = 0;
  idle_forget();
  s_idle_progress_reg = -2;
  s_idle_last_cycle = psx_cycle_count;
  if (ctx) {
    // The load-delay state and the units' ready cycles came back with the state; a ready cycle
    // further away than any instruction takes is not from this clock (a damaged state) and must
    // not stall the CPU for it.
    if (ctx->muldiv_ready_cycle > psx_cycle_count + PSX_UNIT_LATENCY_MAX) ctx->muldiv_ready_cycle = psx_cycle_count;
    if (ctx->gte_ready_cycle > psx_cycle_count + PSX_UNIT_LATENCY_MAX) ctx->gte_ready_cycle = psx_cycle_count;
  }
  g_psx_overlay_hooks.dirty_ram_ld_delay_discard();
  g_psx_overlay_hooks.dirty_ram_irq_ambient_resync_after_restore();
}

int psx_cycle_replay_begin(u64 count) {
  if (!g_ls_replay_active || s_replay_active) return 0;
  s_replay_saved_clock = psx_cycle_count;
  psx_cycle_count = count;
  s_replay_active = 1;
  return 1;
}

u64 psx_cycle_replay_end() {
  const u64 now = psx_cycle_count;
  if (s_replay_active) {
    psx_cycle_count = s_replay_saved_clock;
    s_replay_active = 0;
  }
  return now;
}

void psx_event_step_conservative_env_init() {
  static int cache = -1;
  if (psx_env_flag("PSX_EVENT_STEP_CONSERVATIVE", &cache, PsxEnvRule::OnlyOne)) g_event_step_conservative = 1;
}

void psx_cycles_watchdog_fire() { g_psx_host_hooks.starvation_watchdog_check(); }
void psx_cycles_pc_sample_fire() { g_psx_host_hooks.starvation_ring_pc_sample(); }

void psx_clock_snapshot_write(u8 *buffer) {
  psx_cyc_fold_all();
  u64 v = psx_cycle_count;
  for (int i = 0; i < 8; ++i) buffer[i] = static_cast<u8>(v >> (8 * i));
}

int psx_clock_snapshot_read(const u8 *buffer, u32 size) {
  if (!buffer || size != PSX_CLOCK_SNAPSHOT_BYTES) return 0;
  u64 v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<u64>(buffer[i]) << (8 * i);
  psx_cycle_count = v;
  return 1;
}
