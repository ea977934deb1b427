// The GTE's register quirks as the CPU sees them through the context, the command dispatch with
// its latency, opcodes without a command, and the canonical form that save states rely on.
#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "devices/gte/gte.h"

namespace {

class GteRegs : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
};

TEST_F(GteRegs, ReadWriteQuirks) {
  struct Case {
    const char *what;
    bool ctrl;
    u32 reg, written, read_reg, expect;
  };
  const Case cases[] = {
      {"H reads sign-extended although unsigned", true, 26, 0x8000, 26, 0xFFFF8000u},
      {"a halfword control word is stored sign-extended", true, 4, 0x0000FFFF, 4, 0xFFFFFFFFu},
      {"a full control word is kept", true, 5, 0x12345678, 5, 0x12345678u},
      {"FLAG bit 12 alone has no summary", true, 31, 0x1000, 31, 0x1000u},
      {"FLAG bit 13 raises the summary", true, 31, 0x2000, 31, 0x80002000u},
      {"FLAG low bits are dropped", true, 31, 0xFFF, 31, 0u},
      {"control register 32 does not exist", true, 32, 0x1234, 32, 0u},
      {"V0 z is sign-extended", false, 1, 0x12348000, 1, 0xFFFF8000u},
      {"IR1 is sign-extended", false, 9, 0x0000FFFF, 9, 0xFFFFFFFFu},
      {"OTZ is zero-extended", false, 7, 0xFFFF1234, 7, 0x1234u},
      {"SZ1 is zero-extended", false, 17, 0xFFFF8000, 17, 0x8000u},
      {"IRGB 0x7FFF sets IR1 to 0xF80", false, 28, 0x7FFF, 9, 0xF80u},
      {"IRGB 0x7FFF sets IR3 to 0xF80", false, 28, 0x7FFF, 11, 0xF80u},
      {"ORGB reads the colour back", false, 28, 0x7FFF, 29, 0x7FFFu},
      {"ORGB cannot be written", false, 29, 0x1234, 29, 0u},
      {"IR2 0x400 derives IRGB green 8", false, 10, 0x400, 28, 8u << 5},
      {"IR1 above 0xFFF reads as 31", false, 9, 0x7000, 28, 31u},
      {"LZCS 0 counts 32", false, 30, 0, 31, 32u},
      {"LZCS -1 counts 32", false, 30, 0xFFFFFFFF, 31, 32u},
      {"LZCS 1 counts 31", false, 30, 1, 31, 31u},
      {"LZCS 0xFFFF0000 counts 16 ones", false, 30, 0xFFFF0000, 31, 16u},
      {"LZCS 0x80000000 counts 1", false, 30, 0x80000000, 31, 1u},
      {"LZCR cannot be written", false, 31, 7, 31, 32u},
      {"RES1 is stored as written", false, 23, 0xDEADBEEF, 23, 0xDEADBEEFu},
      {"data register 40 reads 0", false, 40, 5, 40, 0u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ctx = PsxCpuContext{};
    if (c.ctrl) {
      gte_write_ctrl(&ctx, c.reg, c.written);
      EXPECT_EQ(gte_read_ctrl(&ctx, c.read_reg), c.expect);
    } else {
      gte_write_data(&ctx, c.reg, c.written);
      EXPECT_EQ(gte_read_data(&ctx, c.read_reg), c.expect);
    }
  }
}

TEST_F(GteRegs, SxyFifoWrites) {
  gte_write_data(&ctx, 12, 0x00010001);
  gte_write_data(&ctx, 13, 0x00020002);
  gte_write_data(&ctx, 14, 0x00030003);
  // Writing SXY2 replaces it and SXYP without moving the FIFO.
  EXPECT_EQ(gte_read_data(&ctx, 15), 0x00030003u);
  gte_write_data(&ctx, 14, 0x00040004);
  EXPECT_EQ(gte_read_data(&ctx, 12), 0x00010001u);
  EXPECT_EQ(gte_read_data(&ctx, 13), 0x00020002u);
  EXPECT_EQ(gte_read_data(&ctx, 14), 0x00040004u);
  // Writing SXYP pushes.
  gte_write_data(&ctx, 15, 0x00050005);
  EXPECT_EQ(gte_read_data(&ctx, 12), 0x00020002u);
  EXPECT_EQ(gte_read_data(&ctx, 13), 0x00040004u);
  EXPECT_EQ(gte_read_data(&ctx, 14), 0x00050005u);
  EXPECT_EQ(gte_read_data(&ctx, 15), 0x00050005u);
}

TEST_F(GteRegs, ExecuteChargesTheLatencyTableAndUnknownOpcodesDoNothing) {
  psx_cycles_reset_for_boot();
  for (u32 r = 0; r < 32; ++r) ctx.cop2_data[r] = 0x11111111u * (r & 7);
  gte_canonicalize_cpu_state(&ctx);
  PsxCpuContext before = ctx;

  const u64 unknown_before = gte_unknown_command_count();
  // Latency minus one from the table: 0x00 14, 0x1A 7, 0x3C none.
  const struct {
    u32 op, ready_after;
  } unknown[] = {{0x00, 14}, {0x1A, 7}, {0x3C, 0}};
  for (const auto &u : unknown) {
    const u32 word = 0x0A000000u | u.op;
    gte_execute(&ctx, word);
    EXPECT_EQ(std::memcmp(ctx.cop2_data, before.cop2_data, sizeof ctx.cop2_data), 0) << u.op;
    EXPECT_EQ(std::memcmp(ctx.cop2_ctrl, before.cop2_ctrl, sizeof ctx.cop2_ctrl), 0) << u.op;
    EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count + u.ready_after) << u.op;
    EXPECT_EQ(gte_unknown_command_last(), word);
  }
  EXPECT_EQ(gte_unknown_command_count(), unknown_before + 3);

  // NCDT: a register read right after it waits 43 cycles.
  gte_execute(&ctx, 0x16);
  EXPECT_EQ(ctx.gte_ready_cycle, psx_cycle_count + 43);
}

TEST_F(GteRegs, CanonicalFormRoundTripsByteForByte) {
  // Words as a careless writer might have left them: high halves of halfword registers set,
  // SXYP out of step, IRGB and LZCR stale.
  for (u32 r = 0; r < 32; ++r) {
    ctx.cop2_data[r] = 0xA5A50000u | (r * 0x1111u);
    ctx.cop2_ctrl[r] = 0x5A5A0000u | (r * 0x2222u);
  }
  gte_canonicalize_cpu_state(&ctx);
  EXPECT_EQ(ctx.cop2_data[15], ctx.cop2_data[14]);
  EXPECT_EQ(ctx.cop2_data[7] >> 16, 0u);
  EXPECT_EQ(ctx.cop2_ctrl[26], 0x7774u);      // 26 * 0x2222 = 0x37774: low half, positive
  EXPECT_EQ(ctx.cop2_ctrl[27], 0xFFFF9996u);  // 27 * 0x2222 = 0x39996: low half, negative

  // The CPU section of a snapshot (the first 524 bytes) restored into a fresh context and
  // canonicalised again is the same, byte for byte; so is the state after a command.
  for (int round = 0; round < 2; ++round) {
    u8 section[PSX_CPU_ARCH_BYTES];
    std::memcpy(section, &ctx, PSX_CPU_ARCH_BYTES);
    PsxCpuContext restored{};
    std::memcpy(&restored, section, PSX_CPU_ARCH_BYTES);
    gte_canonicalize_cpu_state(&restored);
    EXPECT_EQ(std::memcmp(&restored, section, PSX_CPU_ARCH_BYTES), 0) << round;
    gte_execute(&ctx, 0x0008002D);  // AVSZ3
  }
}

// The engine keeps its decoded registers from one command to the next. Words written straight
// into a context (a state load, the debugger, a test) and commands alternating between two
// contexts must still give what a full decode of the words before each command gives.
TEST_F(GteRegs, CommandsSeeWordsWrittenStraightIntoEitherContext) {
  using namespace Vantrel::GTE;
  using Fn = void (*)(GTEState *, u32);
  static const struct {
    u32 op;
    Fn fn;
  } commands[] = {{0x01, gte_rtps},  {0x06, gte_nclip}, {0x0C, gte_op},    {0x10, gte_dpcs},  {0x11, gte_intpl},
                  {0x12, gte_mvmva}, {0x13, gte_ncds},  {0x14, gte_cdp},   {0x16, gte_ncdt},  {0x1B, gte_nccs},
                  {0x1C, gte_cc},    {0x1E, gte_ncs},   {0x20, gte_nct},   {0x28, gte_sqr},   {0x29, gte_dpcl},
                  {0x2A, gte_dpct},  {0x2D, gte_avsz3}, {0x2E, gte_avsz4}, {0x30, gte_rtpt},  {0x3D, gte_gpf},
                  {0x3E, gte_gpl},   {0x3F, gte_ncct}};
  u32 seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Values of every size, so that sums saturate now and then.
  auto value = [&next] { return next() >> (next() % 32); };
  PsxCpuContext other{};
  PsxCpuContext *const contexts[2] = {&ctx, &other};
  for (PsxCpuContext *c : contexts) {
    for (u32 r = 0; r < 32; ++r) {
      c->cop2_data[r] = value();
      c->cop2_ctrl[r] = value();
    }
  }
  for (int step = 0; step < 4000; ++step) {
    PsxCpuContext *c = contexts[next() % 4 == 0 ? 1 : 0];
    for (u32 k = next() % 4; k > 0; --k) {
      const u32 reg = next() % 32;
      if (next() % 3 != 0)
        c->cop2_data[reg] = value();
      else
        c->cop2_ctrl[reg] = value();
    }
    const auto &cmd = commands[next() % (sizeof commands / sizeof commands[0])];
    const u32 word = (next() & 0x01FFFFC0u) | cmd.op;
    PsxCpuContext expected = *c;
    GTEState s;
    gte_unpack(&expected, &s);
    cmd.fn(&s, word);
    gte_pack(&s, &expected);
    gte_execute(c, word);
    ASSERT_EQ(std::memcmp(c->cop2_data, expected.cop2_data, sizeof c->cop2_data), 0) << "step " << step;
    ASSERT_EQ(std::memcmp(c->cop2_ctrl, expected.cop2_ctrl, sizeof c->cop2_ctrl), 0) << "step " << step;
  }
}

}  // namespace
