/*
 * Drives interrupt delivery from a raised vblank line to the return from a fake guest handler. A
 * test sets the status register and the handler's behaviour, then calls an interrupt check; the
 * dispatch hook runs guest_handler, which records what the guest would see and leaves in the
 * chosen way. The tests then compare those records, the restored registers and the gate and
 * cool-down state. The recorded values are globals shared through the hook, so the fixture sets
 * the handler kind, EPC and k0 records afresh for each test.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/threads.h"
#include "core/traps.h"
#include "debug/exec_hooks.h"
#include "sched_test_support.h"

using namespace exec_test;

namespace {
constexpr u32 kHandler = 0x80012340u;
constexpr u32 kResumePc = 0x80010000u;

// What the fake guest handler does when it runs.
enum class Handler { AckAll, AckNothing, JumpToEpcSentinel, Rfe };
Handler g_handler_kind = Handler::AckAll;
u32 g_epc_seen = 0;
u32 g_k0_seen = 0;
int g_in_exception_seen = 0;

void guest_handler(PsxCpuContext *ctx, u32 pc) {
  g_epc_seen = ctx->cop0[PSX_COP0_EPC];
  g_k0_seen = ctx->gpr[26];
  g_in_exception_seen = psx_get_in_exception();
  // The tests set v0 to 7 before delivery, so a 7 afterwards proves a restore and 0x1234 proves
  // that the handler's value was sampled.
  ctx->gpr[2] = 0x1234;  // the handler clobbers v0
  switch (g_handler_kind) {
    case Handler::AckAll:
      i_stat = 0;
      break;
    case Handler::AckNothing:
      break;
    case Handler::JumpToEpcSentinel:
      i_stat = 0;
      // This call must not come back: a dispatch to the sentinel address in EPC unwinds out of the
      // handler, so the failure below is reached only if it returns.
      psx_unknown_dispatch(ctx, ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_EPC] & 0x1FFFFFFFu);
      ADD_FAILURE() << "the sentinel dispatch must leave the handler";
      break;
    case Handler::Rfe:
      i_stat = 0;
      // The escape is marked and pc set to the resume address before the check, which is the call
      // that has to leave the handler.
      psx_rfe_mark_escape();
      ctx->pc = g_epc_seen;
      psx_rfe_escape_check(ctx);
      ADD_FAILURE() << "the RFE escape must leave the handler";
      break;
  }
  (void)pc;
}

class ExcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine(&ctx);
    g_on_dispatch = guest_handler;
    g_handler_kind = Handler::AckAll;
    g_epc_seen = g_k0_seen = 0;
    // RAM vector: lui k0, 0x8001; addiu k0, k0, 0x2340; (jr k0)
    wr32(0x80000080u, 0x3C1A8001u);
    // The two instructions build 0x80010000 + 0x2340 = 0x80012340, which is kHandler.
    wr32(0x80000084u, 0x275A2340u);
    // 0x401 is the current interrupt enable (bit 0) plus the mask bit for the hardware interrupt
    // line (bit 10). Delivery needs both, and the tests below clear one at a time.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_devices_service_to_now();
  }
  void TearDown() override { deactivate_backend(); }

  void raise_vblank_line() {
    i_mask = 1;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
  }
  PsxCpuContext ctx;
};

// Counts gate events with the given detail from from_seq up to the ring's present end. Sequence
// numbers for which the ring returns no entry are skipped, so the count covers only entries that
// can still be read.
u64 count_gate_entries(u64 from_seq, u8 detail) {
  u64 n = 0;
  for (u64 s = from_seq; s < event_ring_seq_get(); ++s) {
    const EventRingEntry *e = event_ring_entry(s);
    if (e && e->kind == EVR_IRQ_GATE && e->detail == detail) ++n;
  }
  return n;
}
}  // namespace

TEST_F(ExcTest, DeliversWhenStatusRegisterAllows) {
  raise_vblank_line();
  ctx.gpr[2] = 7;
  psx_check_interrupts_at(&ctx, kResumePc);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_dispatched[0], kHandler) << "the address built by the RAM vector's first two instructions";
  EXPECT_EQ(g_k0_seen, kHandler);
  EXPECT_EQ(g_epc_seen, kResumePc);
  EXPECT_EQ(g_in_exception_seen, 1);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u) << "the interrupt stack is popped when the handler did not RFE";
  EXPECT_EQ(psx_irq_last_gate_code(), PSX_IRQ_GATE_DELIVERED);
  // The sequence number is that of the next entry, so the newest is one behind it; the mask wraps
  // it into the ring, which works only while the ring size is a power of two.
  const PsxIrqCtxEntry &e = g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)];
  EXPECT_EQ(e.epc, kResumePc);
  EXPECT_EQ(e.vblank_pending, 1u);
  EXPECT_EQ(e.v0_exit, 0x1234u);
  EXPECT_EQ(e.v0_saved, 7u);
}

TEST_F(ExcTest, MaskedBySrTakesTheFastExit) {
  raise_vblank_line();
  // Bit 0 stays set but bit 10 is clear, so the pending vblank is masked by the line's mask bit
  // alone.
  ctx.cop0[PSX_COP0_SR] = 0x001;
  u64 fast_sr_before = 0, fast_sr_after = 0;
  // The counter runs on across checks, so only the difference between the two readings says which
  // exit this check took.
  psx_interrupt_check_path_diag(nullptr, &fast_sr_before, nullptr, nullptr, nullptr, nullptr);
  psx_check_interrupts_at(&ctx, kResumePc);
  psx_interrupt_check_path_diag(nullptr, &fast_sr_after, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(g_dispatch_count, 0);
  EXPECT_EQ(fast_sr_after, fast_sr_before + 1);
}

TEST_F(ExcTest, BevDispatchesTheRomVectorAndWritesNoRegister) {
  raise_vblank_line();
  // This is 0x401 plus bit 22 (BEV), which moves the exception vector to ROM. The marker put in k0
  // next shows that the RAM vector's two instructions were not carried out on this path.
  ctx.cop0[PSX_COP0_SR] = 0x00400401u;
  ctx.gpr[26] = 0xAAAA5555u;
  psx_check_interrupts_at(&ctx, kResumePc);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_dispatched[0], 0xBFC00180u);
  EXPECT_EQ(g_k0_seen, 0xAAAA5555u);
}

TEST_F(ExcTest, NoResumePcGivesTheSentinelAndItsEscapeEndsTheHandler) {
  raise_vblank_line();
  // A non-zero word is planted first, so that the later read of 0 proves delivery cleared the
  // sentinel location.
  wr32(PSX_EXC_SENTINEL_PC, 0xDEADBEEFu);
  g_handler_kind = Handler::JumpToEpcSentinel;
  ctx.gpr[2] = 7;
  psx_check_interrupts(&ctx);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(g_epc_seen, PSX_EXC_SENTINEL_PC);
  EXPECT_EQ(rd32(PSX_EXC_SENTINEL_PC), 0u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(psx_exception_nesting_depth(), 0);
  EXPECT_EQ(ctx.gpr[2], 7u) << "registers of the interrupted code are put back";
}

TEST_F(ExcTest, RfeEscapeLeavesTheHandler) {
  raise_vblank_line();
  g_handler_kind = Handler::Rfe;
  psx_check_interrupts_at(&ctx, kResumePc);
  ASSERT_EQ(g_dispatch_count, 1);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(psx_exception_escape_reason(), 0u);
}

TEST_F(ExcTest, UnacknowledgedHandlerStartsCooldownWithOneGateEntry) {
  raise_vblank_line();
  g_handler_kind = Handler::AckNothing;
  psx_check_interrupts_at(&ctx, kResumePc);
  ASSERT_EQ(g_dispatch_count, 1);
  const u64 now = psx_cycle_count;
  EXPECT_EQ(psx_irq_cooldown_end(), now + 8192);
  const u64 seq = event_ring_seq_get();
  // The 20 checks span 200 charged cycles, well inside the 8192 of the cool-down. All are refused,
  // yet the ring may gain just one entry, so polling does not flood it.
  for (int i = 0; i < 20; ++i) {
    psx_cyc_charge(10);
    psx_check_interrupts_at(&ctx, kResumePc);
  }
  EXPECT_EQ(g_dispatch_count, 1) << "nothing is delivered during the cool-down";
  EXPECT_EQ(count_gate_entries(seq, 2), 1u);
  EXPECT_EQ(psx_irq_last_gate_code(), PSX_IRQ_GATE_COOLDOWN);
  // A full cool-down on top of the loop's cycles puts the clock past the end. The line was never
  // acknowledged, so the second delivery needs no new raise.
  psx_advance_cycles_slow(8192);
  psx_check_interrupts_at(&ctx, kResumePc);
  EXPECT_EQ(g_dispatch_count, 2) << "delivered again once the cool-down has passed";
}

TEST_F(ExcTest, AcknowledgedHandlerGetsOnlyTheShortCooldown) {
  raise_vblank_line();
  psx_check_interrupts_at(&ctx, kResumePc);
  // Clearing i_stat in the handler is what separates this 128-cycle wait from the 8192 of the
  // unacknowledged case.
  EXPECT_EQ(psx_irq_cooldown_end(), psx_cycle_count + 128);
}

TEST_F(ExcTest, DeliveryNeededFollowsTheGates) {
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
  raise_vblank_line();
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
  // Now the line's mask bit is set and the global enable in bit 0 is clear, the reverse of the
  // fast-exit test.
  ctx.cop0[PSX_COP0_SR] = 0x400;
  EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
}

TEST_F(ExcTest, VblankIsHeldBackWhileTheHandlerRuns) {
  // The handler runs long enough to cross a frame boundary: the vblank waits for it to return.
  raise_vblank_line();
  g_on_dispatch = [](PsxCpuContext *, u32) {
    i_stat = 0;
    psx_advance_cycles_slow(PSX_FRAME_CYCLES_NTSC + 10);
  };
  const u64 before = g_vblank_raise_count;
  psx_check_interrupts_at(&ctx, kResumePc);
  EXPECT_EQ(g_vblank_raise_count, before);
  // Zero cycles left means the vblank is already due, not lost: the next single cycle outside the
  // handler raises it.
  EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
  psx_advance_cycles_slow(1);
  EXPECT_EQ(g_vblank_raise_count, before + 1);
}
