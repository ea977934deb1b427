// The precise-vertex shadow: how sub-pixel positions travel from the GTE through registers and
// memory to the GPU's vertex lookup, and when they stop being trusted.
#include <gtest/gtest.h>

#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"

namespace {

constexpr u32 kAddr = 0x80001000u;
constexpr u32 xy(int x, int y) { return (static_cast<u32>(x) & 0xFFFF) | (static_cast<u32>(y) << 16); }
constexpr i32 fx(double v) { return static_cast<i32>(v * 65536.0); }

// Instruction words.
constexpr u32 itype(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
constexpr u32 rtype(u32 funct, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr u32 mfc2(u32 rt, u32 rd) { return (0x12u << 26) | (rt << 16) | (rd << 11); }

class Pgxp : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
  void SetUp() override {
    while (pgxp_test_suppress_depth() > 0) pgxp_suppress_end();
    // Switching geometry correction re-decides tracking, so it goes first.
    gte_geometry_correction_set(0);
    pgxp_set_enabled(1);
    pgxp_invalidate_all();
    pgxp_set_cpu_mode(1);
    pgxp_set_tolerance(0.5f);
  }
  void TearDown() override {
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
  }

  // A projected vertex at (12.5, 34.25), depth 500, moved into register 5 by MFC2 and stored
  // to kAddr by SW.
  void project_and_store() {
    pgxp_gte_push_sxy(fx(12.5), fx(34.25), 500, xy(12, 34));
    psx_pgxp_cop2(&ctx, mfc2(5, 14), xy(12, 34), 0);
    psx_pgxp_store(&ctx, itype(0x2B, 29, 5, 0), kAddr, xy(12, 34));
  }
  PgxpStats stats() {
    PgxpStats s;
    pgxp_get_stats(&s);
    return s;
  }
};

TEST_F(Pgxp, ProjectedVertexTravelsToTheGpuLookup) {
  project_and_store();
  i32 px = 0, py = 0;
  u16 z = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(12, 34), 12, 34, &px, &py, &z), 2);
  EXPECT_EQ(px, fx(12.5));
  EXPECT_EQ(py, fx(34.25));
  EXPECT_EQ(z, 500);
  // A scratchpad word and a KSEG1 mirror of the same RAM word share the shadow rules.
  EXPECT_EQ(pgxp_get_precise_vertex(0xA0001000u, xy(12, 34), 12, 34, &px, &py, &z), 2);
  u16 depth = 0;
  EXPECT_EQ(pgxp_load_precise_word(kAddr, xy(12, 34), nullptr, nullptr, &depth), 1);
  EXPECT_EQ(depth, 500);
}

TEST_F(Pgxp, HalfwordStoreFromAPlainRegisterInvalidatesX) {
  project_and_store();
  // SH of 13 into the low half from register 6, which has no shadow.
  psx_pgxp_store(&ctx, itype(0x29, 29, 6, 0), kAddr, 13);
  const PgxpStats before = stats();
  i32 px = 0, py = 0;
  u16 z = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(13, 34), 13, 34, &px, &py, &z), 0);
  EXPECT_EQ(px, 13 << 16);
  EXPECT_EQ(py, 34 << 16);
  const PgxpStats after = stats();
  EXPECT_EQ(after.stale_or_mismatched, before.stale_or_mismatched + 1);
  EXPECT_EQ(after.fallbacks, before.fallbacks + 1);
}

TEST_F(Pgxp, ToleranceRejectsLargeFractions) {
  pgxp_gte_push_sxy(fx(12.75), fx(34.0), 0, xy(12, 34));
  psx_pgxp_cop2(&ctx, mfc2(5, 14), xy(12, 34), 0);
  psx_pgxp_store(&ctx, itype(0x2B, 29, 5, 0), kAddr, xy(12, 34));
  i32 px = 0, py = 0;
  u16 z = 0;
  const u64 rejects = stats().tolerance_rejects;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(12, 34), 12, 34, &px, &py, &z), 0);
  EXPECT_EQ(stats().tolerance_rejects, rejects + 1);
  pgxp_set_tolerance(-1.0f);
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(12, 34), 12, 34, &px, &py, &z), 2);
  EXPECT_EQ(px, fx(12.75));
  // A position whose integer part is not the vertex's is never used.
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(12, 34), 11, 34, &px, &py, &z), 0);
}

TEST_F(Pgxp, AluPropagationOfAddiu) {
  struct Case {
    const char *what;
    int cpu_mode;
    u32 rs_value;
    i32 rs_x;
    i32 imm;
    bool precise;
    i32 want_x;
  };
  const Case cases[] = {
      {"+4 on x 16.3125", 1, xy(16, 7), fx(16.3125), 4, true, fx(20.3125)},
      {"-4 on x 16.3125", 1, xy(16, 7), fx(16.3125), -4, true, fx(12.3125)},
      {"without CPU mode", 0, xy(16, 7), fx(16.3125), 4, false, 0},
      {"carry into the high half", 1, xy(0xFFFE, 7), fx(-2 + 0.25), 4, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pgxp_set_cpu_mode(c.cpu_mode);
    pgxp_test_set_reg(4, PGXPValue{c.rs_x, fx(7.5), 0, PGXP_X_VALID | PGXP_Y_VALID, c.rs_value, pgxp_test_generation()});
    const u32 result = c.rs_value + static_cast<u32>(c.imm);
    psx_pgxp_alu(&ctx, itype(9, 4, 8, static_cast<u32>(c.imm)), result, c.rs_value, 0);
    const PGXPValue *r = pgxp_test_reg(8);
    EXPECT_EQ(r->raw, result);
    if (c.precise) {
      EXPECT_EQ(r->flags, PGXP_X_VALID | PGXP_Y_VALID);
      EXPECT_EQ(r->x, c.want_x);
      EXPECT_EQ(r->y, fx(7.5));  // y follows rs
    } else {
      EXPECT_EQ(r->flags, 0);
    }
  }
}

TEST_F(Pgxp, RegisterMovesShiftsAndLui) {
  pgxp_test_set_reg(4, PGXPValue{fx(3.5), fx(9.25), 0, PGXP_X_VALID | PGXP_Y_VALID, xy(3, 9), pgxp_test_generation()});
  // ADDU r8, r4, r0 is a move: the shadow follows.
  psx_pgxp_alu(&ctx, rtype(33, 4, 0, 8), xy(3, 9), xy(3, 9), 0);
  EXPECT_EQ(pgxp_test_reg(8)->x, fx(3.5));
  EXPECT_EQ(pgxp_test_reg(8)->y, fx(9.25));
  // SRL r9, r4, 16: the high half's y becomes x.
  psx_pgxp_alu(&ctx, rtype(2, 0, 4, 9, 16), 9, xy(3, 9), 16);
  EXPECT_EQ(pgxp_test_reg(9)->flags & PGXP_X_VALID, PGXP_X_VALID);
  EXPECT_EQ(pgxp_test_reg(9)->x, fx(9.25));
  // SLL r10, r4, 16: x becomes y.
  psx_pgxp_alu(&ctx, rtype(0, 0, 4, 10, 16), 3u << 16, xy(3, 9), 16);
  EXPECT_EQ(pgxp_test_reg(10)->y, fx(3.5));
  EXPECT_EQ(pgxp_test_reg(10)->x, 0);
  // LUI r11, 0x1234: an exact integer y.
  psx_pgxp_alu(&ctx, itype(15, 0, 11, 0x1234), 0x12340000u, 0, 0);
  EXPECT_EQ(pgxp_test_reg(11)->y, 0x12340000);
  EXPECT_EQ(pgxp_test_reg(11)->flags, PGXP_X_VALID | PGXP_Y_VALID);
  // AND is not tracked: its destination becomes plain.
  psx_pgxp_alu(&ctx, rtype(36, 4, 4, 8), xy(3, 9), xy(3, 9), xy(3, 9));
  EXPECT_EQ(pgxp_test_reg(8)->flags, 0);
  // MULT leaves HI and LO plain.
  psx_pgxp_muldiv(&ctx, rtype(24, 4, 4, 0), 1, 2);
  EXPECT_EQ(pgxp_test_reg(32)->raw, 1u);
  EXPECT_EQ(pgxp_test_reg(33)->flags, 0);
}

TEST_F(Pgxp, HalfwordLoadTakesTheCoordinateOfItsHalf) {
  project_and_store();
  // LH r7, 2(kAddr): the high half is y = 34.25 and becomes x of the loaded word.
  psx_pgxp_load(&ctx, itype(0x21, 29, 7, 2), kAddr + 2, 34);
  EXPECT_EQ(pgxp_test_reg(7)->flags, PGXP_X_VALID | PGXP_Y_VALID);
  EXPECT_EQ(pgxp_test_reg(7)->x, fx(34.25));
  EXPECT_EQ(pgxp_test_reg(7)->y, 0);
}

TEST_F(Pgxp, SuppressionNestsAndDefersInvalidation) {
  project_and_store();
  const u32 gen = pgxp_test_generation();
  EXPECT_EQ(pgxp_suppress_begin(), 0);
  pgxp_suppress_begin();
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), gen);  // deferred
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_active(), 0);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_active(), 1);
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  i32 px, py;
  u16 z;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(12, 34), 12, 34, &px, &py, &z), 0);  // stale
}

TEST_F(Pgxp, GenerationWrapClearsEverySet) {
  project_and_store();
  pgxp_test_set_generation(0xFFFFFFFFu);
  pgxp_test_seed_gte_sxy(2, xy(1, 1), fx(1.5), fx(1.5), 0, 1);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  int valid = 1;
  pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(pgxp_test_mem(kAddr)->generation, 0u);  // cleared, so never current again
}

TEST_F(Pgxp, IoAndBiosAddressesHaveNoShadow) {
  project_and_store();
  EXPECT_EQ(pgxp_test_mem(0x1F801810u), nullptr);
  EXPECT_EQ(pgxp_test_mem(0xBFC00000u), nullptr);
  // A load from the I/O area makes the register plain; a store there changes nothing.
  psx_pgxp_load(&ctx, itype(0x23, 29, 5, 0), 0x1F801814u, 0x1234);
  EXPECT_EQ(pgxp_test_reg(5)->flags, 0);
  psx_pgxp_store(&ctx, itype(0x2B, 29, 5, 0), 0x1F801810u, 0x1234);
  i32 px, py;
  u16 z;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, xy(12, 34), 12, 34, &px, &py, &z), 2);
}

}  // namespace
