// The GTE's commands on a decoded register set, bit for bit as the console computes them: sums
// in 44-bit accumulators with overflow flags, results shifted by sf and saturated by lm, colours
// pushed through a three-entry FIFO, and perspective division by a reciprocal table.
//
// A 3D game issues thousands of these per frame, so each command keeps its flags, MAC and IR
// values in locals and writes the register set once at the end; every step below is inlined
// into the command that uses it.
#include <bit>

#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"

#define GTE_INLINE inline __attribute__((always_inline))

namespace Vantrel::GTE {

namespace {

// FLAG bits.
constexpr u32 F_MAC_POS[4] = {0, 1u << 30, 1u << 29, 1u << 28};
constexpr u32 F_MAC_NEG[4] = {0, 1u << 27, 1u << 26, 1u << 25};
constexpr u32 F_IR[4] = {1u << 12, 1u << 24, 1u << 23, 1u << 22};
constexpr u32 F_COLOUR[3] = {1u << 21, 1u << 20, 1u << 19};
constexpr u32 F_SZ_OTZ = 1u << 18;
constexpr u32 F_DIVIDE = 1u << 17;
constexpr u32 F_MAC0_POS = 1u << 16;
constexpr u32 F_MAC0_NEG = 1u << 15;
constexpr u32 F_SX2 = 1u << 14;
constexpr u32 F_SY2 = 1u << 13;
constexpr u32 F_SUMMARY_SOURCES = 0x7F87E000u;

constexpr i64 MAC_MAX = (i64{1} << 43) - 1;
constexpr i64 MAC_MIN = -(i64{1} << 43);

// What every command reads from its instruction word, and the flags it raises so far.
struct Cmd {
  int shift;  // 12 with sf, else 0
  i32 floor;  // 0 with lm, else -0x8000
  u32 flag;
};

GTE_INLINE Cmd decode(u32 cmd) { return Cmd{(cmd & (1u << 19)) ? 12 : 0, (cmd & (1u << 10)) ? 0 : -0x8000, 0}; }

// FLAG as the command leaves it: bit 31 summarises the error bits.
GTE_INLINE void finish(GTEState *s, u32 flag) { s->FLAG = (flag & F_SUMMARY_SOURCES) ? (flag | 0x80000000u) : flag; }

GTE_INLINE i64 wrap44(i64 v) { return static_cast<i64>(static_cast<u64>(v) << 20) >> 20; }

// One term added to MACn's running sum: the 44-bit range is checked, then the sum wraps.
GTE_INLINE i64 acc_add(u32 &flag, int n, i64 sum, i64 term) {
  const i64 r = sum + term;
  if (r > MAC_MAX) flag |= F_MAC_POS[n];
  if (r < MAC_MIN) flag |= F_MAC_NEG[n];
  return wrap44(r);
}

// A translation this small cannot push a sum of three 16 x 16-bit products out of 44 bits at any
// step, so such sums need neither range checks nor wrapping.
GTE_INLINE bool small_translation(i32 t) { return t >= -(1 << 29) && t < (1 << 29); }

// v limited to floor..0x7FFF; the flag bit is raised when it was out of range.
GTE_INLINE i16 clamp_ir(u32 &flag, u32 bit, i32 v, i32 floor) {
  const i32 c = v < floor ? floor : (v > 0x7FFF ? 0x7FFF : v);
  if (c != v) flag |= bit;
  return static_cast<i16>(c);
}

// MAC1-3 and IR1-3 as a command computes them, stored into the register set once.
struct Triple {
  i32 mac[3];
  i16 ir[3];
};

GTE_INLINE void saturate(Cmd &c, Triple &t) {
  for (int k = 0; k < 3; ++k) t.ir[k] = clamp_ir(c.flag, F_IR[k + 1], t.mac[k], c.floor);
}

GTE_INLINE void store(GTEState *s, const Triple &t) {
  for (int k = 0; k < 3; ++k) {
    s->MAC[k + 1] = t.mac[k];
    s->IR[k + 1] = t.ir[k];
  }
}

GTE_INLINE u32 colour_channel(u32 &flag, int k, i32 mac) {
  const i32 v = mac >> 4;
  const i32 c = v < 0 ? 0 : (v > 255 ? 255 : v);
  if (c != v) flag |= F_COLOUR[k];
  return static_cast<u32>(c);
}

// A new colour from MAC1..3 enters the FIFO with the code byte of RGBC.
GTE_INLINE void colour_push(GTEState *s, u32 &flag, const i32 mac[3]) {
  const u32 r = colour_channel(flag, 0, mac[0]);
  const u32 g = colour_channel(flag, 1, mac[1]);
  const u32 b = colour_channel(flag, 2, mac[2]);
  s->RGB[0] = s->RGB[1];
  s->RGB[1] = s->RGB[2];
  s->RGB[2] = r | (g << 8) | (b << 16) | (s->RGBC & 0xFF000000u);
}

GTE_INLINE i32 rgbc_channel(const GTEState *s, int k) { return static_cast<i32>((s->RGBC >> (8 * k)) & 0xFF); }

// MACn = (Tn << 12) + row n of m . v, shifted and saturated; t null means no translation.
GTE_INLINE Triple matrix_vector(Cmd &c, const i16 m[3][3], const i32 v[3], const i32 *t) {
  Triple r;
  for (int n = 0; n < 3; ++n) {
    const i32 tn = t ? t[n] : 0;
    const i64 p0 = static_cast<i64>(m[n][0]) * v[0];
    const i64 p1 = static_cast<i64>(m[n][1]) * v[1];
    const i64 p2 = static_cast<i64>(m[n][2]) * v[2];
    i64 sum;
    if (t == nullptr || small_translation(tn)) {
      sum = (static_cast<i64>(tn) << 12) + p0 + p1 + p2;
    } else {
      sum = acc_add(c.flag, n + 1, 0, static_cast<i64>(tn) << 12);
      sum = acc_add(c.flag, n + 1, sum, p0);
      sum = acc_add(c.flag, n + 1, sum, p1);
      sum = acc_add(c.flag, n + 1, sum, p2);
    }
    r.mac[n] = static_cast<i32>(sum >> c.shift);
  }
  saturate(c, r);
  return r;
}

GTE_INLINE Triple light_transform(Cmd &c, const GTEState *s, const i16 v[3]) {
  const i32 w[3] = {v[0], v[1], v[2]};
  return matrix_vector(c, s->LLM, w, nullptr);
}

GTE_INLINE Triple light_colour(Cmd &c, const GTEState *s, const i16 ir[3]) {
  const i32 w[3] = {ir[0], ir[1], ir[2]};
  return matrix_vector(c, s->LCM, w, s->BK);
}

GTE_INLINE Triple colour_multiply(Cmd &c, const GTEState *s, const i16 ir[3]) {
  Triple r;
  for (int k = 0; k < 3; ++k) {
    const i64 p = static_cast<i64>(rgbc_channel(s, k)) * ir[k];
    r.mac[k] = static_cast<i32>((p << 4) >> c.shift);
  }
  saturate(c, r);
  return r;
}

// Interpolation towards the far colour by IR0; in[] are on the 4096 scale.
GTE_INLINE Triple depth_cue(Cmd &c, const GTEState *s, const i64 in[3]) {
  Triple r;
  for (int n = 0; n < 3; ++n) {
    // Every input is below 2^31 in size, so a small far colour needs no range checks.
    const i32 fc = s->FC[n];
    i64 sum;
    if (small_translation(fc)) {
      sum = (static_cast<i64>(fc) << 12) - in[n];
    } else {
      sum = acc_add(c.flag, n + 1, 0, static_cast<i64>(fc) << 12);
      sum = acc_add(c.flag, n + 1, sum, -in[n]);
    }
    const i16 tmp = clamp_ir(c.flag, F_IR[n + 1], static_cast<i32>(sum >> c.shift), -0x8000);
    r.mac[n] = static_cast<i32>(wrap44(in[n] + static_cast<i64>(s->IR[0]) * tmp) >> c.shift);
  }
  saturate(c, r);
  return r;
}

GTE_INLINE void colour_products(const GTEState *s, const i16 ir[3], i64 in[3]) {
  for (int k = 0; k < 3; ++k) in[k] = (static_cast<i64>(rgbc_channel(s, k)) * ir[k]) << 4;
}

GTE_INLINE Triple ncds_one(Cmd &c, GTEState *s, const i16 v[3]) {
  const Triple lt = light_transform(c, s, v);
  const Triple lc = light_colour(c, s, lt.ir);
  i64 in[3];
  colour_products(s, lc.ir, in);
  const Triple dc = depth_cue(c, s, in);
  colour_push(s, c.flag, dc.mac);
  return dc;
}

GTE_INLINE Triple nccs_one(Cmd &c, GTEState *s, const i16 v[3]) {
  const Triple lt = light_transform(c, s, v);
  const Triple lc = light_colour(c, s, lt.ir);
  const Triple cm = colour_multiply(c, s, lc.ir);
  colour_push(s, c.flag, cm.mac);
  return cm;
}

GTE_INLINE Triple ncs_one(Cmd &c, GTEState *s, const i16 v[3]) {
  const Triple lt = light_transform(c, s, v);
  const Triple lc = light_colour(c, s, lt.ir);
  colour_push(s, c.flag, lc.mac);
  return lc;
}

// The reciprocal table: entry i approximates 0x20000 / (0x100 + i), less 0x101.
struct DivTable {
  u8 e[257];
};
constexpr DivTable make_div_table() {
  DivTable t{};
  for (int i = 0; i <= 256; ++i) {
    const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
    t.e[i] = static_cast<u8>(v < 0 ? 0 : v);
  }
  return t;
}
constexpr DivTable kDiv = make_div_table();

// The Newton step on the table's reciprocal; n normalises sz3 so that its bit 15 is set.
GTE_INLINE u32 divide(u32 h, u32 sz3, int n) {
  const i64 d = static_cast<i64>(sz3) << n;
  const i64 hh = static_cast<i64>(h) << n;
  const i64 u = static_cast<i64>(kDiv.e[((d & 0x7FFF) + 0x40) >> 7]) + 0x101;
  const i64 d2 = ((0x80 - d * u) >> 8) + 0x20000;
  const i64 r = (d2 * u + 0x80) >> 8;
  const i64 q = (hh * r + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFFu : static_cast<u32>(q);
}

// One vertex through the perspective transform.
struct Projected {
  Triple t;
  u32 sxy;
  u16 sz;
  u32 q;
};

// kSmall: every translation is small (see small_translation), the usual case, which needs no
// range checks at all.
template <bool kSmall>
GTE_INLINE Projected project(Cmd &c, const GTEState *s, const i16 v[3]) {
  Projected p;
  i64 raw[3];
  for (int n = 0; n < 3; ++n) {
    const i32 tn = s->TR[n];
    const i64 t = static_cast<i64>(tn) << 12;
    const i64 p0 = static_cast<i64>(s->RT[n][0]) * v[0];
    const i64 p1 = static_cast<i64>(s->RT[n][1]) * v[1];
    const i64 p2 = static_cast<i64>(s->RT[n][2]) * v[2];
    if (kSmall || small_translation(tn)) {
      raw[n] = t + p0 + p1 + p2;
    } else {
      i64 sum = acc_add(c.flag, n + 1, 0, t);
      sum = acc_add(c.flag, n + 1, sum, p0);
      sum = acc_add(c.flag, n + 1, sum, p1);
      // The last addition wraps like the others: the depth and IR3's flag come from the
      // wrapped 44-bit sum.
      raw[n] = acc_add(c.flag, n + 1, sum, p2);
    }
    p.t.mac[n] = static_cast<i32>(raw[n] >> c.shift);
  }
  p.t.ir[0] = clamp_ir(c.flag, F_IR[1], p.t.mac[0], c.floor);
  p.t.ir[1] = clamp_ir(c.flag, F_IR[2], p.t.mac[1], c.floor);
  // IR3's flag follows the depth on the 4096 scale, whatever sf and lm say.
  const i64 z = raw[2] >> 12;
  const i32 m3 = p.t.mac[2];
  p.t.ir[2] = static_cast<i16>(m3 < c.floor ? c.floor : (m3 > 0x7FFF ? 0x7FFF : m3));
  if (z < -0x8000 || z > 0x7FFF) c.flag |= F_IR[3];

  const i64 zc = z < 0 ? 0 : (z > 0xFFFF ? 0xFFFF : z);
  if (zc != z) c.flag |= F_SZ_OTZ;
  p.sz = static_cast<u16>(zc);

  // H < 2 * SZ3 implies SZ3 > 0, so its leading count is defined.
  if (s->H < 2u * p.sz) {
    p.q = divide(s->H, p.sz, __builtin_clz(p.sz) - 16);
  } else {
    p.q = 0x1FFFF;
    c.flag |= F_DIVIDE;
  }

  const bool extras = g_gte_projection_extras != 0;
  i64 x = static_cast<i64>(p.t.ir[0]) * p.q;
  if (__builtin_expect(extras, 0)) x = gte_project_horizontal(x, p.sz);
  i64 y = static_cast<i64>(p.t.ir[1]) * p.q;
  x += s->OFX;
  y += s->OFY;
  if (x > INT32_MAX || y > INT32_MAX) c.flag |= F_MAC0_POS;
  if (x < INT32_MIN || y < INT32_MIN) c.flag |= F_MAC0_NEG;
  const i64 sx = x >> 16, sy = y >> 16;
  const i64 sxc = sx < -0x400 ? -0x400 : (sx > 0x3FF ? 0x3FF : sx);
  const i64 syc = sy < -0x400 ? -0x400 : (sy > 0x3FF ? 0x3FF : sy);
  if (sxc != sx) c.flag |= F_SX2;
  if (syc != sy) c.flag |= F_SY2;
  p.sxy = (static_cast<u32>(sxc) & 0xFFFF) | (static_cast<u32>(syc) << 16);
  if (__builtin_expect(extras || g_pgxp_active, 0)) gte_project_note_vertex(x, y, p.sz, p.sxy);
  return p;
}

// MAC0 and IR0 from the last vertex's quotient: the depth-cue interpolation factor.
GTE_INLINE void depth_queue(Cmd &c, GTEState *s, u32 q) {
  const i64 m0 = static_cast<i64>(q) * s->DQA + s->DQB;
  if (m0 > INT32_MAX) {
    c.flag |= F_MAC0_POS | F_IR[0];
    s->IR[0] = 0x1000;
  } else if (m0 < INT32_MIN) {
    c.flag |= F_MAC0_NEG | F_IR[0];
    s->IR[0] = 0;
  } else {
    const i64 ir0 = m0 >> 12;
    const i64 cl = ir0 < 0 ? 0 : (ir0 > 0x1000 ? 0x1000 : ir0);
    if (cl != ir0) c.flag |= F_IR[0];
    s->IR[0] = static_cast<i16>(cl);
  }
  s->MAC[0] = static_cast<i32>(m0);
}

void average_z(GTEState *s, u32 &flag, i16 zsf, u32 sum) {
  const i64 p = static_cast<i64>(zsf) * sum;
  s->MAC[0] = static_cast<i32>(p);
  if (p > INT32_MAX) {
    s->OTZ = 0xFFFF;
    flag |= F_MAC0_POS | F_SZ_OTZ;
  } else if (p < INT32_MIN) {
    s->OTZ = 0;
    flag |= F_MAC0_NEG | F_SZ_OTZ;
  } else {
    const i64 otz = p >> 12;
    const i64 cl = otz < 0 ? 0 : (otz > 0xFFFF ? 0xFFFF : otz);
    if (cl != otz) flag |= F_SZ_OTZ;
    s->OTZ = static_cast<u16>(cl);
  }
}

GTE_INLINE i32 sx_of(u32 w) { return static_cast<i16>(w & 0xFFFF); }
GTE_INLINE i32 sy_of(u32 w) { return static_cast<i16>(w >> 16); }

}  // namespace

u8 gte_division_table(int i) { return (i >= 0 && i <= 256) ? kDiv.e[i] : 0; }

u32 gte_divide(u32 h, u32 sz3) { return divide(h, sz3, std::countl_zero(static_cast<u16>(sz3))); }

u32 gte_leading_count(u32 lzcs) {
  const u32 v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return static_cast<u32>(std::countl_zero(v));
}

namespace {

GTE_INLINE bool small_translations(const GTEState *s) {
  return small_translation(s->TR[0]) && small_translation(s->TR[1]) && small_translation(s->TR[2]);
}

template <bool kSmall>
GTE_INLINE void rtps(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const Projected p = project<kSmall>(c, s, s->V[0]);
  s->SZ[0] = s->SZ[1];
  s->SZ[1] = s->SZ[2];
  s->SZ[2] = s->SZ[3];
  s->SZ[3] = p.sz;
  s->SXY[0] = s->SXY[1];
  s->SXY[1] = s->SXY[2];
  s->SXY[2] = s->SXYP = p.sxy;
  store(s, p.t);
  depth_queue(c, s, p.q);
  finish(s, c.flag);
}

template <bool kSmall>
GTE_INLINE void rtpt(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const Projected p0 = project<kSmall>(c, s, s->V[0]);
  const Projected p1 = project<kSmall>(c, s, s->V[1]);
  const Projected p2 = project<kSmall>(c, s, s->V[2]);
  s->SZ[0] = s->SZ[3];
  s->SZ[1] = p0.sz;
  s->SZ[2] = p1.sz;
  s->SZ[3] = p2.sz;
  s->SXY[0] = p0.sxy;
  s->SXY[1] = p1.sxy;
  s->SXY[2] = s->SXYP = p2.sxy;
  store(s, p2.t);
  depth_queue(c, s, p2.q);
  finish(s, c.flag);
}

}  // namespace

void gte_rtps(GTEState *s, u32 cmd) {
  if (small_translations(s))
    rtps<true>(s, cmd);
  else
    rtps<false>(s, cmd);
}

void gte_rtpt(GTEState *s, u32 cmd) {
  if (small_translations(s))
    rtpt<true>(s, cmd);
  else
    rtpt<false>(s, cmd);
}

void gte_nclip(GTEState *s, u32) {
  u32 flag = 0;
  const i64 x0 = sx_of(s->SXY[0]), y0 = sy_of(s->SXY[0]);
  const i64 x1 = sx_of(s->SXY[1]), y1 = sy_of(s->SXY[1]);
  const i64 x2 = sx_of(s->SXY[2]), y2 = sy_of(s->SXY[2]);
  const i64 m = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
  if (m > INT32_MAX) flag |= F_MAC0_POS;
  if (m < INT32_MIN) flag |= F_MAC0_NEG;
  s->MAC[0] = static_cast<i32>(m);
  gte_nclip_precise_note(s->MAC[0], s->SXY);
  finish(s, flag);
}

void gte_op(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const i64 d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
  const i64 ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
  Triple r;
  r.mac[0] = static_cast<i32>((ir3 * d2 - ir2 * d3) >> c.shift);
  r.mac[1] = static_cast<i32>((ir1 * d3 - ir3 * d1) >> c.shift);
  r.mac[2] = static_cast<i32>((ir2 * d1 - ir1 * d2) >> c.shift);
  saturate(c, r);
  store(s, r);
  finish(s, c.flag);
}

void gte_dpcs(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const i64 in[3] = {static_cast<i64>(rgbc_channel(s, 0)) << 16, static_cast<i64>(rgbc_channel(s, 1)) << 16,
                     static_cast<i64>(rgbc_channel(s, 2)) << 16};
  const Triple r = depth_cue(c, s, in);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_intpl(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const i64 in[3] = {static_cast<i64>(s->IR[1]) << 12, static_cast<i64>(s->IR[2]) << 12,
                     static_cast<i64>(s->IR[3]) << 12};
  const Triple r = depth_cue(c, s, in);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_mvmva(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const u32 mx = (cmd >> 17) & 3, vx = (cmd >> 15) & 3, tx = (cmd >> 13) & 3;

  i16 garbage[3][3];
  const i16(*m)[3];
  if (mx == 0) {
    m = s->RT;
  } else if (mx == 1) {
    m = s->LLM;
  } else if (mx == 2) {
    m = s->LCM;
  } else {
    // The fourth selector reads a matrix built from whatever lies on the internal buses.
    const i16 r = static_cast<i16>(rgbc_channel(s, 0) << 4);
    garbage[0][0] = static_cast<i16>(-r);
    garbage[0][1] = r;
    garbage[0][2] = s->IR[0];
    garbage[1][0] = garbage[1][1] = garbage[1][2] = s->RT[0][2];
    garbage[2][0] = garbage[2][1] = garbage[2][2] = s->RT[1][1];
    m = garbage;
  }
  i32 vec[3];
  if (vx == 3) {
    vec[0] = s->IR[1];
    vec[1] = s->IR[2];
    vec[2] = s->IR[3];
  } else {
    vec[0] = s->V[vx][0];
    vec[1] = s->V[vx][1];
    vec[2] = s->V[vx][2];
  }
  static const i32 kNone[3] = {0, 0, 0};
  const i32 *t = tx == 0 ? s->TR : tx == 1 ? s->BK : tx == 2 ? s->FC : kNone;

  Triple r;
  for (int n = 1; n <= 3; ++n) {
    i64 sum;
    if (tx == 2) {
      // The far-colour column is computed and dropped: only its flags survive.
      i64 first = acc_add(c.flag, n, 0, static_cast<i64>(t[n - 1]) << 12);
      first = acc_add(c.flag, n, first, static_cast<i64>(m[n - 1][0]) * vec[0]);
      const i64 shifted = first >> c.shift;
      if (shifted < -0x8000 || shifted > 0x7FFF) c.flag |= F_IR[n];
      sum = acc_add(c.flag, n, 0, static_cast<i64>(m[n - 1][1]) * vec[1]);
      sum = acc_add(c.flag, n, sum, static_cast<i64>(m[n - 1][2]) * vec[2]);
    } else {
      sum = acc_add(c.flag, n, 0, static_cast<i64>(t[n - 1]) << 12);
      for (int k = 0; k < 3; ++k) sum = acc_add(c.flag, n, sum, static_cast<i64>(m[n - 1][k]) * vec[k]);
    }
    r.mac[n - 1] = static_cast<i32>(sum >> c.shift);
  }
  saturate(c, r);
  store(s, r);
  finish(s, c.flag);
}

void gte_ncds(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  store(s, ncds_one(c, s, s->V[0]));
  finish(s, c.flag);
}

void gte_cdp(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const i16 ir[3] = {s->IR[1], s->IR[2], s->IR[3]};
  const Triple lc = light_colour(c, s, ir);
  i64 in[3];
  colour_products(s, lc.ir, in);
  const Triple r = depth_cue(c, s, in);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_ncdt(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  ncds_one(c, s, s->V[0]);
  ncds_one(c, s, s->V[1]);
  store(s, ncds_one(c, s, s->V[2]));
  finish(s, c.flag);
}

void gte_nccs(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  store(s, nccs_one(c, s, s->V[0]));
  finish(s, c.flag);
}

void gte_cc(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const i16 ir[3] = {s->IR[1], s->IR[2], s->IR[3]};
  const Triple lc = light_colour(c, s, ir);
  const Triple r = colour_multiply(c, s, lc.ir);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_ncs(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  store(s, ncs_one(c, s, s->V[0]));
  finish(s, c.flag);
}

void gte_nct(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  ncs_one(c, s, s->V[0]);
  ncs_one(c, s, s->V[1]);
  store(s, ncs_one(c, s, s->V[2]));
  finish(s, c.flag);
}

void gte_sqr(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  Triple r;
  for (int k = 0; k < 3; ++k) r.mac[k] = static_cast<i32>((static_cast<i64>(s->IR[k + 1]) * s->IR[k + 1]) >> c.shift);
  saturate(c, r);
  store(s, r);
  finish(s, c.flag);
}

void gte_dpcl(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  const i16 ir[3] = {s->IR[1], s->IR[2], s->IR[3]};
  i64 in[3];
  colour_products(s, ir, in);
  const Triple r = depth_cue(c, s, in);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_dpct(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  // Each push turns the FIFO, so RGB0 names the next entry every time.
  Triple r;
  for (int i = 0; i < 3; ++i) {
    const u32 col = s->RGB[0];
    const i64 in[3] = {static_cast<i64>(col & 0xFF) << 16, static_cast<i64>((col >> 8) & 0xFF) << 16,
                       static_cast<i64>((col >> 16) & 0xFF) << 16};
    r = depth_cue(c, s, in);
    colour_push(s, c.flag, r.mac);
  }
  store(s, r);
  finish(s, c.flag);
}

void gte_avsz3(GTEState *s, u32) {
  u32 flag = 0;
  average_z(s, flag, s->ZSF3, static_cast<u32>(s->SZ[1]) + s->SZ[2] + s->SZ[3]);
  finish(s, flag);
}

void gte_avsz4(GTEState *s, u32) {
  u32 flag = 0;
  average_z(s, flag, s->ZSF4, static_cast<u32>(s->SZ[0]) + s->SZ[1] + s->SZ[2] + s->SZ[3]);
  finish(s, flag);
}

void gte_gpf(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  Triple r;
  for (int k = 0; k < 3; ++k) r.mac[k] = static_cast<i32>((static_cast<i64>(s->IR[0]) * s->IR[k + 1]) >> c.shift);
  saturate(c, r);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_gpl(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  Triple r;
  for (int k = 0; k < 3; ++k) {
    const i64 p = (static_cast<i64>(s->IR[0]) * s->IR[k + 1]) >> c.shift;
    r.mac[k] = static_cast<i32>(static_cast<u32>(s->MAC[k + 1]) + static_cast<u32>(p));
  }
  saturate(c, r);
  store(s, r);
  colour_push(s, c.flag, r.mac);
  finish(s, c.flag);
}

void gte_ncct(GTEState *s, u32 cmd) {
  Cmd c = decode(cmd);
  nccs_one(c, s, s->V[0]);
  nccs_one(c, s, s->V[1]);
  store(s, nccs_one(c, s, s->V[2]));
  finish(s, c.flag);
}

}  // namespace Vantrel::GTE
