// The interpreter's debug probes and its re-check of software interrupts after a status write:
// the call-return ring, the instruction-freeze counter and the lockstep suppression count.
#include "core/bios_backend.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "guest/quiet_devices.h"
#include "interp_fixture.h"
#include "mips_asm.h"
#include "overlay/standin.h"

using namespace mips;

namespace {

constexpr u32 CODE = 0x800B0000u;      // above the overlay floor: always interpreted
// No code is placed here: it is the stop address handed to dirty_ram_dispatch, so a run that ends
// normally leaves ctx.pc equal to it.
constexpr u32 RETURN = 0x800B0F00u;
constexpr u32 CALLEE = 0x800B0800u;    // interpreted callee
constexpr u32 TEXT_FN = 0x80040000u;   // game text: run by the stand-in backend
constexpr u32 DATA = 0x80100000u;
// In the first 64 KiB, where loads have a delay slot, so handlers placed here need a nop between a
// load or MFC0 and the first use of its result.
constexpr u32 HANDLER = 0x80000200u;

constexpr u32 slti(u32 rt, u32 rs, int imm) { return i_type(10, rs, rt, static_cast<u32>(imm)); }

class InterpProbes : public StandinInterpFixture {
 protected:
  // The probe state is global and outlives a test. Resetting the sequence number lets tests assert
  // absolute counts such as 1 or 100; the ring's contents are not cleared, so a slot means
  // something only after a call has been recorded in it.
  void SetUp() override {
    StandinInterpFixture::SetUp();
    g_psx_call_bail = 0;
    g_precise_mode = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
  }
  // Closes the window and leaves precise mode here rather than in the test bodies, because a
  // failed ASSERT returns from a test early and would otherwise leave the probe armed for the next
  // one.
  void TearDown() override {
    g_callret_lo = g_callret_hi = 0;
    g_precise_mode = 0;
    StandinInterpFixture::TearDown();
  }
  // A vector at 0x80000080 that jumps to HANDLER.
  static void install_vector() {
    // ADDIU sign-extends its immediate, so this LUI/ADDIU pair works only while the low half of
    // HANDLER is below 0x8000 (it is 0x0200). Only r26 is overwritten, and the nop fills the delay
    // slot of the JR.
    put_words(0x80000080u, {lui(26, HANDLER >> 16), addiu(26, 26, HANDLER & 0xFFFF), jr(26), nop()});
  }
  // The sequence number counts the calls begun, so the latest entry is at seq - 1, masked to the
  // ring: after 100 calls that is 99 & 63 = slot 35. The mask relies on a power-of-two ring size,
  // and at least one call must have been recorded.
  const CallretEntry &newest() const { return g_callret_ring[(g_callret_seq - 1) & (CALLRET_RING_SIZE - 1)]; }
};

// --- Call-return probe ------------------------------------------------------------------------

TEST_F(InterpProbes, WatchedRegisterCallToTranslatedCodeRecordsBothEnds) {
  // The callee changes r2 and r16 so the exit snapshot can be told from the entry one: s0 must
  // read 0x1600 before the call and 5 after it.
  put_words(TEXT_FN, {addiu(2, 0, 77), addiu(16, 0, 5), jr(31), nop()});
  // 0: lui, 4: ori, 8: jalr (the call site), 12: delay slot
  put_words(CODE, {lui(8, TEXT_FN >> 16), ori(8, 8, TEXT_FN & 0xFFFF), jalr(31, 8), nop(), addiu(3, 2, 1),
                   j(RETURN), nop()});
  ctx.gpr[29] = 0x801FFF00u;
  ctx.gpr[16] = 0x1600;
  ctx.gpr[19] = 0x1900;
  // The window is tested against the address of the call instruction, here the JALR at CODE + 8,
  // not against the call's target.
  g_callret_lo = CODE;
  g_callret_hi = CODE + 0x100;
  ASSERT_EQ(callret_armed(), 1);
  // Read before the dispatch, so it is only a lower bound for the entry's time stamp: the LUI and
  // ORI run before the call.
  const u64 cycle_before = psx_cycle_count;

  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE, RETURN), 1);
  EXPECT_EQ(ctx.pc, RETURN);
  EXPECT_EQ(ctx.gpr[3], 78u) << "the run continued after the call";
  ASSERT_EQ(g_callret_seq, 1u);
  const CallretEntry &e = newest();
  EXPECT_EQ(e.pc, CODE + 8);
  EXPECT_EQ(e.tgt, TEXT_FN);
  EXPECT_GE(e.cyc, cycle_before);
  EXPECT_EQ(e.sp_b, 0x801FFF00u);
  EXPECT_EQ(e.ra_b, CODE + 16) << "the link is written before the hand-off";
  EXPECT_EQ(e.s0_b, 0x1600u);
  EXPECT_EQ(e.s3_b, 0x1900u);
  EXPECT_EQ(e.path, static_cast<u32>(CALLRET_NONLOCAL_RETURNED));
  EXPECT_EQ(e.pc_a, 0u) << "a clean return continues from the next-PC slot";
  EXPECT_EQ(e.v0_a, 77u);
  EXPECT_EQ(e.s0_a, 5u);
  EXPECT_EQ(e.sp_a, 0x801FFF00u);
  EXPECT_EQ(e.bail, 0u);
}

// The two JALRs sit exactly on lo and hi, so a single recorded entry shows that lo is inclusive
// and hi exclusive. The callee leaves r8 alone, so both of them jump to the same target and differ
// only in their own address.
TEST_F(InterpProbes, OnlyRegisterCallsInsideTheWindowAreRecorded) {
  put_words(CALLEE, {addiu(2, 0, 1), jr(31), nop()});
  put_words(CODE + 0x100, {lui(8, CALLEE >> 16), ori(8, 8, CALLEE & 0xFFFF),
                           jalr(31, 8), nop(),       // +0x108: inside the window
                           jal(CALLEE), nop(),       // +0x110: inside, but not a register call
                           jalr(31, 8), nop(),       // +0x118: at hi, outside
                           j(RETURN), nop()});
  g_callret_lo = CODE + 0x108;
  g_callret_hi = CODE + 0x118;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x100, RETURN), 1);
  EXPECT_EQ(ctx.pc, RETURN);
  ASSERT_EQ(g_callret_seq, 1u);
  EXPECT_EQ(newest().pc, CODE + 0x108);
  EXPECT_EQ(newest().tgt, CALLEE);
  EXPECT_EQ(newest().path, static_cast<u32>(CALLRET_INTERPRETED)) << "a dirty callee is interpreted inline";
}

TEST_F(InterpProbes, EmptyOrInvertedWindowRecordsNothing) {
  put_words(CALLEE, {jr(31), nop()});
  put_words(CODE + 0x200, {lui(8, CALLEE >> 16), ori(8, 8, CALLEE & 0xFFFF), jalr(31, 8), nop(), j(RETURN), nop()});
  const struct {
    u32 lo, hi;
  } windows[] = {{0, 0}, {CODE + 0x208, CODE + 0x208}, {CODE + 0x210, CODE + 0x200}};
  // The equal pair starts at the JALR itself, so an inclusive upper bound would record it, and the
  // inverted pair has the JALR between its two ends. The sequence number is not reset between
  // passes; it has to stay 0 through all of them.
  for (const auto &w : windows) {
    g_callret_lo = w.lo;
    g_callret_hi = w.hi;
    EXPECT_EQ(callret_armed(), 0);
    EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x200, RETURN), 1);
    EXPECT_EQ(g_callret_seq, 0u) << std::hex << w.lo << ".." << w.hi;
  }
}

TEST_F(InterpProbes, HandOffPathsAreNamedByTheirExitCode) {
  put_words(CALLEE, {jr(31), nop()});
  put_words(TEXT_FN, {jr(31), nop()});
  const u32 site = CODE + 0x300;
  g_callret_lo = site;
  g_callret_hi = site + 4;
  const struct {
    const char *name;
    u32 target;
    // 1 is a JALR that links into r31, 2 one that links into another register. With 2 the call is
    // interpreted even though the target is game text.
    int is_jalr;
    int precise;
    u32 path;
    // 1 goes with the paths that leave the callee to the interpreter. 0 means the callee has
    // already run and returned, and only then is the next-PC slot checked.
    int result;
  } cases[] = {
      {"interpreted callee", CALLEE, 1, 0, CALLRET_INTERPRETED, 1},
      {"link into another register", TEXT_FN, 2, 0, CALLRET_INTERPRETED, 1},
      {"precise slice", TEXT_FN, 1, 1, CALLRET_INTERPRETED_PRECISE, 1},
      {"translated callee", TEXT_FN, 1, 0, CALLRET_NONLOCAL_RETURNED, 0},
  };
  for (const auto &c : cases) {
    g_precise_mode = c.precise;
    // The hand-off is called directly, without executing a JALR, so the test supplies the link
    // itself. The translated callee returns through r31, which is why next must come out as site +
    // 8.
    ctx.gpr[31] = site + 8;
    u32 next = 0;
    const u64 seq = g_callret_seq;
    EXPECT_EQ(interp_call_handoff(&ctx, site, c.target, c.is_jalr, &next), c.result) << c.name;
    g_precise_mode = 0;
    // The entries of all cases accumulate in one ring, so each pass compares with the number it
    // started from.
    ASSERT_EQ(g_callret_seq, seq + 1) << c.name;
    EXPECT_EQ(newest().path, c.path) << c.name;
    EXPECT_EQ(newest().tgt, c.target) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(next, site + 8) << c.name;
    }
  }
}

TEST_F(InterpProbes, RingKeepsTheNewest64InCallOrder) {
  put_words(CALLEE, {jr(31), nop()});
  const u32 site = CODE + 0x400;
  g_callret_lo = site;
  g_callret_hi = site + 4;
  for (u32 i = 0; i < 100; ++i) {
    u32 next = 0;
    // Tags each call through the s0 value that is captured on entry, so a slot can be traced back
    // to the call that filled it.
    ctx.gpr[16] = i;
    interp_call_handoff(&ctx, site, CALLEE, 1, &next);
  }
  EXPECT_EQ(g_callret_seq, 100u);
  // Calls 36 to 99 survive. Call 99 lies in slot 99 & 63 = 35, where it replaced call 35, and the
  // oldest survivor, call 36, is still in slot 36.
  for (u32 i = 100 - CALLRET_RING_SIZE; i < 100; ++i) {
    const CallretEntry &e = g_callret_ring[i & (CALLRET_RING_SIZE - 1)];
    EXPECT_EQ(e.s0_b, i) << "slot of call " << i;
    EXPECT_EQ(e.pc, site);
  }
}

TEST_F(InterpProbes, EntryOverwrittenDuringTheCallIsNotCompletedOverTheNewerOne) {
  CallretStart outer;
  g_callret_lo = CODE;
  g_callret_hi = CODE + 0x1000;
  ctx.gpr[16] = 0xAAAA;
  // Begun but not ended until the loop is over, like a call that makes other recorded calls before
  // it returns. It takes sequence number 0 and therefore slot 0.
  callret_begin(&outer, &ctx, CODE, CALLEE);
  // 64 calls inside this one wrap the ring over its slot.
  for (u32 i = 0; i < CALLRET_RING_SIZE; ++i) {
    CallretStart inner;
    ctx.gpr[16] = i;
    callret_begin(&inner, &ctx, CODE + 4, CALLEE);
    callret_end(&inner, &ctx, CALLRET_INTERPRETED);
  }
  // The inner calls have numbers 1 to 64, and 64 & 63 = 0, so the last of them (s0 = 63) now owns
  // the outer call's slot. Ending the outer call must notice this and leave the entry alone;
  // otherwise the path would change to CALLRET_NONLOCAL_RETURNED.
  callret_end(&outer, &ctx, CALLRET_NONLOCAL_RETURNED);
  const CallretEntry &slot = g_callret_ring[outer.seq & (CALLRET_RING_SIZE - 1)];
  EXPECT_EQ(slot.pc, CODE + 4);
  EXPECT_EQ(slot.path, static_cast<u32>(CALLRET_INTERPRETED));
  EXPECT_EQ(slot.s0_b, CALLRET_RING_SIZE - 1);
}

// --- Instruction freeze -------------------------------------------------------------------------

TEST(InterpInsnFreeze, FreezesAtTheNthDispatchOfTheAddress) {
  constexpr u32 ADDR = 0x000B1000u;
  const struct {
    const char *name;
    u32 freeze_addr;
    u32 nth;
    u32 dispatched;  // address dispatched five times
    u32 count;
    // The flag latches: with nth = 3 it goes up when the count reaches 3 and stays up while the
    // count runs on to 5. With nth = 0 dispatches are still counted but never match, and with
    // freeze address 0 even a dispatch of address 0 is not counted.
    int frozen_after[5];
  } cases[] = {
      {"third dispatch", ADDR, 3, ADDR, 5, {0, 0, 1, 1, 1}},
      {"first dispatch", ADDR, 1, ADDR, 5, {1, 1, 1, 1, 1}},
      {"nth 0 never freezes", ADDR, 0, ADDR, 5, {0, 0, 0, 0, 0}},
      {"other address", ADDR, 1, ADDR + 4, 0, {0, 0, 0, 0, 0}},
      {"switched off", 0, 1, 0, 0, {0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    g_insn_freeze_addr = c.freeze_addr;
    g_insn_freeze_nth = c.nth;
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    for (int i = 0; i < 5; ++i) {
      insn_freeze_note_dispatch(c.dispatched);
      EXPECT_EQ(g_insn_log_frozen, c.frozen_after[i]) << c.name << " after dispatch " << i + 1;
    }
    EXPECT_EQ(g_insn_freeze_count, c.count) << c.name;
  }
  // This test has no fixture to restore the globals, and it uses EXPECT throughout so that a
  // failure still reaches these lines.
  g_insn_freeze_addr = 0;
  g_insn_freeze_nth = 0;
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
}

TEST(InterpLsSuppress, NestsAndNeverGoesBelowZero) {
  // Whatever depth was in effect outside the test is put back at the end. The third
  // ls_suppress_end has no matching begin and must leave the count at 0, since a negative count
  // would swallow the next begin.
  const int saved = g_ls_suppress_record;
  g_ls_suppress_record = 0;
  ls_suppress_begin();
  ls_suppress_begin();
  EXPECT_EQ(g_ls_suppress_record, 2);
  ls_suppress_end();
  ls_suppress_end();
  ls_suppress_end();
  EXPECT_EQ(g_ls_suppress_record, 0);
  g_ls_suppress_record = saved;
}

// --- Software interrupt re-check after a status write ----------------------------------------

TEST_F(InterpProbes, AcknowledgedSoftwareInterruptIsTakenOnce) {
  install_vector();
  // Counts its entries, acknowledges, returns to EPC.
  put_words(HANDLER, {lui(8, DATA >> 16), lw(9, 0, 8), nop(), addiu(9, 9, 1), sw(9, 0, 8), mtc0(0, 13),
                      mfc0(26, 14), nop(), jr(26), rfe()});
  put_words(CODE + 0x500, {mtc0(4, 13), addiu(5, 0, 1), j(RETURN), nop()});
  ctx.gpr[4] = 0x100;
  // Bit 0 enables interrupts and bit 8 unmasks software interrupt 0, the same bit that r4 = 0x100
  // sets in Cause. The MTC0 therefore makes the interrupt deliverable at once.
  ctx.cop0[PSX_COP0_SR] = 0x101;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x500, RETURN), 1);
  // SetUp zeroes guest RAM, so the word counts handler entries from 0. A second delivery after the
  // acknowledgement would make it 2.
  EXPECT_EQ(ram_word(DATA), 1u) << "handler entries";
  EXPECT_EQ(ctx.gpr[5], 1u);
  EXPECT_EQ(ctx.pc, RETURN);
}

TEST_F(InterpProbes, UnacknowledgedRequestDoesNotDerailTheRun) {
  install_vector();
  // Never acknowledges; DATA + 4 records whether the instruction after the MTC0 had run on entry.
  // The request stays pending, so the dispatcher's re-check after the MTC0 sees it again (the core
  // holds off a second delivery right after a return).
  put_words(HANDLER, {lui(8, DATA >> 16), lw(9, 0, 8), nop(), addiu(9, 9, 1), sw(9, 0, 8), sw(5, 4, 8),
                      mfc0(26, 14), nop(), jr(26), rfe()});
  put_words(CODE + 0x600, {mtc0(4, 13), addiu(5, 0, 1), j(RETURN), nop()});
  ctx.gpr[4] = 0x100;
  ctx.gpr[5] = 0;
  ctx.cop0[PSX_COP0_SR] = 0x101;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x600, RETURN), 1);
  // Only a lower bound, because the request is never withdrawn and may be delivered again; what
  // matters is that the run still reaches RETURN.
  EXPECT_GE(ram_word(DATA), 1u) << "handler entries";
  EXPECT_EQ(ram_word(DATA + 4), 0u) << "the first entry came before the next instruction";
  EXPECT_EQ(ctx.gpr[5], 1u) << "the run resumed after the MTC0";
  EXPECT_EQ(ctx.pc, RETURN);
  // 0x300 covers the two software interrupt bits: request 0 is still pending after the run, so the
  // handler did leave it set.
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x300u, 0x100u);
}

TEST_F(InterpProbes, HandlerThatResumesElsewhereIsNotUndoneByTheRecheck) {
  constexpr u32 ELSEWHERE = CODE + 0x780;
  install_vector();
  // Resumes at ELSEWHERE instead of EPC and leaves the request pending, so the dispatcher's
  // re-check still sees it.
  put_words(HANDLER, {lui(26, ELSEWHERE >> 16), ori(26, 26, ELSEWHERE & 0xFFFF), jr(26), rfe()});
  put_words(CODE + 0x700, {mtc0(4, 13), addiu(5, 0, 1), j(RETURN), nop()});
  put_words(ELSEWHERE, {addiu(7, 0, 1), j(RETURN), nop()});
  ctx.gpr[4] = 0x100;
  ctx.cop0[PSX_COP0_SR] = 0x101;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x700, RETURN), 1);
  // r5 and r7 tell the two continuations apart: a re-check that put the PC back behind the MTC0
  // would set r5 to 1.
  EXPECT_EQ(ctx.gpr[5], 0u) << "the instruction after the MTC0 was skipped";
  EXPECT_EQ(ctx.gpr[7], 1u);
  EXPECT_EQ(ctx.pc, RETURN);
}

}  // namespace
