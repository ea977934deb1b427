// BIOS call emulation: the plan, the event functions on the event control blocks with their
// cycle costs, the boot-shell skip and the call ring.
#include <gtest/gtest.h>

#include "core/bios_hle.h"
#include "sched_test_support.h"

using namespace exec_test;

namespace {

// The emulated DeliverEvent puts this address in ra while a handler runs, so a handler sees the
// return address it would see under the BIOS.
constexpr u32 kDeliverRet = 0xBFC01234u;
constexpr u32 kShellEntry = 0x00030000u;
const PsxBiosImage kAnchoredImage = {0, 0, 0, kShellEntry, kDeliverRet, PSX_BIOS_SIZE, 0, 0, "00", "anchored", 0};
const PsxBiosBackend kAnchored = {&kAnchoredImage, fake_dispatch, fake_dispatch_call, nullptr, 0};

constexpr u32 kTable = 0x80008000u;
constexpr u32 kBlocks = 4;

// Each test starts with both features on and a table of four event control blocks in guest RAM.
// The tests reach the emulation through the hook pointer, as a dispatched call would.
class BiosHle : public ::testing::Test {
 protected:
  PsxCpuContext ctx;
  void SetUp() override {
    reset_machine(&ctx);
    psx_bios_activate(&kAnchored);
    psx_bios_hle_configure(1, 1);
    // The table is found through these two guest words. The second holds bytes, not blocks, so its
    // value must be a block count times the block size.
    wr32(PSX_EVCB_TABLE_PTR, kTable);
    wr32(PSX_EVCB_TABLE_SIZE, kBlocks * PSX_EVCB_BYTES);
  }
  void TearDown() override {
    psx_bios_hle_configure(0, 0);
    deactivate_backend();
  }
  // One B-table call through the hook; returns v0 and the cycles it charged.
  u32 call(u32 fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u64 *cycles = nullptr) {
    // The B-table convention: the function number is in t1 (register 9) and the arguments are in
    // a0-a3 (registers 4-7).
    ctx.gpr[9] = fn;
    ctx.gpr[4] = a0;
    ctx.gpr[5] = a1;
    ctx.gpr[6] = a2;
    ctx.gpr[7] = a3;
    // A marker in v0, so that an expected result of 0 passes only if the hook wrote it.
    ctx.gpr[2] = 0xDEADu;
    const u64 before = psx_get_cycle_count();
    // The hook returns 1 when it has done the call itself and 0 when the BIOS code must run.
    EXPECT_EQ(g_psx_bios_hle_hook(&ctx, 0xB0), 1) << "function " << fn;
    if (cycles) *cycles = psx_get_cycle_count() - before;
    return ctx.gpr[2];
  }
  static u32 status(u32 block) { return rd32(kTable + PSX_EVCB_BYTES * block + 4); }
};

// The inputs are, in order: emulation wanted, keep intro, fast boot, DeliverEvent anchor, shell
// anchor, entry PC known. The two features are decided separately: the first case loses call
// emulation but still skips the shell. An unavailable flag reports a wished feature whose anchor
// is absent; an unknown entry PC turns the skip off without one.
TEST(BiosHlePlan, AnchorsAndWishesDecideTheSwitches) {
  struct Case {
    PsxBiosHlePlanInputs in;
    PsxBiosHlePlan want;
  } cases[] = {
      {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // wanted, no DeliverEvent anchor
      {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
      {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep the intro
      {{0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}},  // fast boot without a shell anchor
      {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},  // not wanted, no fast boot
      {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},  // entry PC unknown
  };
  for (const Case &c : cases) {
    const PsxBiosHlePlan p = psx_bios_hle_plan(c.in);
    EXPECT_EQ(p.call_emulation_on, c.want.call_emulation_on);
    EXPECT_EQ(p.boot_skip_on, c.want.boot_skip_on);
    EXPECT_EQ(p.call_emulation_unavailable, c.want.call_emulation_unavailable);
    EXPECT_EQ(p.boot_skip_unavailable, c.want.boot_skip_unavailable);
  }
}

TEST_F(BiosHle, EventFunctionsWorkOnTheBlocksWithTheirCycleCosts) {
  u64 cycles = 0;
  // Blocks 0-2 stay in use and only block 3 is free, so opening an event must search the whole
  // table: 6 * 4 + 40 = 64 cycles. The handle is 0xF1000000 plus the index, here 3.
  for (u32 i = 0; i < kBlocks; ++i) wr32(kTable + PSX_EVCB_BYTES * i + 4, 0x2000);
  wr32(kTable + PSX_EVCB_BYTES * 3 + 4, 0);
  EXPECT_EQ(call(8, 0xF0000001u, 0x20, 0x2000, 0, &cycles), 0xF1000003u);
  EXPECT_EQ(cycles, 6u * 4 + 40);
  EXPECT_EQ(status(3), 0x1000u);
  EXPECT_EQ(rd32(kTable + PSX_EVCB_BYTES * 3 + 8), 0x20u);
  EXPECT_EQ(call(8, 1, 2, 3, 4, &cycles), 0xFFFFFFFFu) << "all blocks in use";
  EXPECT_EQ(cycles, 6u * kBlocks + 40);

  // Block 3 now goes through its states: 0x1000 disabled, 0x2000 enabled, 0x4000 ready, 0 free.
  // Delivery scans all four blocks, 12 * 4 + 36 = 84 cycles, while enabling and closing cost a
  // fixed amount.
  EXPECT_EQ(call(12, 0xF1000003u, 0, 0, 0, &cycles), 1u);
  EXPECT_EQ(cycles, 40u);
  EXPECT_EQ(status(3), 0x2000u);
  EXPECT_EQ(call(11, 0xF1000003u), 0u) << "not delivered yet";
  EXPECT_EQ(call(7, 0xF0000001u, 0x20, 0, 0, &cycles), 0u);
  EXPECT_EQ(cycles, 12u * kBlocks + 36);
  EXPECT_EQ(status(3), 0x4000u);
  EXPECT_EQ(call(11, 0xF1000003u), 1u);
  EXPECT_EQ(call(11, 0xF1000003u), 0u) << "testing took the ready state back to enabled";
  EXPECT_EQ(call(13, 0xF1000003u), 1u);
  EXPECT_EQ(status(3), 0x1000u);
  EXPECT_EQ(call(9, 0xF1000003u, 0, 0, 0, &cycles), 1u);
  EXPECT_EQ(cycles, 36u);
  EXPECT_EQ(status(3), 0u);
}

TEST_F(BiosHle, DeliverEventCallsHandlersWithTheAnchorAsReturnAddress) {
  wr32(kTable + 0, 0xF2000003u);
  wr32(kTable + 4, 0x2000);
  wr32(kTable + 8, 0x10);
  // Mode 0x1000 calls the handler stored at offset 16; the previous test's mode 0x2000 only marks
  // the block ready.
  wr32(kTable + 12, 0x1000);
  wr32(kTable + 16, 0x80012340u);
  // Static because the hook below is a lambda without captures. It is cleared separately since a
  // static initializer runs only once per process.
  static u32 seen_ra;
  seen_ra = 0;
  g_on_dispatch = [](PsxCpuContext *c, u32) { seen_ra = c->gpr[31]; };
  ctx.gpr[31] = 0x80020000u;
  call(7, 0xF2000003u, 0x10);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_dispatched[0], 0x80012340u);
  EXPECT_EQ(seen_ra, kDeliverRet);
  EXPECT_EQ(ctx.gpr[31], 0x80020000u) << "ra restored after the handler";
}

TEST_F(BiosHle, UnexpectedCallsRunTheBiosOwnCode) {
  struct Case {
    const char *what;
    u32 vector, fn, table_size, a0;
  } cases[] = {
      {"A table", 0xA0, 7, kBlocks * 28, 0},
      {"C table", 0xC0, 7, kBlocks * 28, 0},
      {"WaitEvent always runs in the BIOS", 0xB0, 10, kBlocks * 28, 0},
      {"empty table", 0xB0, 7, 0, 0},
      {"implausible table", 0xB0, 7, 4097 * 28, 0},
      {"handle outside the table", 0xB0, 11, kBlocks * 28, 0xF1000000u + kBlocks},
  };
  for (const Case &c : cases) {
    // Only the table size changes between cases. In the last one, index 4 is the first past a
    // table of four blocks.
    wr32(PSX_EVCB_TABLE_SIZE, c.table_size);
    ctx.gpr[9] = c.fn;
    ctx.gpr[4] = c.a0;
    EXPECT_EQ(g_psx_bios_hle_hook(&ctx, c.vector), 0) << c.what;
  }
  // The shell skip stays on, which keeps the hook installed, so it can still be called and must
  // decline function 8 itself.
  psx_bios_hle_configure(0, 1);
  wr32(PSX_EVCB_TABLE_SIZE, kBlocks * 28);
  ctx.gpr[9] = 8;
  EXPECT_EQ(g_psx_bios_hle_hook(&ctx, 0xB0), 0) << "call emulation off";
}

TEST_F(BiosHle, ShellIsSkippedOnceAndRepeatedCallsMakeOneRingEntry) {
  ctx.gpr[2] = 7;
  EXPECT_EQ(g_psx_bios_hle_hook(&ctx, kShellEntry), 1);
  EXPECT_EQ(ctx.gpr[2], 0u);
  EXPECT_EQ(g_psx_bios_hle_hook(&ctx, kShellEntry), 0) << "skipped at most once";
  // The sequence number is that of the next entry, so the newest entry is one below it. The
  // declined second shell call has not added one after it.
  const u64 seq0 = psx_hle_ring_seq();
  const PsxHleRingEntry *shell = psx_hle_ring_entry(seq0 - 1);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->route, PSX_HLE_ROUTE_SHELL_SKIPPED);

  // Block 0 is enabled but never delivered, so every test call returns 0 and leaves the state
  // alone. Fifty identical calls therefore fold into one entry with a repeat count.
  wr32(kTable + 4, 0x2000);
  for (int i = 0; i < 50; ++i) call(11, 0xF1000000u);
  EXPECT_EQ(psx_hle_ring_seq(), seq0 + 1);
  const PsxHleRingEntry *e = psx_hle_ring_entry(seq0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->repeat, 50u);
  EXPECT_EQ(e->function, 11u);
  EXPECT_EQ(e->route, PSX_HLE_ROUTE_EMULATED);
  EXPECT_GT(e->last_cycle, e->first_cycle);
  EXPECT_EQ(psx_hle_ring_entry(seq0 + 1), nullptr);

  // With both features off the hook pointer becomes null, so callers must check it before calling.
  psx_bios_hle_configure(0, 0);
  EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
  EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
}

}  // namespace
