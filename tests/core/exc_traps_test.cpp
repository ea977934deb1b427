/*
 * Covers the ways guest code leaves its normal flow: syscalls, jumps to addresses with no known
 * code, and a thread switch requested inside an interrupt handler. Each test writes instruction
 * words or thread tables into guest RAM, makes one call into the trap or interrupt code, and reads
 * the result from the context and the dispatch log.
 */
#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/threads.h"
#include "core/traps.h"
#include "core/overlay_state.h"
#include "sched_test_support.h"

using namespace exec_test;

namespace {
class TrapTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_machine(&ctx); }
  void TearDown() override { deactivate_backend(); }
  PsxCpuContext ctx;
};
}  // namespace

TEST_F(TrapTest, CriticalSectionsAnswerInPlace) {
  ctx.cop0[PSX_COP0_SR] = 0x401;
  // The request number travels in a0: 1 clears the enable bit (0x401 to 0x400) and returns 1 in
  // v0, while 2 sets the bit again. Both return 0 from psx_syscall with nothing dispatched.
  ctx.gpr[4] = 1;
  ctx.pc = 0x80010000u;
  EXPECT_EQ(psx_syscall(&ctx), 0);
  EXPECT_EQ(ctx.gpr[2], 1u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
  EXPECT_EQ(ctx.pc, 0u);
  ctx.gpr[4] = 2;
  EXPECT_EQ(psx_syscall(&ctx), 0);
  EXPECT_EQ(ctx.gpr[2], 0u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(TrapTest, OtherSyscallsDispatchTheExceptionVector) {
  wr32(0x80000080u, 0x3C1A8001u);
  ctx.cop0[PSX_COP0_SR] = 0x401;
  ctx.gpr[4] = 0;
  ctx.pc = 0x80010004u;
  EXPECT_EQ(psx_syscall(&ctx), 1);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_dispatched[0], 0x80000080u);
  // Bits 2 to 6 of Cause hold the exception code, and 8 is a syscall.
  EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31u, 8u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80010004u);
  // The low six bits are three enable/mode pairs; pushing shifts them left by two, so 000001
  // becomes 000100 and interrupts are off in the handler.
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0x4u) << "interrupt stack pushed";
}

TEST_F(TrapTest, UnknownTargetsRunTheirJumpStubs) {
  struct Case {
    const char *what;
    u32 words[3];
    u32 expect_pc;
  } cases[] = {
      {"j 0x80020000", {(2u << 26) | (0x80020000u >> 2 & 0x03FFFFFFu), 0, 0}, 0x80020000u},
      {"bios call stub", {0x240A00B0u /* addiu t2, r0, 0xB0 */, 0x01400008u /* jr t2 */, 0x2409003Du}, 0xB0u},
      {"lui/addiu/jr", {0x3C088003u, 0x25081234u, 0x01000008u}, 0x80031234u},
  };
  // The third word is the jump's delay slot in the BIOS stub, but the jump itself in the
  // lui/addiu/jr case, where 0x80030000 + 0x1234 gives 0x80031234.
  for (const Case &c : cases) {
    for (int i = 0; i < 3; ++i) wr32(0x80040000u + 4 * i, c.words[i]);
    ctx.gpr[9] = 0;
    psx_unknown_dispatch(&ctx, 0x80040000u, 0x40000u);
    EXPECT_EQ(ctx.pc, c.expect_pc) << c.what;
  }
  // The last case does not touch t1, which was cleared before it. The BIOS stub therefore runs
  // once more on its own to show its delay slot's effect.
  EXPECT_EQ(ctx.gpr[9], 0u);
  wr32(0x80040000u, 0x240A00B0u);
  wr32(0x80040004u, 0x01400008u);
  wr32(0x80040008u, 0x2409003Du);
  psx_unknown_dispatch(&ctx, 0x80040000u, 0x40000u);
  EXPECT_EQ(ctx.gpr[9], 0x3Du) << "the function number of the delay slot lands in t1";
}

// Address 0 holds no code anyone calls: a jump there is a null function pointer, fatal with the
// caller named, not a quiet return.
TEST_F(TrapTest, DispatchToAddressZeroIsANullCall) {
  ctx.gpr[31] = 0x80012344u;
  EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0, 0), testing::ExitedWithCode(1),
              "FAIL-FAST unknown dispatch: addr=0x00000000 phys=0x00000000 ra=0x80012344");
}

// A handler that switches the current thread while the interrupted code is below a call unit.
namespace {
constexpr u32 kFrom = 0x80001000u;
constexpr u32 kTo = kFrom + PSX_TCB_SIZE;
void switching_handler(PsxCpuContext *ctx, u32) {
  i_stat = 0;
  psx_sched_set_current_tcb(ctx, kTo);
}
}  // namespace

TEST_F(TrapTest, DeferredSwitchIsDroppedWhenItsThreadIsNoLongerCurrent) {
  // Current-thread lookup takes two steps: the fixed cell holds 0x80000200, and the word there
  // holds the address of the current TCB.
  wr32(PSX_CURRENT_THREAD_CELL_PTR, 0x80000200u);
  wr32(0x80000200u, kFrom);
  wr32(PSX_TCB_ARRAY_BASE, kFrom);
  wr32(PSX_TCB_ARRAY_SIZE, 4 * PSX_TCB_SIZE);
  wr32(kFrom, PSX_TCB_STATUS_USED);
  wr32(kTo, PSX_TCB_STATUS_USED);
  wr32(0x80000080u, 0x3C1A8001u);
  ctx.cop0[PSX_COP0_SR] = 0x401;
  g_on_dispatch = switching_handler;
  // A non-zero depth stands for host call frames still open under the interrupted code, so the
  // handler's switch to kTo is recorded as pending instead of made at once.
  g_call_unit_depth = 1;
  i_mask = 1;
  psx_irq_raise(PSX_IRQ_VBLANK, 0);
  psx_check_interrupts_at(&ctx, 0x80010000u);
  g_call_unit_depth = 0;
  ASSERT_EQ(psx_defer_switch_pending(), 1);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), kFrom) << "the interrupted thread stays current until the switch";
  EXPECT_EQ(ctx.pc, 0x80010000u);
  // A pending switch also keeps the scheduler from reporting itself ready for a snapshot.
  EXPECT_EQ(interrupts_scheduler_disk_snapshot_ready(), 0);

  // The current thread becomes a third TCB, neither kFrom nor kTo. The pending switch belongs to
  // kFrom, so carrying it out now would take the processor from an unrelated thread.
  wr32(0x80000200u, kFrom + 2 * PSX_TCB_SIZE);
  psx_check_interrupts_at(&ctx, 0x80010020u);
  EXPECT_EQ(psx_defer_switch_pending(), 0);
  EXPECT_EQ(psx_sched_current_tcb(&ctx), kFrom + 2 * PSX_TCB_SIZE) << "dropped, not carried out";
}
