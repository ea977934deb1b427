/*
 * Checks how the interrupt registers, the vblank timing and their snapshot act together on one CPU
 * context. The registers, the clock and the vblank count are globals, so the fixture resets the
 * machine before each test and takes its audio pump out afterwards. Tests move the clock or write
 * the registers directly, then call the service or refresh function that makes the change take
 * effect.
 */
#include <gtest/gtest.h>

#include "fuzz_mutate.h"

#include "core/clock.h"
#include "core/interrupts.h"
#include "sched_test_support.h"

using namespace exec_test;

namespace {
int g_pumps = 0;
void count_pump() { ++g_pumps; }

class IrqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine(&ctx);
    g_pumps = 0;
    psx_set_midframe_audio_pump(count_pump);
  }
  void TearDown() override {
    psx_set_midframe_audio_pump(nullptr);
    deactivate_backend();
  }
  // Left unset here because reset_machine fills it; the interrupt functions take no context, yet
  // their changes to CAUSE show up in this one.
  PsxCpuContext ctx;
};
}  // namespace

TEST_F(IrqTest, CauseBit10FollowsStatAndMask) {
  psx_irq_raise(PSX_IRQ_SPU, 0);
  EXPECT_EQ(i_stat & (1u << 9), 1u << 9);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & (1u << 10), 0u);
  i_mask |= 1u << 9;
  // A plain write to i_mask or i_stat does not reach CAUSE, so each one needs this refresh before
  // the bit is read.
  psx_irq_refresh_cause_ip2();
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & (1u << 10), 1u << 10);
  i_stat = 0;
  psx_irq_refresh_cause_ip2();
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & (1u << 10), 0u);
}

TEST_F(IrqTest, VblankEveryFrameLengthAndTwoForTwoFrames) {
  psx_devices_service_to_now();
  psx_advance_cycles_slow(PSX_FRAME_CYCLES_NTSC - 1);
  EXPECT_EQ(g_vblank_raise_count, 0u);
  psx_advance_cycles_slow(1);
  EXPECT_EQ(g_vblank_raise_count, 1u);
  EXPECT_EQ(i_stat & 1u, 1u);
  EXPECT_EQ(g_pumps, 1);

  // One service that crosses two frame lengths raises both, each with its audio pump.
  psx_cycle_count += 2 * PSX_FRAME_CYCLES_NTSC;
  psx_devices_service_to_now();
  EXPECT_EQ(g_vblank_raise_count, 3u);
  EXPECT_EQ(g_pumps, 3);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), PSX_FRAME_CYCLES_NTSC);
}

TEST_F(IrqTest, SampleEventsNeedTheSpuControlBit) {
  // The SPU reports SPUCNT bit 6 clear: no sample events, and the pump never runs from them.
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
  // Moves the clock without servicing anything, so the pump could run only from the call below.
  psx_cycle_count = 768 * 3;
  psx_spu_sample_event_service();
  EXPECT_EQ(g_pumps, 0);
}

TEST_F(IrqTest, SnapshotAcceptsTheShortForm) {
  i_stat = 5;
  i_mask = 4;
  interrupts_set_cycles_since_vblank(1234);
  u8 buf[PSX_INTERRUPTS_SNAPSHOT_BYTES];
  interrupts_snapshot_write(buf);
  i_stat = i_mask = 0;
  ASSERT_EQ(interrupts_snapshot_read(buf, 12), 1);
  EXPECT_EQ(i_stat, 5u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
  // 5 & 4 leaves bit 2 pending, so the read must have restored the mask and refreshed CAUSE as
  // well.
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & (1u << 10), 1u << 10);
  // Eight bytes hold just the two registers, and the vblank count then restarts at 0; a length of
  // 10 cuts the count in half and is refused.
  ASSERT_EQ(interrupts_snapshot_read(buf, 8), 1);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  EXPECT_EQ(interrupts_snapshot_read(buf, 10), 0);
}

// A crafted section raised 7,608 vblanks in one step and set interrupt bits that do not exist.
TEST_F(IrqTest, SnapshotRefusesImpossibleCountsAndMasksTheRegisters) {
  i_stat = 1;
  i_mask = 2;
  interrupts_set_cycles_since_vblank(100);
  // The last four bytes are the cycle count, low byte first: 0xFFFFFFF0, which is refused before
  // either register is changed.
  u8 buf[PSX_INTERRUPTS_SNAPSHOT_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(interrupts_snapshot_read(buf, sizeof buf), 0);
  EXPECT_EQ(i_stat, 1u);
  EXPECT_EQ(i_mask, 2u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 100u);
  buf[8] = 10;
  buf[9] = buf[10] = buf[11] = 0;
  ASSERT_EQ(interrupts_snapshot_read(buf, sizeof buf), 1);
  EXPECT_EQ(i_stat, 0x7FFu);
  EXPECT_EQ(i_mask, 0x7FFu);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 10u);
}

// Bounded noise over the interrupt section: whatever is accepted raises at most a few vblanks.
TEST_F(IrqTest, SnapshotFuzzRaisesBoundedVblanks) {
  u32 x = 0x1234567u;
  FuzzBudget budget("IrqTest.SnapshotFuzzRaisesBoundedVblanks");
  for (int i = 0; i < 3000 && budget.round(i); ++i) {
    u8 buf[PSX_INTERRUPTS_SNAPSHOT_BYTES];
    for (u8 &b : buf) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 23);
    // Odd rounds keep the count at 65535 or less, while even rounds leave all four of its bytes
    // random.
    if (i % 2) buf[10] = buf[11] = 0;
    if (!interrupts_snapshot_read(buf, sizeof buf)) continue;
    EXPECT_EQ(i_stat & ~0x7FFu, 0u);
    const u64 before = g_vblank_raise_count;
    // One cycle is enough to make a large restored count raise its overdue vblanks.
    interrupts_advance_cycles(1);
    EXPECT_LE(g_vblank_raise_count - before, 12u);
  }
}
