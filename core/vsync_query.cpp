// VSync-query emulation. The routine is the game's own 26-instruction VSync(-1): it reads the GPU
// status and root-counter 1 through pointer variables, spills three registers, and returns the
// vblank counter. Running it here with the same loads, stores and cycle charges as the
// interpreter keeps the guest's view identical while a loading wait spins far fewer times.
#include "core/vsync_query.h"

#include <cstdio>

#include "core/clock.h"
#include "core/clock_devices.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/timed_loads.h"
#include "debug/core_services.h"
#include "overlay/core_services.h"

int (*g_psx_vsync_query_load_in_progress)() = nullptr;

namespace {

constexpr u32 GPUSTAT_PORT = 0x1F801814u;
constexpr u32 TIMER1_COUNT_PORT = 0x1F801110u;
constexpr u32 DATA_PAGE = 0x80090000u;  // what the routine's LUI loads before each variable access
constexpr u32 HORIZON_MIN = 65;
constexpr u32 HORIZON_MAX = 1200000;
constexpr u32 HORIZON_TOO_CLOSE = 64;
enum : u32 { R_V0 = 2, R_V1 = 3, R_A0 = 4, R_S0 = 16, R_S1 = 17, R_SP = 29, R_RA = 31 };
constexpr u32 bit(u32 r) { return 1u << r; }

// Guest addresses: func is the routine's first instruction, gpustat_ptr and timer1_ptr are
// variables holding port addresses rather than the ports, and counter is the word the routine
// returns.
struct Config {
  u32 func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
};
Config s_cfg;
int s_enabled = 1, s_horizon = 1, s_extra_horizon = 1, s_horizon_any = 0;
u32 s_sites[PSX_VSYNC_QUERY_MAX_SITES], s_site_count = 0;
u32 s_extra_sites[PSX_VSYNC_QUERY_MAX_SITES], s_extra_count = 0;
u64 s_calls, s_handled, s_fb_mode, s_fb_diag, s_fb_layout, s_hits, s_cycles, s_extra_hits, s_extra_cycles;

// Zero, a duplicate and any address beyond the 48 slots are dropped without notice to the caller.
void add_site(u32 *list, u32 *count, u32 ra) {
  if (ra == 0 || *count >= PSX_VSYNC_QUERY_MAX_SITES) return;
  for (u32 i = 0; i < *count; ++i)
    if (list[i] == ra) return;
  list[(*count)++] = ra;
}

bool listed(const u32 *list, u32 count, u32 ra) {
  for (u32 i = 0; i < count; ++i)
    if (list[i] == ra) return true;
  return false;
}

// A non-load instruction: overlap credit or one cycle, the named credits dropped, the pending
// load retired.
void alu(PsxCpuContext *ctx, u32 cleared) {
  // A non-zero credit of the register in delay_reg pays for this instruction: a credit of 2
  // becomes 1 and the clock stays put; at 0 one cycle is charged.
  u8 &credit = ctx->reg_delay[ctx->delay_reg & 31];
  if (credit != 0) {
    --credit;
  } else {
    psx_cyc_charge(1);
  }
  // Clearing comes before the pending load is retired, so a credit that load brings to the same
  // register survives. A mask of 0x20004 clears entries 2 and 17.
  for (u32 m = cleared; m != 0; m &= m - 1) ctx->reg_delay[__builtin_ctz(m)] = 0;
  const u32 p = ctx->pending_load_reg;
  if (p < 32) ctx->reg_delay[p] = static_cast<u8>(ctx->pending_load_cycles);
  ctx->last_load_reg = static_cast<u8>(p);
  ctx->delay_reg = static_cast<u8>(ctx->delay_reg | (p & 31));
  ctx->pending_load_reg = PSX_NO_REG;
}

u32 load(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask) { return psx_cyc_load_word_inline(ctx, addr, dest, mask); }

void store(PsxCpuContext *ctx, u32 insn_pc, u32 addr, u32 value, u32 cleared) {
  alu(ctx, cleared);
  g_debug_last_store_pc = insn_pc;
  ctx->write_word(addr, value);
}

// Moves the guest clock forward by d cycles when a load is in progress and the caller's site
// qualifies. R_RA must still hold the call's return address, so run_routine calls this before its
// first emulated instruction.
void event_horizon(PsxCpuContext *ctx) {
  const u32 ra = ctx->gpr[R_RA];
  const bool main_site = listed(s_sites, s_site_count, ra);
  // An address on both lists counts as main, so the extra switch cannot turn it off.
  const bool extra_site = !main_site && listed(s_extra_sites, s_extra_count, ra);
  if (!s_horizon || !g_psx_vsync_query_load_in_progress || !g_psx_vsync_query_load_in_progress()) return;
  if (!(s_horizon_any || main_site || (extra_site && s_extra_horizon))) return;
  u32 d = cycles_to_next_event();
  // A next event 64 cycles away or less is passed over for the CD-ROM's interrupt distance.
  // Without that callback d becomes 0xFFFFFFFF, which the HORIZON_MAX test below rejects, so no
  // jump is made; 65 and 1200000 are both still accepted.
  if (d <= HORIZON_TOO_CLOSE) {
    const PsxClockDeviceOps *ops = psx_clock_device_ops();
    d = ops && ops->cdrom_cycles_to_irq ? ops->cdrom_cycles_to_irq(0xFFFFFFFFu) : 0xFFFFFFFFu;
  }
  if (d < HORIZON_MIN || d > HORIZON_MAX) return;
  psx_cyc_fold(d);
  if (extra_site) {
    ++s_extra_hits;
    s_extra_cycles += d;
  } else {
    ++s_hits;
    s_cycles += d;
  }
}

int run_routine(PsxCpuContext *ctx, const Config &c) {
  // Both pointer variables must hold the expected port addresses. The test precedes every register
  // write, so on 0 the caller can run the guest routine from its start.
  if (ctx->read_word(c.gpustat_ptr) != GPUSTAT_PORT || ctx->read_word(c.timer1_ptr) != TIMER1_COUNT_PORT) {
    ++s_fb_layout;
    return 0;
  }
  ++s_handled;
  event_horizon(ctx);

  const u32 f = c.func;
  u32 *r = ctx->gpr;
  // Each fetch covers a 16-byte cache line, that is four instructions, and the charges up to the
  // next fetch account for those four. Six such groups and the last two instructions make up the
  // 26.
  psx_icache_fetch(ctx, f);
  alu(ctx, bit(R_V0));
  r[R_V0] = DATA_PAGE;
  r[R_V0] = load(ctx, c.gpustat_ptr, R_V0, bit(R_V0));
  alu(ctx, bit(R_V1));
  r[R_V1] = DATA_PAGE;
  r[R_V1] = load(ctx, c.timer1_ptr, R_V1, bit(R_V1));
  psx_icache_fetch(ctx, f + 0x10);
  alu(ctx, bit(R_SP));
  r[R_SP] -= 32;
  // The spills go through guest memory, so the stack holds what the interpreter would leave: with
  // SP at 0x801FFF00 the frame starts at 0x801FFEE0 and RA lands at 0x801FFEF8.
  store(ctx, f + 0x14, r[R_SP] + 24, r[R_RA], bit(R_SP) | bit(R_RA));
  store(ctx, f + 0x18, r[R_SP] + 20, r[R_S1], bit(R_S1) | bit(R_SP));
  store(ctx, f + 0x1C, r[R_SP] + 16, r[R_S0], bit(R_S0) | bit(R_SP));
  psx_icache_fetch(ctx, f + 0x20);
  // The I/O reads cost their wait states; the routine does not use what they return.
  psx_cyc_load_word_timing_only(ctx, GPUSTAT_PORT, R_S0, bit(R_V0));
  // Zero stands in for the port value. S0 and S1 are reloaded from the stack and V0 is replaced by
  // the counter, so nothing derived from it is returned.
  r[R_S0] = 0;
  psx_cyc_load_word_timing_only(ctx, TIMER1_COUNT_PORT, R_V0, bit(R_V1));
  r[R_V0] = 0;
  alu(ctx, bit(R_V1));
  r[R_V1] = DATA_PAGE;
  r[R_V1] = load(ctx, c.timer1_cache, R_V1, bit(R_V1));
  psx_icache_fetch(ctx, f + 0x30);
  alu(ctx, 0);
  alu(ctx, bit(R_V0) | bit(R_V1));
  r[R_V0] -= r[R_V1];
  alu(ctx, bit(R_A0));  // branch on a0, not taken
  alu(ctx, bit(R_V0) | bit(R_S1));
  r[R_S1] = r[R_V0] & 0xFFFFu;
  // The address given is the next instruction to run: f + 0x40 after the untaken branch, f + 0x130
  // after the jump, then the return address.
  psx_check_interrupts_at(ctx, f + 0x40);
  psx_icache_fetch(ctx, f + 0x40);
  alu(ctx, bit(R_V0));
  r[R_V0] = DATA_PAGE;
  r[R_V0] = load(ctx, c.counter, R_V0, bit(R_V0));
  alu(ctx, 0);  // jump
  alu(ctx, 0);
  psx_check_interrupts_at(ctx, f + 0x130);
  psx_icache_fetch(ctx, f + 0x130);
  r[R_RA] = load(ctx, r[R_SP] + 24, R_RA, bit(R_SP));
  r[R_S1] = load(ctx, r[R_SP] + 20, R_S1, bit(R_SP));
  r[R_S0] = load(ctx, r[R_SP] + 16, R_S0, bit(R_SP));
  alu(ctx, bit(R_SP));
  r[R_SP] += 32;
  psx_icache_fetch(ctx, f + 0x140);
  alu(ctx, bit(R_RA));  // jr ra
  alu(ctx, 0);
  const u32 ret = r[R_RA];
  psx_check_interrupts_at(ctx, ret);
  ctx->pc = ret;
  return 1;
}

int enter_after_count(PsxCpuContext *ctx, const Config &c) {
  // Refusals come before any guest register is touched: only an argument of -1 with the feature on
  // goes further.
  if (!s_enabled || ctx->gpr[R_A0] != 0xFFFFFFFFu) {
    ++s_fb_mode;
    return 0;
  }
  if (g_precise_mode) {
    ++s_fb_diag;
    return 0;
  }
  return run_routine(ctx, c);
}

}  // namespace

void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr) {
  s_cfg = Config{func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr};
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon = on ? 1 : 0; }
int psx_vsync_query_hle_set_horizon_any(int on) { return s_horizon_any = on ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(u32 ra) { add_site(s_sites, &s_site_count, ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 ra) { add_site(s_extra_sites, &s_extra_count, ra); }

int psx_vsync_query_hle_try(PsxCpuContext *ctx, u32 pc) {
  if (s_cfg.func == 0 || pc != s_cfg.func) return 0;
  // Counted only once pc matches. From here exactly one of handled, fallback_mode,
  // fallback_diagnostic and fallback_layout rises too, so those four add up to calls.
  ++s_calls;
  return enter_after_count(ctx, s_cfg);
}

int psx_vsync_query_hle_enter(PsxCpuContext *ctx, u32 func, u32 counter_addr, u32 gpustat_ptr_addr,
                              u32 timer1_ptr_addr, u32 timer1_cache_addr) {
  ++s_calls;
  // Uses the caller's addresses and leaves s_cfg alone; switches, sites and counters are shared
  // with psx_vsync_query_hle_try.
  return enter_after_count(ctx, Config{func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr});
}

void psx_vsync_query_hle_stats_json(char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  using ull = unsigned long long;
  std::snprintf(buffer, size,
                "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                s_enabled, s_horizon, s_extra_horizon, s_horizon_any, ull(s_calls), ull(s_handled), ull(s_fb_mode),
                ull(s_fb_diag), ull(s_fb_layout), s_site_count, ull(s_hits), ull(s_cycles), s_extra_count,
                ull(s_extra_hits), ull(s_extra_cycles));
}

void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles) {
  if (hits) *hits = s_hits + s_extra_hits;
  if (cycles) *cycles = s_cycles + s_extra_cycles;
}
