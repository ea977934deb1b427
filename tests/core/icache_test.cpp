// Instruction-cache refills, multiply/divide and GTE latencies.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/icache.h"

namespace {

class IcacheTest : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
  void SetUp() override {
    psx_cycles_reset_for_boot();
    ctx = PsxCpuContext{};
    ctx.pending_load_reg = PSX_NO_REG;
    psx_icache_reset();
    g_psx_icache_active = 1;
  }
  // Measures a fetch by what it adds to the global clock, so a hit reads as 0.
  u64 fetch_cost(u32 pc) {
    const u64 before = psx_get_cycle_count();
    psx_icache_fetch(&ctx, pc);
    return psx_get_cycle_count() - before;
  }
};

// The costs fit 3 cycles plus one for each word from the missed one to the end of its four-word
// line: 5 from word 2, 7 from word 0. The first miss leaves words 0 and 1 invalid, so the fetch at
// 0x80010000 has to miss again.
TEST_F(IcacheTest, RefillValidatesFromTheMissedWordToTheLineEnd) {
  EXPECT_EQ(fetch_cost(0x80010008u), 5u);
  EXPECT_EQ(fetch_cost(0x80010008u), 0u);
  EXPECT_EQ(fetch_cost(0x8001000Cu), 0u);
  EXPECT_EQ(fetch_cost(0x80010000u), 7u);
  EXPECT_EQ(fetch_cost(0x80010004u), 0u);
  EXPECT_EQ(fetch_cost(0x8001000Cu), 0u) << "the refill from word 0 left the whole line valid";
}

// The two addresses differ by 0x1000 and share a line, so each refill evicts the other and the
// third fetch pays in full again.
TEST_F(IcacheTest, LinesAliasEvery4KiB) {
  EXPECT_EQ(fetch_cost(0x80010000u), 7u);
  EXPECT_EQ(fetch_cost(0x80011000u), 7u);
  EXPECT_EQ(fetch_cost(0x80010000u), 7u);
}

TEST_F(IcacheTest, UncachedFetchesAlwaysCostFourAndLeaveTheTags) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch_cost(0xBFC00000u), 4u);
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

TEST_F(IcacheTest, MissDropsThePendingLoadOverlap) {
  ctx.delay_reg = 5;
  ctx.reg_delay[5] = 4;
  fetch_cost(0x80020000u);
  EXPECT_EQ(ctx.reg_delay[5], 0u);
  EXPECT_EQ(ctx.delay_reg, 0u);
}

TEST_F(IcacheTest, SwitchedOffChargesNothing) {
  g_psx_icache_active = 0;
  EXPECT_EQ(fetch_cost(0x80010000u), 0u);
}

TEST_F(IcacheTest, ShadowReplayRestoresLiveTags) {
  fetch_cost(0x80010000u);
  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  // Lands on the same line as 0x80010000, so the live tag now differs from the recorded one and
  // the replay can be told from the live state.
  fetch_cost(0x80030000u);
  const u32 live = g_psx_icache_tv[0];
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(g_psx_icache_tv[0], 0x80010000u);
  psx_icache_shadow_replay_end();
  EXPECT_EQ(g_psx_icache_tv[0], live);
}

TEST(InstructionTiming, MultiplyLatencyByOperandMagnitude) {
  EXPECT_EQ(psx_mult_latency_s(-1), 7u);
  EXPECT_EQ(psx_mult_latency_s(0x7FF), 7u);
  EXPECT_EQ(psx_mult_latency_s(0x800), 10u);
  EXPECT_EQ(psx_mult_latency_s(0x100000), 14u);
  // -0x100000 is ~0xFFFFF, which fits in 20 bits and costs 10, while +0x100000 needs 21 bits and
  // costs 14.
  EXPECT_EQ(psx_mult_latency_s(-0x100000), 10u);
  EXPECT_EQ(psx_mult_latency_u(0xFFFFFFFFu), 14u);
  EXPECT_EQ(psx_mult_latency_u(0), 7u);
}

TEST(InstructionTiming, MuldivStall) {
  psx_cycles_reset_for_boot();
  PsxCpuContext ctx{};
  ctx.muldiv_ready_cycle = psx_cycle_count + 10;
  ctx.delay_reg = 3;
  ctx.reg_delay[3] = 4;
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  EXPECT_EQ(ctx.reg_delay[3], 0u);

  // The ready cycle is 11 with the clock at 10: the stall pulls the mark back to 10 and leaves the
  // clock alone.
  ctx.muldiv_ready_cycle = psx_cycle_count + 1;
  psx_muldiv_stall(&ctx);
  EXPECT_EQ(psx_get_cycle_count(), 10u) << "a one-cycle wait is not charged";
  EXPECT_EQ(ctx.muldiv_ready_cycle, psx_cycle_count);
}

TEST(InstructionTiming, GteReadWaitsForTheCommand) {
  psx_cycles_reset_for_boot();
  PsxCpuContext ctx{};
  psx_gte_set(&ctx, psx_gte_cmd_latency(0x16));
  psx_cyc_fold(1);
  // Read after the fold, so the 42 is the wait inside the read alone.
  const u64 before = psx_get_cycle_count();
  psx_gte_read(&ctx, 9);
  EXPECT_EQ(psx_get_cycle_count() - before, 42u);
  EXPECT_EQ(ctx.pending_load_cycles, 42u);
  EXPECT_EQ(ctx.pending_load_reg, 9u);
  psx_gte_read(&ctx, 10);
  EXPECT_EQ(ctx.pending_load_cycles, 0u);
}

}  // namespace
