// Coprocessor 2 in the interpreter: register moves, commands with their latency, and the
// precise-vertex hooks seeing each instruction's operands as it found them.
#include <gtest/gtest.h>

#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "interp_fixture.h"
#include "mips_asm.h"

namespace {

using namespace mips;

constexpr u32 CODE = 0x80100000u;
constexpr u32 mtc2(u32 rt, u32 rd) { return (18u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 mfc2(u32 rt, u32 rd) { return (18u << 26) | (rt << 16) | (rd << 11); }
constexpr u32 ctc2(u32 rt, u32 rd) { return (18u << 26) | (6u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 cfc2(u32 rt, u32 rd) { return (18u << 26) | (2u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 command(u32 word) { return (18u << 26) | (1u << 25) | word; }

class InterpCop2 : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    gte_connect_interpreter();
  }
  void TearDown() override {
    pgxp_set_enabled(0);
    InterpFixture::TearDown();
  }
};

TEST_F(InterpCop2, MovesAndCommandsReachTheEngine) {
  // IR1..3 = 3, -4, 5 by MTC2 (IR2 read back sign-extended); SQR; MAC1..3 read back by MFC2;
  // H by CTC2/CFC2.
  ctx.gpr[8] = 3;
  ctx.gpr[9] = static_cast<u32>(-4);
  ctx.gpr[10] = 5;
  ctx.gpr[11] = 0x8000;
  put_words(CODE, {mtc2(8, 9), mtc2(9, 10), mtc2(10, 11), mfc2(16, 10), command(0x28), mfc2(12, 25),
                   mfc2(13, 26), mfc2(14, 27), ctc2(11, 26), cfc2(15, 26)});
  run(CODE, CODE + 40);
  EXPECT_EQ(g_unsupported_seen, 0);
  EXPECT_EQ(ctx.gpr[12], 9u);
  EXPECT_EQ(ctx.gpr[13], 16u);
  EXPECT_EQ(ctx.gpr[14], 25u);
  EXPECT_EQ(ctx.gpr[15], 0xFFFF8000u);
  EXPECT_EQ(ctx.gpr[16], 0xFFFFFFFCu);  // IR2 reads sign-extended
}

TEST_F(InterpCop2, ReadingRightAfterALongCommandWaitsForIt) {
  put_words(CODE, {command(0x16), mfc2(8, 22)});
  const u64 before = psx_get_cycle_count();
  run(CODE, CODE + 8);
  // NCDT takes 44 cycles: the read one instruction later waits for most of them.
  EXPECT_GE(psx_get_cycle_count() - before, 43u);
}

TEST_F(InterpCop2, ShadowFollowsMfc2AndStoresWithTheOperandsBeforeTheInstruction) {
  gte_geometry_correction_set(0);
  pgxp_set_enabled(1);
  pgxp_set_tolerance(0.5f);
  const u32 word = 12u | (34u << 16);
  pgxp_gte_push_sxy(static_cast<i32>(12.5 * 65536), static_cast<i32>(34.25 * 65536), 700, word);
  ctx.cop2_data[14] = ctx.cop2_data[15] = word;
  // r5 = SXY2; r6 = 0x80120000; sw r5, 0(r6); lw r6, 0(r6) overwrites its own base.
  ctx.gpr[6] = 0x80120000u;
  put_words(CODE, {mfc2(5, 14), nop(), sw(5, 0, 6), lw(6, 0, 6), nop()});
  run(CODE, CODE + 20);
  i32 px = 0, py = 0;
  u16 z = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(0x80120000u, word, 12, 34, &px, &py, &z), 2);
  EXPECT_EQ(px, static_cast<i32>(12.5 * 65536));
  EXPECT_EQ(z, 700);
  // The load's address was the base before the load replaced it, so r6 carries the shadow.
  const PGXPValue *r6 = pgxp_test_reg(6);
  EXPECT_EQ(r6->raw, word);
  EXPECT_EQ(r6->flags, PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID);
}

}  // namespace
