// The interpreter's dispatch of RAM code without a translated form: run ends, refusals, the
// instruction guard, the sentinel, calls out to the backend and software interrupts.
#include <string>

#include "core/bios_backend.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "guest/quiet_devices.h"
#include "interp_fixture.h"
#include "mips_asm.h"
#include "overlay/standin.h"

using namespace mips;

namespace {

constexpr u32 CODE = 0x800A0000u;   // above the overlay floor: always interpreted
// The short snippets at CODE must end before this address; longer scenarios start at CODE + 0x200
// and beyond, so they never overlap the continuation.
constexpr u32 RETURN = 0x800A0100u;
constexpr u32 TEXT_FN = 0x80040000u;  // game text: has a "translated" form (the stand-in)
constexpr u32 DATA = 0x80100000u;

using InterpDispatch = StandinInterpFixture;

TEST_F(InterpDispatch, JumpToTheContinuationEndsTheRun) {
  put_words(CODE, {addiu(4, 0, 5), j(RETURN), nop()});
  put_words(RETURN, {addiu(4, 0, 9)});
  // The counters are global, so the tests compare them with a value read just before the dispatch.
  const u64 blocks = g_dirty_ram_blocks_run;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE, RETURN), 1);
  EXPECT_EQ(ctx.pc, RETURN);
  EXPECT_EQ(ctx.gpr[4], 5u) << "nothing at the continuation ran";
  EXPECT_EQ(g_dirty_ram_blocks_run, blocks + 1);
  EXPECT_EQ(g_dirty_interp_chain_target, RETURN);
}

// The word is SPECIAL with function 1, which the decoder refuses. Returning 0 tells the caller
// that nothing ran.
TEST_F(InterpDispatch, RefusedFirstInstructionRunsNothingButCountsTheEntry) {
  const u32 target = CODE + 0x40;
  put_words(target, {r_type(1, 2, 3, 0, 1)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, target, 0), 0);
  u64 dispatches = 0;
  // Entries are keyed by physical address: 0x800A0040 is looked up as 0x000A0040. If no entry
  // matches, dispatches stays 0 and the check below fails.
  for (const auto &e : g_dirty_ram_pc_table)
    if (e.pc == (target & 0x1FFFFFFFu)) dispatches = e.dispatches;
  EXPECT_EQ(dispatches, 1u);
}

// The first addiu has already changed r4, so the result is 1 rather than 0, and pc 0 marks the
// stop. The recorded address keeps its segment bits, unlike the keys of the pc table.
TEST_F(InterpDispatch, RefusalAfterProgressEndsWithPcZero) {
  put_words(CODE + 0x80, {addiu(4, 0, 1), r_type(1, 2, 3, 0, 1)});
  const u32 mid = g_dirty_ram_unsupported_midblock;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x80, 0), 1);
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock, mid + 1);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "SPECIAL funct");
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, CODE + 0x84);
}

TEST_F(InterpDispatch, KernelAndTextCodeIsNotInterpreted) {
  put_words(0x80001000u, {addiu(4, 0, 1)});
  put_words(TEXT_FN, {addiu(4, 0, 1)});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80001000u, 0), 0);
  EXPECT_EQ(dirty_ram_dispatch(&ctx, TEXT_FN, 0), 0);
  EXPECT_EQ(ctx.gpr[4], 0u);
}

TEST_F(InterpDispatch, EndlessLoopYieldsAtTheInstructionGuard) {
  // Branch offsets count from the delay slot: CODE + 0x204 - 4 is the branch itself, and comparing
  // r0 with r0 always takes it.
  put_words(CODE + 0x200, {beq(0, 0, -1), nop()});
  const u64 yields = g_dirty_ram_guard_yields;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x200, 0), 1);
  EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
  EXPECT_EQ(ctx.pc, CODE + 0x200);
  EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
}

TEST_F(InterpDispatch, SentinelResumesAtThePendingAsynchronousReturn) {
  g_async_rfe_resume_pc = CODE;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, PSX_EXC_SENTINEL_PC, 0), 1);
  EXPECT_EQ(ctx.pc, CODE);
  g_async_rfe_resume_pc = 0;
}

TEST_F(InterpDispatch, CallToTranslatedCodeReturnsIntoTheRun) {
  put_words(TEXT_FN, {addiu(2, 0, 77), jr(31), nop()});
  // jal links past its delay slot, so r31 is CODE + 0x308. The callee leaves 77 in r2 and the
  // addiu there makes 78, which shows that the run went on after the call.
  put_words(CODE + 0x300, {jal(TEXT_FN), nop(), addiu(3, 2, 1), j(RETURN), nop()});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x300, RETURN), 1);
  EXPECT_EQ(ctx.gpr[3], 78u);
  EXPECT_EQ(ctx.pc, RETURN);
  EXPECT_EQ(g_interp_whole_machine, 0) << "the stand-in's mode does not leak into the caller";
}

// The callee's jr 31 goes to CODE + 0x508, not to the continuation, so the same run carries on and
// r3 becomes 5 + 1.
TEST_F(InterpDispatch, CallIntoDirtyCodeIsInterpretedInline) {
  put_words(CODE + 0x400, {addiu(2, 0, 5), jr(31), nop()});
  put_words(CODE + 0x500, {jal(CODE + 0x400), nop(), addiu(3, 2, 1), j(RETURN), nop()});
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x500, RETURN), 1);
  EXPECT_EQ(ctx.gpr[3], 6u);
  EXPECT_EQ(ctx.pc, RETURN);
}

TEST_F(InterpDispatch, SoftwareInterruptIsTakenBeforeTheNextInstruction) {
  // The RAM vector builds the handler address; the handler marks memory, clears the request and
  // returns from the exception.
  constexpr u32 HANDLER = 0x80000200u;
  // addiu sign-extends its immediate, so this lui/addiu pair works only while the low half of
  // HANDLER is below 0x8000; here it is 0x200.
  put_words(0x80000080u, {lui(26, HANDLER >> 16), addiu(26, 26, HANDLER & 0xFFFF), jr(26), nop()});
  // Writing zero to Cause drops the request, otherwise the interrupt would be taken again once rfe
  // re-enables interrupts. The nop covers the load delay of mfc0, and rfe sits in the delay slot
  // of jr.
  put_words(HANDLER, {lui(8, DATA >> 16), addiu(9, 0, 99), sw(9, 0, 8), mtc0(0, 13), mfc0(26, 14), nop(), jr(26),
                      rfe()});
  put_words(CODE + 0x600, {mtc0(4, 13), lw(5, 0, 6), j(RETURN), nop()});
  ctx.gpr[4] = 0x100;
  ctx.gpr[6] = DATA;
  // Bit 0 enables interrupts and bit 8 unmasks software interrupt 0, the one that 0x100 raises in
  // Cause.
  ctx.cop0[PSX_COP0_SR] = 0x101;
  EXPECT_EQ(dirty_ram_dispatch(&ctx, CODE + 0x600, RETURN), 1);
  EXPECT_EQ(ram_word(DATA), 99u);
  EXPECT_EQ(ctx.gpr[5], 99u) << "the instruction after MTC0 ran after the handler";
  EXPECT_EQ(ctx.pc, RETURN);
}

}  // namespace

namespace {

TEST_F(InterpDispatch, StandinSyscallRunsTheVectorAndResumesAfterTheHandlersReturn) {
  // EPC points at the syscall itself, so the handler adds 4; without that the syscall would repeat
  // forever.
  put_words(0x80000080u, {mfc0(26, 14), nop(), addiu(26, 26, 4), addiu(2, 0, 42), jr(26), rfe()});
  put_words(TEXT_FN, {addiu(4, 0, 7), syscall_(), addiu(3, 2, 1), jr(31), nop()});
  const int depth = g_psx_dispatch_depth;
  psx_standin_dispatch_call(&ctx, TEXT_FN, 0x80000400u);
  EXPECT_EQ(ctx.gpr[3], 43u);
  EXPECT_EQ(ctx.pc, 0u) << "returned to the given return address";
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], TEXT_FN + 4);
  // The exception code is in bits 2 to 6 of Cause, and 8 is a syscall.
  EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 8u);
  EXPECT_EQ(g_psx_dispatch_depth, depth);
  EXPECT_EQ(g_interp_whole_machine, 0);
}

TEST_F(InterpDispatch, StandinReturnsWhenSequentialFlowReachesTheReturnAddress) {
  put_words(TEXT_FN, {addiu(4, 0, 1), addiu(5, 0, 2), addiu(6, 0, 3)});
  // The return address is the third instruction, reached without a jump. The run must stop before
  // it, leaving r6 at 0.
  psx_standin_dispatch_call(&ctx, TEXT_FN, TEXT_FN + 8);
  EXPECT_EQ(ctx.gpr[5], 2u);
  EXPECT_EQ(ctx.gpr[6], 0u);
  EXPECT_EQ(ctx.gpr[31], TEXT_FN + 8);
}

}  // namespace

namespace {

// Fills each free or matching slot in the 128-entry probe window with a foreign key, so the
// dispatch finds no place for its own entry. The bitmap must be marked regardless.
TEST_F(InterpDispatch, FullProbeWindowStillMarksTheDispatchBitmap) {
  constexpr u32 target = CODE + 0x700;
  const u32 phys = target & 0x1FFFFFFFu;
  put_words(target, {j(RETURN), nop()});
  // The test exercises the full window only while this multiplier and the 128 steps agree with the
  // table's own lookup.
  u32 h = phys * 0x9E3779B1u;
  DirtyRamPcEntry saved[128];
  for (u32 i = 0; i < 128; ++i) {
    DirtyRamPcEntry &e = g_dirty_ram_pc_table[(h + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1)];
    saved[i] = e;
    // The keys run from 0x1FFFFFF0 down to 0x1FFFFDF4, so they are distinct, nonzero and never
    // equal to phys.
    if (e.pc == 0 || e.pc == phys) e.pc = 0x1FFFFFF0u - i * 4;
  }
  const u32 word = phys >> 2;
  // Cleared first so that a set bit can only come from this dispatch. There is one bit per
  // instruction word: 0xA0700 gives word 0x281C0, which is byte 0x5038, bit 0.
  g_dirty_ram_dispatch_pc_bitmap[word >> 3] &= static_cast<u8>(~(1u << (word & 7)));
  EXPECT_EQ(dirty_ram_dispatch(&ctx, target, RETURN), 1);
  EXPECT_EQ(ctx.pc, RETURN);
  EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[word >> 3] & (1u << (word & 7)), 0);
  for (u32 i = 0; i < 128; ++i) g_dirty_ram_pc_table[(h + i) & (DIRTY_RAM_PC_TABLE_SIZE - 1)] = saved[i];
}

TEST_F(InterpDispatch, ForcedPreciseSliceRunsTheBlockToItsTransfer) {
  put_words(CODE + 0x800, {addiu(4, 0, 1), addiu(5, 0, 2), beq(0, 0, 4), addiu(6, 0, 3)});
  g_psx_precise_slice = 1;
  EXPECT_EQ(psx_slice_block_impl(&ctx, CODE + 0x800, 4, 1), 1);
  g_psx_precise_slice = 0;
  // The branch is at offset 8, its delay slot at 12, and four words further is CODE + 0x81C. r6
  // shows that the delay slot ran before the slice ended.
  EXPECT_EQ(ctx.pc, CODE + 0x800 + 8 + 4 + 16);
  EXPECT_EQ(ctx.gpr[6], 3u);
  EXPECT_EQ(g_slice_exit_reason, 1u);
  EXPECT_EQ(g_precise_mode, 0);
}

TEST_F(InterpDispatch, PreciseSliceDeclinesWhenSwitchedOff) {
  g_psx_precise_slice = 0;
  EXPECT_EQ(psx_slice_block_impl(&ctx, CODE, 4, 1), 0);
}

struct DecodableCase {
  u32 word;
  int decodable;
};

TEST(InterpDecodable, Table) {
  // Opcode 1 appears with both results, since its rt field selects the operation: bgez passes and
  // i_type(1, 4, 2, 0) does not.
  const DecodableCase cases[] = {
      {0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0},       {addu(1, 2, 3), 1},   {r_type(1, 2, 3, 0, 1), 0},
      {syscall_(), 1},  {i_type(1, 4, 2, 0), 0}, {bgez(4, 3), 1},     {lw(1, 0, 2), 1},
      {cop2(0, 1, 2), 1}, {i_type(39, 0, 0, 0), 0}, {i_type(48, 0, 0, 0), 1}, {i_type(17, 0, 0, 0), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.decodable) << std::hex << c.word;
}

}  // namespace
