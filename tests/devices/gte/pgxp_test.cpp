// The precise-vertex shadow: how sub-pixel positions travel from the GTE through registers and
// memory to the GPU's vertex lookup, and when they stop being trusted.
#include <gtest/gtest.h>

#include <vector>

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

// The interpreter's note settles most instructions from the live-register mask and the live pages
// without calling the opcode's handler. A random stream of every hooked instruction, run once
// through the note and once through the handlers alone, must leave the same shadow behind: every
// register's and every touched word's coordinates, with and without CPU-mode arithmetic.
TEST_F(Pgxp, NoteShortcutsLeaveTheSameShadowAsTheHandlers) {
  constexpr u32 kBase = 6;  // the memory base register; the arithmetic uses registers 0-5
  const u32 bases[] = {0x80010000u, 0x80012000u, 0x1F800000u, 0x1F801800u};
  struct Step {
    u32 insn;
    u32 base;     // loads and stores: the base address; MFC2: the word pushed to SXY2
    i32 px, py;   // MFC2: the precise position pushed with it
    u32 noise;    // a value for registers and memory
  };
  struct Shadow {
    std::vector<PGXPValue> regs, words;
  };
  // The words a stream can touch, and their starting values.
  auto word_addresses = [&] {
    std::vector<u32> a;
    for (const u32 b : bases)
      for (u32 k = 0; k < 8; ++k) a.push_back(b + 4 * k);
    return a;
  }();

  auto make_stream = [&](u32 seed) {
    u32 rng = seed;
    auto next = [&rng] {
      rng = rng * 1664525u + 1013904223u;
      return rng >> 8;
    };
    const u32 specials[] = {0, 2, 3, 4, 6, 7, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34, 35, 37};
    const u32 primaries[] = {8, 9, 13, 15, 32, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 46, 18};
    std::vector<Step> steps;
    for (int n = 0; n < 80; ++n) {
      const u32 rs = next() % 6, rt = next() % 6, rd = next() % 6;
      const u32 imm_choices[] = {0, 4, 0xFFFC, 0x10, 0x8000, next() & 0xFFFF};
      const u32 imm = imm_choices[next() % 6];
      Step st{};
      st.noise = (next() % 3 == 0) ? (next() << 8 ^ next()) : xy(static_cast<int>(next() % 300) - 8, static_cast<int>(next() % 240));
      st.base = bases[next() % 4];
      st.px = static_cast<i32>(next() % (300 << 16));
      st.py = static_cast<i32>(next() % (240 << 16));
      if (next() % 3 == 0) {
        const u32 f = specials[next() % (sizeof specials / sizeof *specials)];
        st.insn = rtype(f, rs, rt, rd, (f <= 3) ? ((next() & 1) ? 16 : next() % 32) : 0);
      } else {
        const u32 op = primaries[next() % (sizeof primaries / sizeof *primaries)];
        if (op == 18) {
          const u32 moves[] = {0, 2, 4};
          st.insn = (18u << 26) | (moves[next() % 3] << 21) | (rt << 16) | ((next() % 2 ? 14u : next() % 32) << 11);
        } else if (op >= 32) {
          const u32 width = (op == 33 || op == 37 || op == 41) ? 2 : (op == 35 || op == 43) ? 4 : 1;
          st.insn = itype(op, kBase, rt, (next() % 8) * 4 + (width == 2 ? (next() & 2) : width == 1 ? (next() & 3) : 0));
        } else {
          st.insn = itype(op, rs, rt, imm);
        }
      }
      steps.push_back(st);
    }
    return steps;
  };

  // A small interpreter for the hooked instructions: it gives the note the values the real one
  // would, so moves and offsets find the shadows they should.
  auto run = [&](const std::vector<Step> &steps, bool shortcuts) {
    pgxp_invalidate_all();
    PsxCpuContext c{};
    std::vector<u32> mem(word_addresses.size());
    for (size_t k = 0; k < mem.size(); ++k) mem[k] = xy(static_cast<int>(k), static_cast<int>(k * 3));
    auto word_of = [&](u32 a) -> u32 & {
      for (size_t k = 0; k < word_addresses.size(); ++k)
        if (word_addresses[k] == (a & ~3u)) return mem[k];
      ADD_FAILURE() << std::hex << a;
      return mem[0];
    };
    for (const Step &st : steps) {
      const u32 insn = st.insn, op = insn >> 26, f = insn & 0x3F;
      const u8 regs[3] = {static_cast<u8>((insn >> 21) & 31), static_cast<u8>((insn >> 16) & 31),
                          static_cast<u8>((insn >> 11) & 31)};
      const u32 rs = regs[0], rt = regs[1], rd = regs[2], sa = (insn >> 6) & 31;
      const u32 imm16 = insn & 0xFFFF;
      const u32 simm = static_cast<u32>(static_cast<i32>(static_cast<i16>(imm16)));
      u32 imm = simm;
      if (op >= 32) c.gpr[kBase] = st.base;
      const u32 a = c.gpr[rs], b = c.gpr[rt];
      u32 *r = c.gpr;
      if (op == 0) {
        switch (f) {
          case 0: r[rd] = b << sa; break;
          case 2: r[rd] = b >> sa; break;
          case 3: r[rd] = static_cast<u32>(static_cast<i32>(b) >> sa); break;
          case 4: r[rd] = b << (a & 31); break;
          case 6: r[rd] = b >> (a & 31); break;
          case 7: r[rd] = static_cast<u32>(static_cast<i32>(b) >> (a & 31)); break;
          case 16: r[rd] = c.hi; break;
          case 17: c.hi = a; break;
          case 18: r[rd] = c.lo; break;
          case 19: c.lo = a; break;
          case 32: case 33: r[rd] = a + b; break;
          case 34: case 35: r[rd] = a - b; break;
          case 37: r[rd] = a | b; break;
          default: c.hi = st.noise; c.lo = a * b; break;  // multiply and divide
        }
      } else if (op == 15) {
        imm = imm16 << 16;
        r[rt] = imm;
      } else if (op == 13) {
        imm = imm16;
        r[rt] = a | imm;
      } else if (op == 8 || op == 9) {
        r[rt] = a + simm;
      } else if (op == 18) {
        if (rs == 0 && rd == 14) {
          const u32 word = st.noise;
          pgxp_gte_push_sxy(static_cast<i32>((word & 0xFFFF) << 16) + (st.px & 0xFFFF),
                            static_cast<i32>(word & 0xFFFF0000u) + (st.py & 0xFFFF), 0, word);
          r[rt] = word;
        } else if (rs != 4) {
          r[rt] = st.noise;
        }
      } else if (op >= 40) {
        u32 &w = word_of(a + simm);
        const u32 sh = ((a + simm) & 3) * 8;
        if (op == 43) w = b;
        if (op == 41) w = (w & ~(0xFFFFu << sh)) | ((b & 0xFFFF) << sh);
        if (op == 40 || op == 42 || op == 46) w = (w & ~(0xFFu << sh)) | ((b & 0xFF) << sh);
      } else {
        const u32 w = word_of(a + simm), sh = ((a + simm) & 3) * 8;
        if (op == 35) r[rt] = w;
        if (op == 33) r[rt] = static_cast<u32>(static_cast<i32>(static_cast<i16>(w >> sh)));
        if (op == 37) r[rt] = (w >> sh) & 0xFFFF;
        if (op == 32 || op == 34 || op == 36 || op == 38) r[rt] = (w >> sh) & 0xFF;
      }
      r[0] = 0;
      if (shortcuts)
        pgxp_interp_note(&c, insn, regs, imm, a, b);
      else
        pgxp_test_note_by_handler(&c, insn, regs, imm, a, b);
    }
    Shadow out;
    for (u32 i = 0; i < 34; ++i) out.regs.push_back(*pgxp_test_reg(i));
    for (const u32 addr : word_addresses) {
      const PGXPValue *m = pgxp_test_mem(addr);
      out.words.push_back(m ? *m : PGXPValue{});
    }
    return out;
  };

  auto same = [](const PGXPValue &p, const PGXPValue &q) {
    if (p.flags != q.flags) return false;
    if (p.flags == 0) return true;  // plain: the rest describes nothing
    return p.x == q.x && p.y == q.y && p.raw == q.raw && ((p.flags & PGXP_Z_VALID) == 0 || p.z == q.z);
  };
  int precise = 0;
  for (const int cpu : {0, 1}) {
    pgxp_set_cpu_mode(cpu);
    for (u32 seed = 1; seed <= 150; ++seed) {
      SCOPED_TRACE(testing::Message() << "cpu mode " << cpu << ", seed " << seed);
      const std::vector<Step> steps = make_stream(seed);
      const Shadow fast = run(steps, true), full = run(steps, false);
      for (u32 i = 0; i < 34; ++i) {
        EXPECT_TRUE(same(fast.regs[i], full.regs[i])) << "register " << i;
        precise += full.regs[i].flags != 0;
      }
      for (size_t k = 0; k < word_addresses.size(); ++k) {
        EXPECT_TRUE(same(fast.words[k], full.words[k])) << "word " << std::hex << word_addresses[k];
        precise += full.words[k].flags != 0;
      }
    }
  }
  EXPECT_GT(precise, 300);  // the streams did carry precise values to compare
}

}  // namespace
