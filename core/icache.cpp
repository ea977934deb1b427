/*
 * Charges guest cycles for waits on the multiply/divide unit and the GTE, and for instruction
 * fetches that miss the tag table. Both units work by deadline: a set call stores the clock value
 * at which the result is ready, and a later stall or read charges what remains through
 * psx_cyc_fold. A fetch compares its address with one tag per word and, on a miss, charges the
 * wait and rewrites the line's tags. The shadow calls swap that same table, in the order record
 * begin, replay begin, replay end, so a replay starts from the tags the recording started from.
 */
#include "core/icache.h"

#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/overlay_state.h"
#include "core/cyc_charge.h"

const u8 PSX_MULT_TAB24[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                               10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

const u8 PSX_GTE_LAT_M1[64] = {
    // 0x00-0x0F
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,
    // 0x10-0x1F
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    // 0x20-0x2F
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,
    // 0x30-0x3F
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
};

u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
int g_psx_icache_active = -1;

// Lines are 16 bytes: four words, 256 lines over the 4 KiB cache.
constexpr u32 ICACHE_LINE_MASK = ~0xFu;
// A tag with bit 1 set can never equal a word-aligned fetch address.
constexpr u32 ICACHE_TAG_INVALID_BIT = 2;
constexpr u32 ICACHE_TAG_RESET = 1;
// KSEG1 and above bypass the cache.
constexpr u32 ICACHE_UNCACHED_FROM = 0xA0000000u;
constexpr u32 ICACHE_UNCACHED_FETCH_CYCLES = 4;
constexpr u32 ICACHE_LINE_FILL_CYCLES = 7;

enum IcacheShadowState { SHADOW_IDLE = 0, SHADOW_RECORDING = 1, SHADOW_REPLAYING = 2 };
static u32 s_shadow_entry[PSX_ICACHE_WORDS];
static u32 s_shadow_live[PSX_ICACHE_WORDS];
static int s_shadow_state = SHADOW_IDLE;

static inline int lead_zeros(u32 v) { return v == 0 ? 32 : __builtin_clz(v); }

// A negative operand is inverted first, so the count is of redundant sign bits. Setting bit 10
// caps the index at 21: -1 folds to 0, becomes 0x400 with 21 leading zeros and costs 7, while
// 0x800 has 20 and costs 10.
extern "C" u32 psx_mult_latency_s(i32 operand) {
  const u32 folded = static_cast<u32>(operand ^ (operand >> 31));
  return PSX_MULT_TAB24[lead_zeros(folded | 0x400u)];
}

// No folding here: 0xFFFFFFFF has no leading zeros and costs 14, where the signed form of the same
// bits costs 7.
extern "C" u32 psx_mult_latency_u(u32 operand) { return PSX_MULT_TAB24[lead_zeros(operand | 0x400u)]; }

extern "C" void psx_muldiv_set(PsxCpuContext *ctx, u32 latency) {
  ctx->muldiv_ready_cycle = psx_cycle_count + latency;
}

extern "C" void psx_muldiv_stall(PsxCpuContext *ctx) {
  if (psx_cycle_count >= ctx->muldiv_ready_cycle) return;
  const u64 stall = ctx->muldiv_ready_cycle - psx_cycle_count;
  if (stall == 1) {
    // The one-cycle wait overlaps the MFHI/MFLO issue itself.
    ctx->muldiv_ready_cycle = psx_cycle_count;
    return;
  }
  // The stall also uses up the delay credit of the register last loaded, stopping at 0 because the
  // credit is an unsigned byte: a stall of 3 leaves 2 of 5, a stall of 5 leaves 0 of 3.
  if (ctx->delay_reg < 32) {
    u8 &credit = ctx->reg_delay[ctx->delay_reg];
    credit = stall >= credit ? 0 : static_cast<u8>(credit - stall);
  }
  psx_cyc_fold(static_cast<u32>(stall));
}

u32 psx_gte_cmd_latency(u32 command) { return PSX_GTE_LAT_M1[command & 0x3F]; }

void psx_gte_set(PsxCpuContext *ctx, u32 latency) {
  // A command still running is waited for first; the new deadline then counts from the clock as
  // read after that wait.
  if (ctx->gte_ready_cycle > psx_cycle_count) psx_cyc_fold(static_cast<u32>(ctx->gte_ready_cycle - psx_cycle_count));
  ctx->gte_ready_cycle = psx_cycle_count + latency;
}

extern "C" void psx_gte_stall(PsxCpuContext *ctx) {
  if (ctx->gte_ready_cycle > psx_cycle_count) psx_cyc_fold(static_cast<u32>(ctx->gte_ready_cycle - psx_cycle_count));
}

extern "C" void psx_gte_read(PsxCpuContext *ctx, u32 reg) {
  if (psx_cycle_count < ctx->gte_ready_cycle) {
    const u32 wait = static_cast<u32>(ctx->gte_ready_cycle - psx_cycle_count);
    ctx->pending_load_cycles = wait;
    psx_cyc_fold(wait);
  } else {
    ctx->pending_load_cycles = 0;
  }
  // The register's value arrives like a delayed load.
  ctx->pending_load_reg = static_cast<u8>(reg);
}

int psx_icache_enabled() {
  static int cache = -1;
  return psx_env_flag("PSX_ICACHE", &cache, PsxEnvRule::OnUnlessZero);
}

void psx_icache_reset() {
  g_psx_icache_active = psx_icache_enabled();
  for (u32 &tag : g_psx_icache_tv) tag = ICACHE_TAG_RESET;
}

void psx_icache_fetch_miss(PsxCpuContext *ctx, u32 address) {
  // During a lockstep replay a fetch counts only once the recorded tags are swapped in; otherwise
  // it would alter the live table.
  if (g_ls_replay_active && s_shadow_state != SHADOW_REPLAYING) return;
  if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
  if (!g_psx_icache_active) return;
  if (g_psx_icache_tv[(address >> 2) & 0x3FF] == address) return;

  // A refill stalls the pipeline, so a pending load's overlap is lost.
  ctx->reg_delay[ctx->delay_reg & 31] = 0;
  ctx->delay_reg = 0;

  // Uncached fetches return before the fill, so they evict nothing and are charged again each
  // time.
  if (address >= ICACHE_UNCACHED_FROM) {
    psx_cyc_fold(ICACHE_UNCACHED_FETCH_CYCLES);
    return;
  }
  // The refill starts at the missed word: earlier words of the line stay invalid.
  const u32 line_addr = address & ICACHE_LINE_MASK;
  const u32 first = (line_addr >> 2) & 0x3FF;
  const u32 word = (address >> 2) & 3;
  // A miss at 0x80010008 is word 2 of its line: entries 0 and 1 get the invalid tags 0x80010002
  // and 0x80010006, entries 2 and 3 get their real addresses, and the charge is 7 - 2 = 5 cycles.
  for (u32 i = 0; i < 4; ++i) {
    const u32 tag = line_addr + 4 * i;
    g_psx_icache_tv[first + i] = i >= word ? tag : (tag | ICACHE_TAG_INVALID_BIT);
  }
  psx_cyc_fold(ICACHE_LINE_FILL_CYCLES - word);
}

void psx_icache_fetch(PsxCpuContext *ctx, u32 address) { psx_icache_fetch_miss(ctx, address); }

extern "C" void psx_icache_fetch_fn(PsxCpuContext *ctx, u32 address) { psx_icache_fetch_miss(ctx, address); }

int psx_icache_shadow_record_begin() {
  if (s_shadow_state != SHADOW_IDLE) return 0;
  std::memcpy(s_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
  s_shadow_state = SHADOW_RECORDING;
  return 1;
}

int psx_icache_shadow_replay_begin() {
  if (s_shadow_state != SHADOW_RECORDING) return 0;
  // The tags as the recording left them are kept aside, because the replay overwrites the table
  // and its end must put them back.
  std::memcpy(s_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
  std::memcpy(g_psx_icache_tv, s_shadow_entry, sizeof g_psx_icache_tv);
  s_shadow_state = SHADOW_REPLAYING;
  return 1;
}

void psx_icache_shadow_replay_end() {
  if (s_shadow_state != SHADOW_REPLAYING) return;
  std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof g_psx_icache_tv);
  s_shadow_state = SHADOW_IDLE;
}

void psx_icache_shadow_abort() {
  // While only recording, the live table was never replaced, so there is nothing to restore.
  if (s_shadow_state == SHADOW_REPLAYING) std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof g_psx_icache_tv);
  s_shadow_state = SHADOW_IDLE;
}
