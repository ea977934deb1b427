// GTE commands against values worked out by hand from the console's documented arithmetic
// (44-bit sums, sf shift, lm floor, saturation flags, reciprocal division). Every expected number
// below is derived in the comment next to it, not taken from a run of the engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/gte/gte.h"

using namespace Vantrel::GTE;

namespace {

// Packs a command word: sf goes to bit 19, mx to 17-18, v to 15-16, cv to 13-14 and lm to bit 10.
// cmd(0x12, 0, 0, 1, 1, 0) gives 0x28012. Nothing is masked, so mx, v and cv must stay within 0 to
// 3 or they spill into the next field. The default cv of 0 selects TR, so MVMVA cases that want no
// translation must pass 3.
constexpr u32 cmd(u32 op, int sf = 1, int lm = 0, u32 mx = 0, u32 v = 0, u32 cv = 0) {
  return op | (static_cast<u32>(sf) << 19) | (mx << 17) | (v << 15) | (cv << 13) | (static_cast<u32>(lm) << 10);
}
// The mask on x keeps the sign bits of a negative x out of the y half: xy(-100, 5) is 0x0005FF9C.
// The shift drops the upper bits of y by itself.
constexpr u32 xy(int x, int y) { return (static_cast<u32>(x) & 0xFFFF) | (static_cast<u32>(y) << 16); }
// Red sits in the low byte and the code in the top one, so (0x80, 0x40, 0x20, 0x30) packs to
// 0x30204080. Components are not masked and must be at most 255.
constexpr u32 rgb(u32 r, u32 g, u32 b, u32 code) { return r | (g << 8) | (b << 16) | (code << 24); }

// Fills the matrix row by row from a flat list. There is no length check: more than nine values
// would write past the array, and fewer leave the remaining elements as they were.
void set_matrix(i16 m[3][3], std::initializer_list<int> v) {
  int i = 0;
  for (int e : v) m[i / 3][i % 3] = static_cast<i16>(e), ++i;
}

// The colour cases share: RGBC = (0x80, 0x40, 0x20) with code 0x30, far colour 0, IR0 = 0x800
// (half-way), so a depth cue halves the colour, and LLM = identity on the 4096 scale.
GTEState colour_base() {
  // Everything not set here stays zero. BK therefore adds nothing to the light, and LCM is a zero
  // matrix, so a lighting case must fill LCM itself or its result is black.
  GTEState s{};
  s.RGBC = rgb(0x80, 0x40, 0x20, 0x30);
  s.IR[0] = 0x800;
  set_matrix(s.LLM, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  return s;
}

// A projection setup: RT = identity, TR = (0, 0, 1000), H = 1000, screen centre (160, 120),
// DQA = -100, DQB = 0x01000000. For SZ3 = 1000 the division gives q = 0x10000 exactly:
// n = 6, d = h = 64000, table[244] = 5, u = 262, d2 = ((128 - 16768000) >> 8) + 0x20000 = 65572,
// r = (65572 * 262 + 128) >> 8 = 67109, q = (64000 * 67109 + 0x8000) >> 16 = 65536.
// MAC0 = 65536 * -100 + 0x01000000 = 10223616, IR0 = 10223616 >> 12 = 2496.
GTEState projection_base() {
  // Vertices start at zero as well, so a case only writes the coordinates it cares about, and a
  // vertex with z 0 ends up at the depth given by TR.
  GTEState s{};
  set_matrix(s.RT, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  s.TR[2] = 1000;
  s.H = 1000;
  // The screen offsets are 16.16 fixed point. With q = 0x10000 (1.0), a vertex x of 100 adds 100
  // << 16 to this, and the upper half of the sum is the pixel, 260.
  s.OFX = 160 << 16;
  s.OFY = 120 << 16;
  s.DQA = -100;
  s.DQB = 0x01000000;
  return s;
}

// One table row: setup prepares a zeroed state, fn runs once with command, then check reads the
// outcome. The check receives the state as const, so it cannot disturb what it inspects.
struct Case {
  const char *name;
  std::function<void(GTEState &)> setup;
  void (*fn)(GTEState *, u32);
  u32 command;
  std::function<void(const GTEState &)> check;
};

// Leaves out IR[0], which holds the depth cue factor rather than a vector component; cases that
// care about it check it on their own.
void expect_ir(const GTEState &s, int a, int b, int c) {
  EXPECT_EQ(s.IR[1], a);
  EXPECT_EQ(s.IR[2], b);
  EXPECT_EQ(s.IR[3], c);
}
// Leaves out MAC[0] because it carries scalar results: the NCLIP area, the average Z product or
// the depth cue sum.
void expect_mac(const GTEState &s, int a, int b, int c) {
  EXPECT_EQ(s.MAC[1], a);
  EXPECT_EQ(s.MAC[2], b);
  EXPECT_EQ(s.MAC[3], c);
}

// Builds the whole table. Cases don't depend on each other or on their order, since the runner
// gives each one its own state.
std::vector<Case> cases() {
  std::vector<Case> c;

  // --- Perspective ---
  c.push_back({"RTPS ordinary: (100, 50, 0) lands 100, 50 from the centre", [](GTEState &s) {
                 // The assignment replaces the whole state, so it has to come before the vertex
                 // writes, here and in the other cases that start from a base.
                 s = projection_base();
                 s.V[0][0] = 100, s.V[0][1] = 50;
               },
               gte_rtps, cmd(0x01), [](const GTEState &s) {
                 expect_mac(s, 100, 50, 1000);
                 expect_ir(s, 100, 50, 1000);
                 EXPECT_EQ(s.SZ[3], 1000);
                 EXPECT_EQ(s.SXY[2], xy(260, 170));
                 // SXYP must read the same as the newest entry of the screen coordinate FIFO.
                 EXPECT_EQ(s.SXYP, xy(260, 170));
                 // The depth cue is the last use of MAC0 in the command, so this is the cue sum
                 // and not the screen coordinate sum.
                 EXPECT_EQ(s.MAC[0], 10223616);
                 EXPECT_EQ(s.IR[0], 2496);
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  c.push_back({"RTPS with H >= 2*SZ3 (SZ3 = 0): q = 0x1FFFF, flags 17 and 31", [](GTEState &s) {
                 s = projection_base();
                 s.TR[2] = 0;
                 // With DQA 1 and DQB 0 the depth cue sum is the quotient itself, which makes the
                 // otherwise invisible q readable in MAC0.
                 s.DQA = 1;
                 s.DQB = 0;
               },
               gte_rtps, cmd(0x01), [](const GTEState &s) {
                 EXPECT_EQ(s.SZ[3], 0);
                 EXPECT_EQ(s.SXY[2], xy(160, 120));  // IR1 = IR2 = 0
                 EXPECT_EQ(s.MAC[0], 0x1FFFF);        // q * DQA shows the quotient
                 EXPECT_EQ(s.IR[0], 0x1F);            // 0x1FFFF >> 12
                 EXPECT_EQ(s.FLAG, 0x80020000u);
               }});
  c.push_back({"RTPS saturates SX at 0x3FF with flag 14", [](GTEState &s) {
                 s = projection_base();
                 s.V[0][0] = 2000;
               },
               gte_rtps, cmd(0x01), [](const GTEState &s) {
                 EXPECT_EQ(s.SXY[2], xy(0x3FF, 120));  // 2000 + 160 > 0x3FF
                 // Bit 14 brings the summary bit 31 with it. Y stays at 120, so bit 13 must remain
                 // clear.
                 EXPECT_EQ(s.FLAG, 0x80004000u);
               }});
  c.push_back({"RTPS sf=0, z sum 0x10000: IR3 clamps without flag 22", [](GTEState &s) {
                 // Starts from a blank state, not the projection base: RT is zero, so TR alone
                 // makes the z sum, and zero H, DQA and DQB keep the later steps from raising
                 // flags.
                 s = GTEState{};
                 s.TR[2] = 16;  // 16 * 4096 = 0x10000
               },
               gte_rtps, cmd(0x01, 0), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[3], 0x10000);
                 // With sf=0 the value being clamped is the unshifted 0x10000, but flag 22 is
                 // decided on the sum shifted by 12. That is 16 and in range, so IR3 saturates
                 // silently.
                 EXPECT_EQ(s.IR[3], 0x7FFF);
                 EXPECT_EQ(s.SZ[3], 16);  // 0x10000 >> 12
                 EXPECT_EQ(s.FLAG, 0u);   // H = 0 < 32: the division runs, q = 0
               }});
  c.push_back({"RTPS sf=1, z sum 0x8000000: MAC3 0x8000, IR3 0x7FFF with flag 22", [](GTEState &s) {
                 s = GTEState{};
                 s.TR[2] = 0x8000;
               },
               gte_rtps, cmd(0x01, 1), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[3], 0x8000);
                 EXPECT_EQ(s.IR[3], 0x7FFF);
                 // SZ3 is unsigned with a limit of 0xFFFF, so the depth that overflows the signed
                 // IR3 by one still fits here and flag 18 stays clear.
                 EXPECT_EQ(s.SZ[3], 0x8000);
                 EXPECT_EQ(s.FLAG, 0x00400000u);  // bit 22 is not part of the summary
               }});
  // V1 lies behind the screen: its z sum is (1000 - 2000) * 4096, SZ3 clamps to 0 (flag 18),
  // then H = 1000 >= 0 gives q = 0x1FFFF (flag 17) and the vertex lands on the centre.
  c.push_back({"RTPT with one vertex behind the screen", [](GTEState &s) {
                 s = projection_base();
                 // A marker for the depth FIFO: three pushes move the old SZ3 down to SZ0, where
                 // the check looks for it.
                 s.SZ[3] = 0x1234;
                 s.V[0][0] = 100, s.V[0][1] = 50;
                 s.V[1][2] = -2000;
                 s.V[2][0] = -100, s.V[2][1] = -50;
               },
               gte_rtpt, cmd(0x30), [](const GTEState &s) {
                 EXPECT_EQ(s.SXY[0], xy(260, 170));
                 EXPECT_EQ(s.SXY[1], xy(160, 120));
                 EXPECT_EQ(s.SXY[2], xy(60, 70));
                 EXPECT_EQ(s.SZ[0], 0x1234);
                 EXPECT_EQ(s.SZ[1], 1000);
                 EXPECT_EQ(s.SZ[2], 0);
                 EXPECT_EQ(s.SZ[3], 1000);
                 // IR and MAC keep the values of the last vertex transformed, V2.
                 expect_ir(s, -100, -50, 1000);
                 EXPECT_EQ(s.IR[0], 2496);  // depth cue from the last vertex only
                 // Flags accumulate over the three vertices. Bits 18 and 17 come from V1 alone and
                 // must survive the clean transform of V2; bit 31 sums them up.
                 EXPECT_EQ(s.FLAG, 0x80060000u);
               }});

  // --- NCLIP: SXY (0,0) (10,0) (0,10) ---
  c.push_back({"NCLIP counter-clockwise on screen is positive", [](GTEState &s) {
                 s.SXY[0] = xy(0, 0), s.SXY[1] = xy(10, 0), s.SXY[2] = xy(0, 10);
               },
               gte_nclip, cmd(0x06), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[0], 100);  // 10 * (10 - 0)
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  c.push_back({"NCLIP clockwise is negative", [](GTEState &s) {
                 // The same triangle with its last two vertices swapped, which flips the sign:
                 // only x2 * (y0 - y1) = 10 * (0 - 10) is left.
                 s.SXY[0] = xy(0, 0), s.SXY[1] = xy(0, 10), s.SXY[2] = xy(10, 0);
               },
               gte_nclip, cmd(0x06), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[0], -100);
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  // 32767 * 65535 + (-32768) * (-32768) = 3221127169 > 2^31 - 1: flag 16, low word 0xBFFE8001.
  c.push_back({"NCLIP overflow keeps the low 32 bits", [](GTEState &s) {
                 s.SXY[0] = xy(0, -32768), s.SXY[1] = xy(32767, 0), s.SXY[2] = xy(-32768, 32767);
               },
               gte_nclip, cmd(0x06), [](const GTEState &s) {
                 // MAC0 is signed and the wrapped value has its top bit set, so the cast lets it
                 // be compared as a bit pattern.
                 EXPECT_EQ(static_cast<u32>(s.MAC[0]), 0xBFFE8001u);
                 EXPECT_EQ(s.FLAG, 0x80010000u);
               }});

  // --- OP: D = (2, 3, 4), IR = (5, 6, 7): (21 - 24, 20 - 14, 12 - 15) = (-3, 6, -3) ---
  c.push_back({"OP lm=0", [](GTEState &s) {
                 // OP takes its first vector from the diagonal of RT, so the other elements can
                 // stay zero.
                 s.RT[0][0] = 2, s.RT[1][1] = 3, s.RT[2][2] = 4;
                 s.IR[1] = 5, s.IR[2] = 6, s.IR[3] = 7;
               },
               gte_op, cmd(0x0C, 0, 0), [](const GTEState &s) {
                 expect_mac(s, -3, 6, -3);
                 expect_ir(s, -3, 6, -3);
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  c.push_back({"OP lm=1 floors IR at 0 with flags 24 and 22", [](GTEState &s) {
                 s.RT[0][0] = 2, s.RT[1][1] = 3, s.RT[2][2] = 4;
                 s.IR[1] = 5, s.IR[2] = 6, s.IR[3] = 7;
               },
               gte_op, cmd(0x0C, 0, 1), [](const GTEState &s) {
                 // The lm floor applies to IR only; MAC keeps its negative results.
                 expect_mac(s, -3, 6, -3);
                 expect_ir(s, 0, 6, 0);
                 // Bits 24 and 22 mark IR1 and IR3 being raised to 0. IR2 was already positive, so
                 // bit 23 is clear, and bit 24 is what sets bit 31.
                 EXPECT_EQ(s.FLAG, 0x81400000u);
               }});

  // --- SQR ---
  c.push_back({"SQR squares and saturates IR3", [](GTEState &s) { s.IR[1] = 3, s.IR[2] = -4, s.IR[3] = 0x7FFF; },
               gte_sqr, cmd(0x28, 0), [](const GTEState &s) {
                 // 0x7FFF squared is 0x3FFF0001, which fits MAC3 without overflow; only the copy
                 // into IR3 saturates.
                 expect_mac(s, 9, 16, 0x3FFF0001);
                 expect_ir(s, 9, 16, 0x7FFF);
                 EXPECT_EQ(s.FLAG, 0x00400000u);
               }});
  c.push_back({"SQR sf=1 shifts", [](GTEState &s) { s.IR[1] = 0x1000, s.IR[2] = 0x800, s.IR[3] = -0x1000; },
               gte_sqr, cmd(0x28, 1), [](const GTEState &s) {
                 // On the 4096 scale these are 1.0, 0.5 and -1.0, giving 1.0, 0.25 and 1.0: 0x800
                 // * 0x800 >> 12 = 0x400.
                 expect_mac(s, 0x1000, 0x400, 0x1000);
                 EXPECT_EQ(s.FLAG, 0u);
               }});

  // --- Average Z ---
  c.push_back({"AVSZ3: 0x555 * (100 + 200 + 300) = 819000, OTZ 199", [](GTEState &s) {
                 // SZ0 gets a large value on purpose: AVSZ3 averages SZ1 to SZ3 only, and using
                 // SZ0 would throw the result far off.
                 s.SZ[0] = 9999, s.SZ[1] = 100, s.SZ[2] = 200, s.SZ[3] = 300;
                 // 0x555 is 1365, just under 4096 / 3, so the average of 200 comes out as 199
                 // after truncation.
                 s.ZSF3 = 0x555;
               },
               gte_avsz3, cmd(0x2D), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[0], 819000);
                 EXPECT_EQ(s.OTZ, 199);
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  c.push_back({"AVSZ3 negative scale: OTZ 0 with flag 18", [](GTEState &s) {
                 s.SZ[1] = 100, s.SZ[2] = 200, s.SZ[3] = 300;
                 s.ZSF3 = -1;
               },
               gte_avsz3, cmd(0x2D), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[0], -600);
                 // -600 >> 12 is -1, below the unsigned range of OTZ, so it is clamped to 0.
                 EXPECT_EQ(s.OTZ, 0);
                 EXPECT_EQ(s.FLAG, 0x80040000u);
               }});
  c.push_back({"AVSZ4: 0x7FFF * 4000 >> 12 = 31999", [](GTEState &s) {
                 for (auto &z : s.SZ) z = 1000;
                 s.ZSF4 = 0x7FFF;
               },
               gte_avsz4, cmd(0x2E), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[0], 131068000);
                 EXPECT_EQ(s.OTZ, 31999);
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  // 0x7FFF * 4 * 0xFFFF = 8589541380 > 2^31 - 1: OTZ 0xFFFF, flags 16 and 18; the low word of the
  // product is 8589541380 - 2 * 2^32 = -393212.
  c.push_back({"AVSZ4 overflow", [](GTEState &s) {
                 for (auto &z : s.SZ) z = 0xFFFF;
                 s.ZSF4 = 0x7FFF;
               },
               gte_avsz4, cmd(0x2E), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[0], -393212);
                 // OTZ must come from the full product, 8589541380 >> 12 = 2097056, which clamps
                 // high. Taking it from the wrapped, negative MAC0 would give 0 instead.
                 EXPECT_EQ(s.OTZ, 0xFFFF);
                 EXPECT_EQ(s.FLAG, 0x80050000u);
               }});

  // --- MVMVA: RT rows (1 2 3)(4 5 6)(7 8 9), LLM diag (10 20 30), LCM diag (-1 -2 -3);
  // V0 (1 2 3), V1 (4 5 6), V2 (7 8 9), IR (IR0 5, 10 20 30); TR (1 2 3), BK (10 20 30),
  // FC (100 200 300), RGBC red 2.
  auto mv = [](GTEState &s) {
    // The three matrices, the vectors and the translations all differ, so picking the wrong
    // selector changes the result.
    set_matrix(s.RT, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    set_matrix(s.LLM, {10, 0, 0, 0, 20, 0, 0, 0, 30});
    set_matrix(s.LCM, {-1, 0, 0, 0, -2, 0, 0, 0, -3});
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) s.V[i][k] = static_cast<i16>(3 * i + k + 1);
    s.IR[0] = 5, s.IR[1] = 10, s.IR[2] = 20, s.IR[3] = 30;
    s.TR[0] = 1, s.TR[1] = 2, s.TR[2] = 3;
    s.BK[0] = 10, s.BK[1] = 20, s.BK[2] = 30;
    s.FC[0] = 100, s.FC[1] = 200, s.FC[2] = 300;
    // Red matters only to the fourth matrix selector, which builds two of its elements from it: 2
    // << 4 = 32.
    s.RGBC = rgb(2, 0, 0, 0);
  };
  c.push_back({"MVMVA RT * V0, no translation", mv, gte_mvmva, cmd(0x12, 0, 0, 0, 0, 3), [](const GTEState &s) {
                 expect_mac(s, 14, 32, 50);  // 1+4+9, 4+10+18, 7+16+27
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  c.push_back({"MVMVA LLM * V1 + TR", mv, gte_mvmva, cmd(0x12, 0, 0, 1, 1, 0), [](const GTEState &s) {
                 expect_mac(s, 4136, 8292, 12468);  // 4096+40, 8192+100, 12288+180
                 expect_ir(s, 4136, 8292, 12468);
               }});
  // The sums fit MAC easily but exceed 0x7FFF, so each IR component clamps and sets its own flag,
  // bits 24, 23 and 22.
  c.push_back({"MVMVA LCM * V2 + BK saturates all three", mv, gte_mvmva, cmd(0x12, 0, 0, 2, 2, 1),
               [](const GTEState &s) {
                 expect_mac(s, 40953, 81904, 122853);  // 40960-7, 81920-16, 122880-27
                 expect_ir(s, 0x7FFF, 0x7FFF, 0x7FFF);
                 EXPECT_EQ(s.FLAG, 0x81C00000u);
               }});
  // Vector selector 3 reads IR1 to IR3, which the command also overwrites, so the inputs must be
  // used before the results land: 1*10 + 2*20 + 3*30 = 140.
  c.push_back({"MVMVA RT * IR vector", mv, gte_mvmva, cmd(0x12, 0, 0, 0, 3, 3), [](const GTEState &s) {
                 expect_mac(s, 140, 320, 500);
               }});
  c.push_back({"MVMVA sf=1: (LLM * IR + TR) >> 12", mv, gte_mvmva, cmd(0x12, 1, 0, 1, 3, 0), [](const GTEState &s) {
                 // TR is scaled by 4096 before the sum, so after the shift it returns as 1, 2, 3,
                 // while the products 100, 400 and 900 are too small to show.
                 expect_mac(s, 1, 2, 3);  // 4196 >> 12, 8592 >> 12, 13188 >> 12
               }});
  // Matrix selector 3: rows (-(2 << 4), 2 << 4, IR0) = (-32, 32, 5), three times RT13 = 3,
  // three times RT22 = 5; with V0: -32 + 64 + 15, 3 * 6, 5 * 6.
  c.push_back({"MVMVA fourth matrix selector", mv, gte_mvmva, cmd(0x12, 0, 0, 3, 0, 3), [](const GTEState &s) {
                 expect_mac(s, 47, 18, 30);
               }});
  // Far-colour translation: FC * 4096 + M1 * x is computed for its flags only (409601, 819204,
  // 1228807 are all above 0x7FFF); the result is M2 * y + M3 * z: 4 + 9, 10 + 18, 16 + 27.
  c.push_back({"MVMVA with FC keeps only the flags of the first column", mv, gte_mvmva, cmd(0x12, 0, 0, 0, 0, 2),
               [](const GTEState &s) {
                 expect_mac(s, 13, 28, 43);
                 // The flags below report saturation although these values are small, because they
                 // stem from the discarded first column sum.
                 expect_ir(s, 13, 28, 43);
                 EXPECT_EQ(s.FLAG, 0x81C00000u);
               }});

  // --- Lighting and colour (see colour_base) ---
  c.push_back({"NCS", [](GTEState &s) {
                 s = colour_base();
                 s.V[0][0] = 0x1000;
                 // V0 is a unit x vector and LLM is the identity, so the first column of LCM
                 // becomes the light: 2048, 1024, 512.
                 set_matrix(s.LCM, {0x800, 0, 0, 0x400, 0, 0, 0x200, 0, 0});
               },
               gte_ncs, cmd(0x1E), [](const GTEState &s) {
                 expect_mac(s, 2048, 1024, 512);
                 // MAC >> 4 gives 128, 64, 32. This equals the colour in RGBC only by the choice
                 // of LCM; NCS takes nothing but the code byte from RGBC.
                 EXPECT_EQ(s.RGB[2], rgb(128, 64, 32, 0x30));
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  c.push_back({"NCS colour saturates at 255 (flag 21, outside the summary)", [](GTEState &s) {
                 s = colour_base();
                 s.V[0][0] = 0x1000;
                 set_matrix(s.LCM, {0x1000, 0, 0, 0x400, 0, 0, 0x200, 0, 0});
               },
               gte_ncs, cmd(0x1E), [](const GTEState &s) {
                 EXPECT_EQ(s.RGB[2], rgb(255, 64, 32, 0x30));  // 4096 >> 4 = 256
                 EXPECT_EQ(s.FLAG, 0x00200000u);
               }});
  c.push_back({"NCS lm=1 floors a negative light at 0", [](GTEState &s) {
                 s = colour_base();
                 s.V[0][0] = 0x1000;
                 set_matrix(s.LCM, {-0x800, 0, 0, 0x400, 0, 0, 0x200, 0, 0});
               },
               gte_ncs, cmd(0x1E, 1, 1), [](const GTEState &s) {
                 EXPECT_EQ(s.MAC[1], -2048);
                 EXPECT_EQ(s.IR[1], 0);
                 EXPECT_EQ(s.RGB[2], rgb(0, 64, 32, 0x30));
                 // Bit 24 is IR1 floored by lm. Bit 21 is the red channel, where -2048 >> 4 = -128
                 // is clamped to 0.
                 EXPECT_EQ(s.FLAG, 0x81200000u);
               }});
  c.push_back({"NCT lights V0, V1, V2 in turn", [](GTEState &s) {
                 s = colour_base();
                 // Each vertex points along another axis and so picks another column of LCM, which
                 // makes a repeated or swapped vertex visible in the reds.
                 s.V[0][0] = 0x1000, s.V[1][1] = 0x1000, s.V[2][2] = 0x1000;
                 set_matrix(s.LCM, {0x800, 0x400, 0x200, 0, 0, 0, 0, 0, 0});
               },
               gte_nct, cmd(0x20), [](const GTEState &s) {
                 EXPECT_EQ(s.RGB[0], rgb(128, 0, 0, 0x30));
                 EXPECT_EQ(s.RGB[1], rgb(64, 0, 0, 0x30));
                 EXPECT_EQ(s.RGB[2], rgb(32, 0, 0, 0x30));
               }});
  // Light 2048 in each channel times RGBC: (0x80 * 2048) << 4 >> 12 = 1024 -> 64; 32; 16.
  c.push_back({"NCCS", [](GTEState &s) {
                 s = colour_base();
                 s.V[0][0] = 0x1000;
                 set_matrix(s.LCM, {0x800, 0, 0, 0x800, 0, 0, 0x800, 0, 0});
               },
               gte_nccs, cmd(0x1B), [](const GTEState &s) {
                 expect_mac(s, 1024, 512, 256);
                 EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30));
               }});
  c.push_back({"NCCT", [](GTEState &s) {
                 s = colour_base();
                 // V1 is half as long as V0 and V2 stays zero, so the three colours are expected
                 // at half, quarter and no brightness, the last still carrying the code byte.
                 s.V[0][0] = 0x1000, s.V[1][0] = 0x800;
                 set_matrix(s.LCM, {0x800, 0, 0, 0x800, 0, 0, 0x800, 0, 0});
               },
               gte_ncct, cmd(0x3F), [](const GTEState &s) {
                 EXPECT_EQ(s.RGB[0], rgb(64, 32, 16, 0x30));
                 EXPECT_EQ(s.RGB[1], rgb(32, 16, 8, 0x30));
                 EXPECT_EQ(s.RGB[2], rgb(0, 0, 0, 0x30));
               }});
  c.push_back({"CC", [](GTEState &s) {
                 s = colour_base();
                 // CC starts from the light already in IR, so no vertex is set and LLM plays no
                 // part. An identity LCM passes the 0x800 through.
                 s.IR[1] = s.IR[2] = s.IR[3] = 0x800;
                 set_matrix(s.LCM, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
               },
               gte_cc, cmd(0x1C), [](const GTEState &s) { EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30)); }});
  // Depth cue with FC 0 and IR0 half: (in + 0x800 * (-in >> 12)) >> 12 = in / 2 >> 12.
  c.push_back({"DPCS halves towards a black far colour", [](GTEState &s) { s = colour_base(); }, gte_dpcs,
               cmd(0x10), [](const GTEState &s) {
                 // For red the input is 0x80 << 16 = 0x800000; the difference to black is -2048
                 // after the shift, and 0x800 * -2048 removes 0x400000, leaving 0x400000 >> 12 =
                 // 1024.
                 expect_mac(s, 1024, 512, 256);
                 EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30));
                 EXPECT_EQ(s.FLAG, 0u);
               }});
  // FC red 0x10000: (0x10000000 - 0x800000) >> 12 = 63488 clamps to 0x7FFF (flag 24), then
  // (0x800000 + 0x800 * 0x7FFF) >> 12 = 18431, whose colour 1151 clamps to 255 (flag 21).
  c.push_back({"DPCS saturating far colour", [](GTEState &s) {
                 s = colour_base();
                 s.FC[0] = 0x10000;
               },
               gte_dpcs, cmd(0x10), [](const GTEState &s) {
                 // Proves the clamp of the intermediate difference: with the unclamped 63488 the
                 // result would be 2048 + 31744 = 33792.
                 EXPECT_EQ(s.MAC[1], 18431);
                 EXPECT_EQ(s.RGB[2], rgb(255, 32, 16, 0x30));
                 EXPECT_EQ(s.FLAG, 0x81200000u);
               }});
  c.push_back({"INTPL", [](GTEState &s) {
                 s = colour_base();
                 // INTPL blends the vector in IR, not RGBC: 0x800 is halved to 1024, and 1024 >> 4
                 // is 64.
                 s.IR[1] = 0x800, s.IR[2] = 0x400, s.IR[3] = 0x200;
               },
               gte_intpl, cmd(0x11), [](const GTEState &s) { EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30)); }});
  c.push_back({"NCDS", [](GTEState &s) {
                 s = colour_base();
                 s.V[0][0] = 0x1000;
                 // Full light leaves the RGBC colour unchanged, so the halving seen in the result
                 // comes from the depth cue alone. NCCS reaches the same numbers through half
                 // light and no cue.
                 set_matrix(s.LCM, {0x1000, 0, 0, 0x1000, 0, 0, 0x1000, 0, 0});
               },
               gte_ncds, cmd(0x13), [](const GTEState &s) { EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30)); }});
  c.push_back({"NCDT", [](GTEState &s) {
                 s = colour_base();
                 s.V[0][0] = 0x1000, s.V[1][0] = 0x800;
                 set_matrix(s.LCM, {0x1000, 0, 0, 0x1000, 0, 0, 0x1000, 0, 0});
               },
               gte_ncdt, cmd(0x16), [](const GTEState &s) {
                 EXPECT_EQ(s.RGB[0], rgb(64, 32, 16, 0x30));
                 EXPECT_EQ(s.RGB[1], rgb(32, 16, 8, 0x30));
                 EXPECT_EQ(s.RGB[2], rgb(0, 0, 0, 0x30));
               }});
  c.push_back({"CDP", [](GTEState &s) {
                 s = colour_base();
                 s.IR[1] = s.IR[2] = s.IR[3] = 0x1000;
                 set_matrix(s.LCM, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
               },
               gte_cdp, cmd(0x14), [](const GTEState &s) { EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30)); }});
  c.push_back({"DCPL", [](GTEState &s) {
                 s = colour_base();
                 // LCM is left at zero here: DCPL multiplies RGBC by IR directly, and a detour
                 // through the colour matrix would turn the result black.
                 s.IR[1] = s.IR[2] = s.IR[3] = 0x1000;
               },
               gte_dpcl, cmd(0x29), [](const GTEState &s) { EXPECT_EQ(s.RGB[2], rgb(64, 32, 16, 0x30)); }});
  c.push_back({"DPCT processes each FIFO colour once, in order", [](GTEState &s) {
                 s = colour_base();
                 // A different channel in each slot shows a colour that is skipped, repeated or
                 // halved twice. The code bytes are 0 so that the 0x30 in the results can only
                 // come from RGBC.
                 s.RGB[0] = rgb(0x80, 0, 0, 0), s.RGB[1] = rgb(0, 0x40, 0, 0), s.RGB[2] = rgb(0, 0, 0x20, 0);
               },
               gte_dpct, cmd(0x2A), [](const GTEState &s) {
                 EXPECT_EQ(s.RGB[0], rgb(64, 0, 0, 0x30));
                 EXPECT_EQ(s.RGB[1], rgb(0, 32, 0, 0x30));
                 EXPECT_EQ(s.RGB[2], rgb(0, 0, 16, 0x30));
               }});
  c.push_back({"GPF", [](GTEState &s) {
                 s = colour_base();
                 s.IR[1] = 0x1000, s.IR[2] = 0x800, s.IR[3] = 0x400;
               },
               gte_gpf, cmd(0x3D), [](const GTEState &s) {
                 // GPF scales IR by IR0, here one half, and doesn't use the RGBC colour: 0x800 *
                 // 0x1000 >> 12 = 2048.
                 expect_mac(s, 2048, 1024, 512);
                 EXPECT_EQ(s.RGB[2], rgb(128, 64, 32, 0x30));
               }});
  c.push_back({"GPF sf=0 saturates", [](GTEState &s) {
                 s = colour_base();
                 s.IR[0] = 0x1000, s.IR[1] = 0x7FFF;
               },
               gte_gpf, cmd(0x3D, 0), [](const GTEState &s) {
                 // Without the shift the whole product, 134213632, stays in MAC1. It fits 32 bits,
                 // so only IR1 and the red channel saturate.
                 EXPECT_EQ(s.MAC[1], 0x1000 * 0x7FFF);
                 EXPECT_EQ(s.IR[1], 0x7FFF);
                 EXPECT_EQ(s.RGB[2], rgb(255, 0, 0, 0x30));
                 EXPECT_EQ(s.FLAG, 0x81200000u);
               }});
  c.push_back({"GPL adds to the previous MAC", [](GTEState &s) {
                 s = colour_base();
                 s.IR[1] = 0x1000, s.IR[2] = 0x800, s.IR[3] = 0x400;
                 s.MAC[1] = 100, s.MAC[2] = 200, s.MAC[3] = 300;
               },
               gte_gpl, cmd(0x3E), [](const GTEState &s) {
                 // The old MAC is scaled up by 12 bits before the sum when sf is 1, so it comes
                 // back whole after the shift: 2048 + 100 = 2148.
                 expect_mac(s, 2148, 1224, 812);
                 EXPECT_EQ(s.RGB[2], rgb(134, 76, 50, 0x30));  // >> 4
               }});
  return c;
}

// Runs the table against a fresh zeroed state per case. The trace adds the case name to failures,
// which would otherwise point only at a shared check line.
TEST(GteCommands, HandComputedCases) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    GTEState s{};
    c.setup(s);
    c.fn(&s, c.command);
    c.check(s);
  }
}

// Checks both ends by value, then every index from 0 to 255 by derivation. Index 256 lies outside
// the loop and is covered only by its direct check; the largest divisors round up to it.
TEST(GteDivision, TableEndsAndNewtonDerivationAgree) {
  EXPECT_EQ(gte_division_table(0), 255);
  EXPECT_EQ(gte_division_table(1), 253);
  EXPECT_EQ(gte_division_table(2), 251);
  EXPECT_EQ(gte_division_table(3), 249);
  EXPECT_EQ(gte_division_table(253), 1);
  EXPECT_EQ(gte_division_table(254), 0);
  EXPECT_EQ(gte_division_table(255), 0);
  EXPECT_EQ(gte_division_table(256), 0);
  // The same table by three Newton steps on the reciprocal, the way the hardware's was made.
  for (int i = 0; i < 256; ++i) {
    const u32 d = 256u + static_cast<u32>(i);
    // A straight-line first guess at the reciprocal. For index 0, d is 256 and x goes 768, 960,
    // 1020, 1023 over the three steps.
    u32 x = 1024u - d;
    for (int k = 0; k < 3; ++k) x = ((0x80000u - d * x) * x) >> 18;
    // The result runs from 511 down to 256, and the cast to eight bits drops the constant 256: 511
    // is stored as 255. The division restores it by adding 0x101 to the entry.
    EXPECT_EQ(gte_division_table(i), static_cast<u8>(((x + 1) >> 1) - 1)) << i;
  }
}

// Covers an exact ratio of one, a ratio just under the limit of two where the overflow value
// 0x1FFFF must not appear yet, and the smallest ratio, which uses the last table entry.
TEST(GteDivision, QuotientCases) {
  EXPECT_EQ(gte_divide(1000, 1000), 0x10000u);  // worked out above projection_base
  // H = 0x8000, SZ3 = 0x4001 (just above H / 2): n = 1, d = 0x8002, h = 0x10000, index 0 ->
  // u = 0x200, d2 = ((0x80 - 0x1000400) >> 8) + 0x20000 = 0xFFFC, r = (0xFFFC * 0x200 + 0x80) >> 8
  // = 0x1FFF8, q = (0x10000 * 0x1FFF8 + 0x8000) >> 16 = 0x1FFF8 (2 * (1 - 1/16384) in 16.16).
  EXPECT_EQ(gte_divide(0x8000, 0x4001), 0x1FFF8u);
  // H = 1, SZ3 = 0xFFFF: n = 0, index (0x7FFF + 0x40) >> 7 = 256 -> u = 0x101,
  // d2 = ((0x80 - 0x100FEFF) >> 8) + 0x20000 = 0xFF01, r = (0xFF01 * 0x101 + 0x80) >> 8 = 0x10000,
  // q = (0x10000 + 0x8000) >> 16 = 1.
  EXPECT_EQ(gte_divide(1, 0xFFFF), 1u);
}

}  // namespace
