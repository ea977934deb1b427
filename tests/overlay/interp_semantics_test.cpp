// Instruction semantics of the interpreter: load delay in kernel code, unaligned loads, divide
// corner cases, jump faults, delay-slot rules, and the whole-machine exceptions.
#include <cstring>
#include <string>

#include "core/debug_state.h"
#include "interp_fixture.h"
#include "mips_asm.h"

using namespace mips;

namespace {

constexpr u32 KERNEL_CODE = 0x80001000u;  // inside the first 64 KiB: kernel code
constexpr u32 OVERLAY_CODE = 0x800A0000u; // above the overlay floor
constexpr u32 DATA = 0x80100000u;

class InterpSemantics : public InterpFixture {};

struct LoadDelayCase {
  const char *name;
  u32 code;
  // What the instruction right after the load reads: the register's earlier value where the delay
  // slot is modelled, the loaded word where it is not.
  bool sees_old_value;
};

TEST_F(InterpSemantics, LoadDelaySlotOnlyInKernelCode) {
  const LoadDelayCase cases[] = {
      {"kernel RAM", KERNEL_CODE, true},
      {"overlay RAM", OVERLAY_CODE, false},
  };
  for (const auto &c : cases) {
    // Run per case to zero RAM, discard a pending load and clear the refusal flag, so it has to
    // come before put_words.
    SetUp();
    put_words(DATA, {0x12345678u});
    // The first ADDU sits in the load's delay slot and the second just after it, so r6 shows what
    // the slot sees and r7 when the loaded value has arrived.
    put_words(c.code, {lw(5, 0, 4), addu(6, 5, 0), addu(7, 5, 0)});
    ctx.gpr[4] = DATA;
    ctx.gpr[5] = 0xAAAAAAAAu;
    run(c.code, c.code + 12);
    EXPECT_EQ(ctx.gpr[6], c.sees_old_value ? 0xAAAAAAAAu : 0x12345678u) << c.name;
    EXPECT_EQ(ctx.gpr[7], 0x12345678u) << c.name << ": the value is visible after the delay slot";
    EXPECT_EQ(ctx.gpr[5], 0x12345678u) << c.name;
  }
}

TEST_F(InterpSemantics, SecondLoadIntoTheSameRegisterWins) {
  put_words(DATA, {0x11111111u, 0xAAAAAAAAu});
  // The second load reads the value the register still holds while the first is pending.
  put_words(KERNEL_CODE, {lw(5, 0, 4), lw(5, 4, 4), nop(), addu(6, 5, 0)});
  ctx.gpr[4] = DATA;
  ctx.gpr[5] = 0xAAAAAAAAu;
  run(KERNEL_CODE, KERNEL_CODE + 16);
  EXPECT_EQ(ctx.gpr[6], 0xAAAAAAAAu);
  // If the first load's pending write landed after the second one's, r5 would end as 0x11111111.
  EXPECT_EQ(ctx.gpr[5], 0xAAAAAAAAu);
}

TEST_F(InterpSemantics, LwlLwrBackToBackMergeTheLoadedWord) {
  const u8 bytes[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
  std::memcpy(memory_get_ram_ptr() + (DATA & 0x1FFFFF), bytes, 8);
  // Unaligned word at DATA + 1: bytes 1..4, little-endian.
  put_words(KERNEL_CODE, {lwl(5, 4, 4), lwr(5, 1, 4), nop(), addu(6, 5, 0)});
  ctx.gpr[4] = DATA;
  ctx.gpr[5] = 0xDEADBEEFu;
  run(KERNEL_CODE, KERNEL_CODE + 16);
  EXPECT_EQ(ctx.gpr[5], 0x54433221u);
  EXPECT_EQ(ctx.gpr[6], 0x54433221u);
}

// The dividend n goes into r4 and the divisor d into r5; lo receives the quotient and hi the
// remainder.
struct DivCase {
  u32 insn_funct;  // 26 DIV, 27 DIVU
  u32 n, d;
  u32 lo, hi;
};

TEST_F(InterpSemantics, DivideCornerCases) {
  // Division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives -3
  // and -1. A zero divisor leaves the dividend in hi, with lo at all ones, or at 1 for a negative
  // signed dividend. 0x80000000 / -1 does not fit in 32 bits and gives 0x80000000 with remainder
  // 0; in C++ that signed division and any division by zero are undefined, so they need their own
  // handling.
  const DivCase cases[] = {
      {26, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
      {26, 7, 0, 0xFFFFFFFFu, 7},
      {26, static_cast<u32>(-7), 0, 1, static_cast<u32>(-7)},
      {26, static_cast<u32>(-7), 2, static_cast<u32>(-3), static_cast<u32>(-1)},
      {27, 7, 0, 0xFFFFFFFFu, 7},
      {27, 0xFFFFFFFFu, 2, 0x7FFFFFFFu, 1},
  };
  for (const auto &c : cases) {
    SetUp();
    put_words(OVERLAY_CODE, {r_type(4, 5, 0, 0, c.insn_funct)});
    ctx.gpr[4] = c.n;
    ctx.gpr[5] = c.d;
    run(OVERLAY_CODE, OVERLAY_CODE + 4);
    EXPECT_EQ(ctx.lo, c.lo) << std::hex << c.n << "/" << c.d;
    EXPECT_EQ(ctx.hi, c.hi) << std::hex << c.n << "/" << c.d;
  }
}

TEST_F(InterpSemantics, AddOverflowRaisesNothingInOverlayMode) {
  // All three leave the signed range: 0x7FFFFFFF + 1 wraps to 0x80000000 twice, and 0x80000000 - 1
  // wraps to 0x7FFFFFFF. Whole-machine mode raises exception code 12 for the same ADD.
  put_words(OVERLAY_CODE, {add(6, 4, 5), addi(7, 4, 1), sub(8, 9, 5)});
  ctx.gpr[4] = 0x7FFFFFFFu;
  ctx.gpr[5] = 1;
  ctx.gpr[9] = 0x80000000u;
  EXPECT_EQ(run(OVERLAY_CODE, OVERLAY_CODE + 12), OVERLAY_CODE + 12);
  EXPECT_EQ(ctx.gpr[6], 0x80000000u);
  EXPECT_EQ(ctx.gpr[7], 0x80000000u);
  EXPECT_EQ(ctx.gpr[8], 0x7FFFFFFFu);
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0u);
}

// The jump completes, its delay slot included; the address error is the fetch at the target's
// address, so EPC and BadVaddr both name the target and BD stays clear.
TEST_F(InterpSemantics, MisalignedJumpRegisterFaultsAtTheTargetAfterItsDelaySlot) {
  put_words(OVERLAY_CODE, {jr(4), addiu(9, 0, 1)});
  ctx.gpr[4] = 0x800A0102u;
  // Exception entry shifts the low six bits left by two: 0x5 (000101) becomes 0x14 (010100), which
  // leaves the current interrupt-enable bit clear.
  ctx.cop0[PSX_COP0_SR] = 0x5;
  // A single step covers the jump, its delay slot and the fault, so the returned PC is already the
  // exception vector.
  const u32 next = step(OVERLAY_CODE);
  EXPECT_EQ(next, 0x80000080u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x800A0102u);
  EXPECT_EQ(ctx.cop0[8], 0x800A0102u);
  EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 4u);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
  EXPECT_EQ(ctx.gpr[9], 1u) << "the delay slot runs before the fetch at the target";
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0x14u) << "interrupt-enable stack pushed";
}

TEST_F(InterpSemantics, BevSelectsTheRomVector) {
  put_words(OVERLAY_CODE, {lw(5, 2, 4)});
  ctx.gpr[4] = DATA;
  // Bit 22 is BEV. The misaligned load at DATA + 2 is just a simple way to raise an exception;
  // with BEV clear the vector would be 0x80000080.
  ctx.cop0[PSX_COP0_SR] = 1u << 22;
  EXPECT_EQ(step(OVERLAY_CODE), 0xBFC00180u);
  EXPECT_EQ(ctx.cop0[8], DATA + 2);
}

TEST_F(InterpSemantics, BranchInDelaySlotIsRefused) {
  // The BEQ compares r0 with itself and is always taken. The refusal names the BNE in its delay
  // slot, not the branch that was being executed.
  put_words(OVERLAY_CODE, {beq(0, 0, 4), bne(1, 0, 2), nop()});
  step(OVERLAY_CODE);
  ASSERT_TRUE(g_unsupported_seen);
  EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
  EXPECT_EQ(g_unsupported_pc, OVERLAY_CODE + 4);
}

struct RefusalCase {
  u32 insn;
  const char *reason;
};

// Outside whole-machine mode an unknown instruction stops the run with a reason and the raw word.
// The first and last words here raise guest exception 10 in whole-machine mode.
TEST_F(InterpSemantics, UnknownInstructionsAreRefusedNotExecuted) {
  const RefusalCase cases[] = {
      {r_type(1, 2, 3, 0, 1), "SPECIAL funct"},
      {i_type(1, 4, 5, 0), "REGIMM rt"},
      {cop2(8, 1, 2), "COP2 op"},
      {(16u << 26) | (8u << 21), "COP0 op"},
      {i_type(39, 0, 0, 0), "primary opcode"},
  };
  for (const auto &c : cases) {
    SetUp();
    put_words(OVERLAY_CODE, {c.insn});
    step(OVERLAY_CODE);
    ASSERT_TRUE(g_unsupported_seen) << c.reason;
    EXPECT_STREQ(g_unsupported_reason, c.reason);
    EXPECT_EQ(g_unsupported_insn, c.insn);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0u) << "no guest exception for a refusal";
  }
}

TEST_F(InterpSemantics, LinkRegisterWrittenWhetherOrNotTaken) {
  // r4 = 5 is not negative, so the branch falls through past its delay slot; the link has the same
  // value, OVERLAY_CODE + 8.
  put_words(OVERLAY_CODE, {i_type(1, 4, 16, 8), nop()});  // BLTZAL r4, +8
  ctx.gpr[4] = 5;
  EXPECT_EQ(step(OVERLAY_CODE), OVERLAY_CODE + 8);
  EXPECT_EQ(ctx.gpr[31], OVERLAY_CODE + 8);
}

TEST_F(InterpSemantics, CauseWritesKeepOnlySoftwareInterruptBits) {
  put_words(OVERLAY_CODE, {mtc0(4, 13)});
  // Every bit is set except 8 to 15, so the two writable software interrupt bits are written as 0.
  // Bit 10, a hardware request, must survive, and none of the other ones may get in.
  ctx.gpr[4] = 0xFFFF00FFu;
  ctx.cop0[PSX_COP0_CAUSE] = 0x00000400u;
  step(OVERLAY_CODE);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000400u);
}

TEST_F(InterpSemantics, RfePopsTheModeStack) {
  put_words(OVERLAY_CODE, {rfe()});
  // RFE copies bits 5 to 2 into bits 3 to 0 and leaves bits 5 and 4 as they were: 0x34 (110100)
  // becomes 0x3D (111101). The upper bits stay untouched.
  ctx.cop0[PSX_COP0_SR] = 0x40000034u;
  step(OVERLAY_CODE);
  EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x4000003Du);
}

TEST_F(InterpSemantics, StoresRecordTheirPc) {
  put_words(OVERLAY_CODE, {sw(5, 0, 4), sb(5, 5, 4)});
  ctx.gpr[4] = DATA;
  ctx.gpr[5] = 0x11223344u;
  run(OVERLAY_CODE, OVERLAY_CODE + 8);
  EXPECT_EQ(ram_word(DATA), 0x11223344u);
  // The SB stores the low byte 0x44 at DATA + 5, the second byte of that little-endian word.
  EXPECT_EQ(ram_word(DATA + 4), 0x00004400u);
  EXPECT_EQ(g_debug_last_store_pc, OVERLAY_CODE + 4);
}

class WholeMachine : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    // Has to follow the base SetUp, which clears this flag.
    g_interp_whole_machine = 1;
  }
};

struct ExceptionCase {
  const char *name;
  u32 insn;
  u32 code;
  // Coprocessor number from Cause bits 28 and 29; nonzero here only for the coprocessor-unusable
  // rows, code 11.
  u32 ce;
};

TEST_F(WholeMachine, RaisesTheConsolesExceptions) {
  const ExceptionCase cases[] = {
      {"reserved SPECIAL", r_type(1, 2, 3, 0, 1), 10, 0},
      {"reserved primary", i_type(39, 0, 0, 0), 10, 0},
      {"coprocessor 1", 17u << 26, 11, 1},
      {"coprocessor 3", 19u << 26, 11, 3},
      {"coprocessor 2 without a geometry engine", g_interp_cop2.execute ? 19u << 26 : cop2(0, 1, 2), 11,
       g_interp_cop2.execute ? 3u : 2u},
      {"overflow ADD", add(6, 4, 5), 12, 0},
      {"overflow ADDI", addi(6, 4, 1), 12, 0},
      {"BREAK", break_(7), 9, 0},
  };
  for (const auto &c : cases) {
    // Dispatches to WholeMachine::SetUp, so the mode is switched on again for each case.
    SetUp();
    put_words(OVERLAY_CODE, {c.insn});
    // With r5 = 1 this overflows both ADD and ADDI, while r6 holds a marker that shows the
    // destination was left alone.
    ctx.gpr[4] = 0x7FFFFFFFu;
    ctx.gpr[5] = 1;
    ctx.gpr[6] = 0xCAFEu;
    EXPECT_EQ(step(OVERLAY_CODE), 0x80000080u) << c.name;
    EXPECT_FALSE(g_unsupported_seen) << c.name;
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, c.code) << c.name;
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 28) & 3, c.ce) << c.name;
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], OVERLAY_CODE) << c.name;
    EXPECT_EQ(ctx.gpr[6], 0xCAFEu) << c.name << ": the destination is not written";
  }
}

TEST_F(WholeMachine, FaultInDelaySlotReportsTheBranchInBothModes) {
  for (int whole : {1, 0}) {
    SetUp();
    // After SetUp, which has just forced the mode to 1.
    g_interp_whole_machine = whole;
    put_words(OVERLAY_CODE, {beq(0, 0, 8), lw(5, 1, 4)});
    ctx.gpr[4] = DATA;
    EXPECT_EQ(step(OVERLAY_CODE), 0x80000080u) << "the branch's own target is not taken";
    // EPC names the branch, so that returning from the handler runs the branch again together with
    // its delay slot; bit 31 of Cause marks the case.
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], OVERLAY_CODE);
    EXPECT_NE(ctx.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 4u);
    EXPECT_EQ(ctx.cop0[8], DATA + 1);
  }
}

TEST_F(WholeMachine, FaultOutsideDelaySlotClearsBranchDelayBit) {
  put_words(OVERLAY_CODE, {lw(5, 1, 4)});
  ctx.gpr[4] = DATA;
  // A branch-delay bit left over from an earlier exception; the new fault must overwrite it, not
  // just add its own code.
  ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u;
  step(OVERLAY_CODE);
  EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
}

TEST_F(WholeMachine, FetchesThroughEveryRamAlias) {
  put_words(0x00002000u, {addiu(4, 0, 42)});
  // The bases reach the same word through different segments; the last is a 2 MiB mirror, since
  // 0x00602000 & 0x1FFFFC = 0x2000.
  for (u32 base : {0x00002000u, 0x80002000u, 0xA0002000u, 0x00602000u}) {
    ctx.gpr[4] = 0;
    EXPECT_EQ(step(base), base + 4);
    EXPECT_EQ(ctx.gpr[4], 42u) << std::hex << base;
  }
}

TEST_F(WholeMachine, LoadDelayModelledEverywhere) {
  put_words(DATA, {0x12345678u});
  // This code address shows no delay slot in overlay mode, so the old value in r6 comes from the
  // whole-machine flag alone.
  put_words(OVERLAY_CODE, {lw(5, 0, 4), addu(6, 5, 0)});
  ctx.gpr[4] = DATA;
  ctx.gpr[5] = 0xAAAAAAAAu;
  run(OVERLAY_CODE, OVERLAY_CODE + 8);
  EXPECT_EQ(ctx.gpr[6], 0xAAAAAAAAu);
  EXPECT_EQ(ctx.gpr[5], 0x12345678u);
}

}  // namespace
