#include "core/timed_loads.h"

#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "core/cyc_charge.h"

int g_psx_load_delay = -1;
u64 g_psx_cycle_fast_limit = 0;

static int s_mw = -1;            // PSX_MMIO_WAIT
static long s_pp = 0;            // PSX_POLL_PROOF extra cycles
static int s_pp_set = 0;

// A load that found no load in flight waits for the whole bus round trip.
constexpr u32 LOAD_COLD_EXTRA_CYCLES = 2;

struct WaitRow {
  u32 lo, hi;  // physical range, inclusive
  u8 w[4];     // word, halfword, byte, GTE
};

// I/O devices in the order the table is searched: the ranges do not overlap, and the registers
// guests poll in loops (the interrupt controller, GPUSTAT, DMA and the root counters) come first.
static constexpr WaitRow kIoRows[] = {
    {0x1F801070u, 0x1F801077u, {3, 3, 3, 2}},      // interrupt controller
    {0x1F801810u, 0x1F801817u, {3, 3, 3, 2}},      // GPU
    {0x1F801080u, 0x1F80113Fu, {3, 3, 3, 2}},      // DMA and root counters
    {0x1F801800u, 0x1F80180Fu, {26, 14, 8, 25}},   // CD-ROM
    {0x1F801C00u, 0x1F801FFFu, {38, 18, 18, 37}},  // SPU
    {0x1F801040u, 0x1F80105Fu, {3, 3, 3, 2}},      // serial port
    {0x1F801820u, 0x1F801827u, {3, 3, 3, 2}},      // MDEC
    {0x1F801000u, 0x1F801023u, {3, 3, 3, 2}},      // memory control
};
static constexpr u8 kRamWait[4] = {5, 5, 5, 4};
static constexpr u8 kSlowBusWait[4] = {2, 2, 2, 1};

int psx_load_delay_enabled() { return psx_env_flag("PSX_LOAD_DELAY", &g_psx_load_delay, PsxEnvRule::OnUnlessZero); }

// The switch as every load reads it: settled after the first read of the environment.
static inline bool load_delay_on() {
  return __builtin_expect(g_psx_load_delay >= 0, 1) ? g_psx_load_delay != 0 : psx_load_delay_enabled() != 0;
}

static inline bool mmio_wait_on() {
  if (__builtin_expect(s_mw >= 0, 1)) return s_mw != 0;
  return psx_env_flag("PSX_MMIO_WAIT", &s_mw, PsxEnvRule::OnUnlessZero) != 0;
}

static u32 poll_proof_cycles() {
  const long v = psx_env_long("PSX_POLL_PROOF", &s_pp, &s_pp_set, 0);
  return v > 0 ? static_cast<u32>(v) : 0;
}

static inline bool is_ram(u32 addr) { return (addr & 0x1F800000u) == 0; }
static inline bool is_scratchpad(u32 phys) { return phys >= 0x1F800000u && phys <= 0x1F8003FFu; }

u32 psx_load_wait_states(u32 addr, int width) {
  const u32 phys = addr & 0x1FFFFFFFu;
  if (is_ram(addr)) return kRamWait[width];
  if (is_scratchpad(phys)) return 0;
  if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu) return kSlowBusWait[width];
  if (phys >= 0x1F000000u && phys <= 0x1F7FFFFFu) return kSlowBusWait[width];
  if (phys < 0x1F801000u || phys > 0x1F802FFFu) return kSlowBusWait[width];
  if (!mmio_wait_on()) return kSlowBusWait[width];
  for (const WaitRow &row : kIoRows) {
    if (phys >= row.lo && phys <= row.hi) return row.w[width];
  }
  return kSlowBusWait[width];
}

// Steps 2-4 of the timed load: the issue cycle (or a spent overlap credit), the base register's
// credits dropped, and the previous load retired into its destination's credits.
static inline __attribute__((always_inline)) void load_issue_and_retire(PsxCpuContext *ctx, u32 dest, u32 mask) {
  u8 &credit = ctx->reg_delay[ctx->delay_reg & 31];
  if (credit != 0) {
    --credit;
  } else {
    psx_cyc_charge(1);
  }
  for (u32 m = mask & ~1u; m != 0; m &= m - 1) ctx->reg_delay[__builtin_ctz(m)] = 0;

  u32 q = ctx->pending_load_reg;
  u32 x;
  if (q == dest) {
    q = 0;
    x = ctx->delay_reg;
  } else {
    x = ctx->delay_reg | (q & 31);
  }
  // The overlap being spent ends with this load; the retired load's credits start now (clearing
  // first keeps the retired register's credits when both name the same register). "No register"
  // (32) has a credit slot that is written but never read: nothing to keep.
  ctx->reg_delay[x & 31] = 0;
  if (q < 32) ctx->reg_delay[q] = static_cast<u8>(ctx->pending_load_cycles);
  ctx->last_load_reg = static_cast<u8>(q);
  ctx->pending_load_reg = PSX_NO_REG;
  ctx->delay_reg = 0;
}

static void charge_poll_proof(u32 addr) {
  if (!is_ram(addr) || g_ls_replay_active) return;
  const u32 pp = poll_proof_cycles();
  if (pp == 0) return;
  if (!g_event_step_conservative && g_psx_cycle_fast_limit != 0 && psx_cycle_count + pp <= g_psx_cycle_fast_limit) {
    psx_cycle_count += pp;
  } else {
    psx_cyc_fold(pp);
  }
}

// The fold rule for a load's wait: with no open batch, replay or conservative step it is a clock
// add and a service when one falls due, done here so a device poll calls nothing for it.
static inline void fold_load_wait(u32 n) {
  if (n != 0 && g_psx_cyc_batch == 0 && !g_ls_replay_active && !g_event_step_conservative) {
    psx_cycle_count += n;
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
      psx_devices_service_to_now();
    return;
  }
  psx_cyc_fold(n);
}

// Steps 2-8 of the timed load; a scratchpad load charges nothing.
static void timed_load_timing(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask, int width) {
  load_issue_and_retire(ctx, dest, mask);
  if (is_scratchpad(addr & 0x1FFFFFFFu)) {
    ctx->pending_load_cycles = 0;
    ctx->pending_load_reg = static_cast<u8>(dest);
    return;
  }
  const u32 w = psx_load_wait_states(addr, width);
  ctx->pending_load_cycles = w;
  fold_load_wait(w + (ctx->last_load_reg == PSX_NO_REG ? LOAD_COLD_EXTRA_CYCLES : 0));
  ctx->pending_load_reg = static_cast<u8>(dest);
  charge_poll_proof(addr);
}

static inline bool direct_ram_read_ok(u32 addr) {
  return !g_ls_replay_active && g_ls_mode == 0 && !g_ds_recording && addr <= 0xBFFFFFFFu && is_ram(addr);
}

u32 psx_cyc_load_word_inline(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask) {
  if (!direct_ram_read_ok(addr)) return psx_cyc_load_word_slow(ctx, addr, dest, mask);
  if (load_delay_on()) {
    load_issue_and_retire(ctx, dest, mask);
    const u32 w = kRamWait[PSX_LOAD_WORD];
    ctx->pending_load_cycles = w;
    psx_cyc_fold(w + (ctx->last_load_reg == PSX_NO_REG ? LOAD_COLD_EXTRA_CYCLES : 0));
    ctx->pending_load_reg = static_cast<u8>(dest);
  }
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1)), 4);
  return v;
}

// The interrupt controller's registers and GPUSTAT, the ones guests poll in loops, and their
// word wait (the first two rows of the table).
constexpr u32 kPolledWordWait = kIoRows[0].w[PSX_LOAD_WORD];
static_assert(kIoRows[0].lo == 0x1F801070u && kIoRows[1].lo == 0x1F801810u &&
              kIoRows[1].w[PSX_LOAD_WORD] == kPolledWordWait, "the polled registers' rows");

extern "C" u32 psx_cyc_load_word_slow(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask) {
  // A poll of a register that changes only at device events, with no replay, recording or open
  // batch: the same timing steps with the wait states known, and the port read directly.
  if (addr < 0xC0000000u && psx_is_polled_register(addr & 0x1FFFFFFFu) && g_psx_load_delay > 0 && s_mw >= 0 &&
      (g_ls_mode | g_ls_replay_active | g_ds_recording | g_event_step_conservative) == 0 && g_psx_cyc_batch == 0) {
    load_issue_and_retire(ctx, dest, mask);
    const u32 w = s_mw != 0 ? kPolledWordWait : kSlowBusWait[PSX_LOAD_WORD];
    ctx->pending_load_cycles = w;
    fold_load_wait(w + (ctx->last_load_reg == PSX_NO_REG ? LOAD_COLD_EXTRA_CYCLES : 0));
    ctx->pending_load_reg = static_cast<u8>(dest);
    return memory_io_read_polled(addr & 0x1FFFFFFFu);
  }
  if (load_delay_on()) timed_load_timing(ctx, addr, dest, mask, PSX_LOAD_WORD);
  return psx_read_word(addr);
}

extern "C" u16 psx_cyc_load_half_slow(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask) {
  if (load_delay_on()) timed_load_timing(ctx, addr, dest, mask, PSX_LOAD_HALF);
  return psx_read_half(addr);
}

extern "C" u8 psx_cyc_load_byte(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask) {
  if (load_delay_on()) timed_load_timing(ctx, addr, dest, mask, PSX_LOAD_BYTE);
  if (direct_ram_read_ok(addr)) return memory_get_ram_ptr()[addr & (PSX_RAM_SIZE - 1)];
  return psx_read_byte(addr);
}

void psx_cyc_load_word_timing_only(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask) {
  if (load_delay_on()) timed_load_timing(ctx, addr, dest, mask, PSX_LOAD_WORD);
}

extern "C" u32 psx_cyc_lwc2_read(PsxCpuContext *ctx, u32 addr) {
  ctx->reg_delay[ctx->delay_reg & 31] = 0;
  ctx->delay_reg = 0;
  if (is_scratchpad(addr & 0x1FFFFFFFu)) {
    ctx->pending_load_cycles = 0;
    ctx->pending_load_reg = PSX_NO_REG;
  } else {
    const u32 w = psx_load_wait_states(addr, PSX_LOAD_GTE);
    ctx->pending_load_cycles = w;
    psx_cyc_fold(w + (ctx->last_load_reg == PSX_NO_REG ? LOAD_COLD_EXTRA_CYCLES : 0));
    ctx->pending_load_reg = PSX_NO_REG;
    charge_poll_proof(addr);
  }
  if (g_ls_replay_active || g_ls_mode != 0) return psx_read_word(addr);
  if (direct_ram_read_ok(addr) && (addr & (PSX_RAM_SIZE - 1)) <= PSX_RAM_SIZE - 4) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1)), 4);
    return v;
  }
  return psx_read_word(addr);
}
