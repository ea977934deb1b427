// The GTE's commands on a decoded register set, bit for bit as the console computes them: sums
// in 44-bit accumulators with overflow flags, results shifted by sf and saturated by lm, colours
// pushed through a three-entry FIFO, and perspective division by a reciprocal table.
#include <bit>
#include <initializer_list>

#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"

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

// What every command reads from its instruction word.
struct Op {
  GTEState *s;
  int shift;  // 12 with sf, else 0
  i32 floor;  // 0 with lm, else -0x8000
};

inline Op decode(GTEState *s, u32 cmd) {
  return Op{s, (cmd & (1u << 19)) ? 12 : 0, (cmd & (1u << 10)) ? 0 : -0x8000};
}

inline i64 wrap44(i64 v) { return static_cast<i64>(static_cast<u64>(v) << 20) >> 20; }

// One term added to MACn's running sum: the 44-bit range is checked, then the sum wraps.
inline i64 acc_add(GTEState *s, int n, i64 sum, i64 term) {
  const i64 r = sum + term;
  if (r > MAC_MAX) s->FLAG |= F_MAC_POS[n];
  if (r < MAC_MIN) s->FLAG |= F_MAC_NEG[n];
  return wrap44(r);
}

// The same without wrapping: the perspective step keeps its final raw sum.
inline i64 acc_add_raw(GTEState *s, int n, i64 sum, i64 term) {
  const i64 r = sum + term;
  if (r > MAC_MAX) s->FLAG |= F_MAC_POS[n];
  if (r < MAC_MIN) s->FLAG |= F_MAC_NEG[n];
  return r;
}

// A translation this small cannot push a sum of three 16 x 16-bit products out of 44 bits at any
// step, so such sums need neither range checks nor wrapping.
inline bool small_translation(i32 t) { return t >= -(1 << 29) && t < (1 << 29); }

inline i16 clamp_ir(GTEState *s, int n, i64 v, i32 floor) {
  if (v < floor) {
    s->FLAG |= F_IR[n];
    return static_cast<i16>(floor);
  }
  if (v > 0x7FFF) {
    s->FLAG |= F_IR[n];
    return 0x7FFF;
  }
  return static_cast<i16>(v);
}

// IRn from MACn with the instruction's floor.
inline void saturate(const Op &o, int n) { o.s->IR[n] = clamp_ir(o.s, n, o.s->MAC[n], o.floor); }
inline void saturate_all(const Op &o) {
  saturate(o, 1);
  saturate(o, 2);
  saturate(o, 3);
}

inline void set_mac(const Op &o, int n, i64 sum) { o.s->MAC[n] = static_cast<i32>(sum >> o.shift); }

inline u32 colour_channel(GTEState *s, int k, i32 mac) {
  i32 c = mac >> 4;
  if (c < 0) {
    s->FLAG |= F_COLOUR[k];
    c = 0;
  } else if (c > 255) {
    s->FLAG |= F_COLOUR[k];
    c = 255;
  }
  return static_cast<u32>(c);
}

// A new colour from MAC1..3 enters the FIFO with the code byte of RGBC.
void colour_push(GTEState *s) {
  const u32 r = colour_channel(s, 0, s->MAC[1]);
  const u32 g = colour_channel(s, 1, s->MAC[2]);
  const u32 b = colour_channel(s, 2, s->MAC[3]);
  s->RGB[0] = s->RGB[1];
  s->RGB[1] = s->RGB[2];
  s->RGB[2] = r | (g << 8) | (b << 16) | (s->RGBC & 0xFF000000u);
}

inline u32 rgbc_channel(const GTEState *s, int k) { return (s->RGBC >> (8 * k)) & 0xFF; }

// MACn = M row n . vec (+ T), saturated.
void matrix_vector(const Op &o, const i16 m[3][3], const i16 v[3], const i32 *t) {
  for (int n = 1; n <= 3; ++n) {
    const i32 tn = t ? t[n - 1] : 0;
    i64 sum;
    if (small_translation(tn)) {
      sum = (static_cast<i64>(tn) << 12) + static_cast<i64>(m[n - 1][0]) * v[0] +
            static_cast<i64>(m[n - 1][1]) * v[1] + static_cast<i64>(m[n - 1][2]) * v[2];
    } else {
      sum = acc_add(o.s, n, 0, static_cast<i64>(tn) << 12);
      for (int k = 0; k < 3; ++k) sum = acc_add(o.s, n, sum, static_cast<i64>(m[n - 1][k]) * v[k]);
    }
    set_mac(o, n, sum);
  }
  saturate_all(o);
}

inline void light_transform(const Op &o, const i16 v[3]) { matrix_vector(o, o.s->LLM, v, nullptr); }

void light_colour(const Op &o) {
  const i16 ir[3] = {o.s->IR[1], o.s->IR[2], o.s->IR[3]};
  matrix_vector(o, o.s->LCM, ir, o.s->BK);
}

void colour_multiply(const Op &o) {
  for (int n = 1; n <= 3; ++n) {
    const i64 p = static_cast<i64>(rgbc_channel(o.s, n - 1)) * o.s->IR[n];
    set_mac(o, n, p << 4);
  }
  saturate_all(o);
}

// Interpolation towards the far colour by IR0; in[] are on the 4096 scale.
void depth_cue(const Op &o, const i64 in[3]) {
  GTEState *s = o.s;
  i16 tmp[3];
  for (int n = 1; n <= 3; ++n) {
    // Every input is below 2^31 in size, so a small far colour needs no range checks.
    i64 sum;
    if (small_translation(s->FC[n - 1])) {
      sum = (static_cast<i64>(s->FC[n - 1]) << 12) - in[n - 1];
    } else {
      sum = acc_add(s, n, 0, static_cast<i64>(s->FC[n - 1]) << 12);
      sum = acc_add(s, n, sum, -in[n - 1]);
    }
    set_mac(o, n, sum);
    tmp[n - 1] = clamp_ir(s, n, s->MAC[n], -0x8000);
  }
  for (int n = 1; n <= 3; ++n) set_mac(o, n, wrap44(in[n - 1] + static_cast<i64>(s->IR[0]) * tmp[n - 1]));
  saturate_all(o);
}

void colour_products(const GTEState *s, i64 in[3]) {
  for (int n = 1; n <= 3; ++n) in[n - 1] = (static_cast<i64>(rgbc_channel(s, n - 1)) * s->IR[n]) << 4;
}

void ncds_one(const Op &o, const i16 v[3]) {
  light_transform(o, v);
  light_colour(o);
  i64 in[3];
  colour_products(o.s, in);
  depth_cue(o, in);
  colour_push(o.s);
}

void nccs_one(const Op &o, const i16 v[3]) {
  light_transform(o, v);
  light_colour(o);
  colour_multiply(o);
  colour_push(o.s);
}

void ncs_one(const Op &o, const i16 v[3]) {
  light_transform(o, v);
  light_colour(o);
  colour_push(o.s);
}

// The perspective transform of one vertex.
void rtp(const Op &o, const i16 v[3], bool last) {
  GTEState *s = o.s;
  i64 raw[4];
  for (int n = 1; n <= 3; ++n) {
    const i64 t = static_cast<i64>(s->TR[n - 1]) << 12;
    const i64 p0 = static_cast<i64>(s->RT[n - 1][0]) * v[0];
    const i64 p1 = static_cast<i64>(s->RT[n - 1][1]) * v[1];
    const i64 p2 = static_cast<i64>(s->RT[n - 1][2]) * v[2];
    if (small_translation(s->TR[n - 1])) {
      raw[n] = t + p0 + p1 + p2;
    } else {
      i64 sum = acc_add(s, n, 0, t);
      sum = acc_add(s, n, sum, p0);
      sum = acc_add(s, n, sum, p1);
      raw[n] = acc_add_raw(s, n, sum, p2);
    }
    set_mac(o, n, raw[n]);
  }
  saturate(o, 1);
  saturate(o, 2);
  // IR3's flag follows the depth on the 4096 scale, whatever sf and lm say.
  const i64 z = raw[3] >> 12;
  const i32 m3 = s->MAC[3];
  s->IR[3] = static_cast<i16>(m3 < o.floor ? o.floor : (m3 > 0x7FFF ? 0x7FFF : m3));
  if (z < -0x8000 || z > 0x7FFF) s->FLAG |= F_IR[3];

  s->SZ[0] = s->SZ[1];
  s->SZ[1] = s->SZ[2];
  s->SZ[2] = s->SZ[3];
  if (z < 0) {
    s->SZ[3] = 0;
    s->FLAG |= F_SZ_OTZ;
  } else if (z > 0xFFFF) {
    s->SZ[3] = 0xFFFF;
    s->FLAG |= F_SZ_OTZ;
  } else {
    s->SZ[3] = static_cast<u16>(z);
  }

  u32 q;
  if (s->H < 2u * s->SZ[3]) {
    q = gte_divide(s->H, s->SZ[3]);
  } else {
    q = 0x1FFFF;
    s->FLAG |= F_DIVIDE;
  }

  const bool extras = g_gte_projection_extras != 0;
  i64 x = static_cast<i64>(s->IR[1]) * q;
  if (__builtin_expect(extras, 0)) x = gte_project_horizontal(x, s->SZ[3]);
  i64 y = static_cast<i64>(s->IR[2]) * q;
  x += s->OFX;
  y += s->OFY;
  for (const i64 p : {x, y}) {
    if (p > INT32_MAX) s->FLAG |= F_MAC0_POS;
    if (p < INT32_MIN) s->FLAG |= F_MAC0_NEG;
  }
  i64 sx = x >> 16, sy = y >> 16;
  if (sx < -0x400) {
    sx = -0x400;
    s->FLAG |= F_SX2;
  } else if (sx > 0x3FF) {
    sx = 0x3FF;
    s->FLAG |= F_SX2;
  }
  if (sy < -0x400) {
    sy = -0x400;
    s->FLAG |= F_SY2;
  } else if (sy > 0x3FF) {
    sy = 0x3FF;
    s->FLAG |= F_SY2;
  }
  const u32 word = (static_cast<u32>(sx) & 0xFFFF) | (static_cast<u32>(sy) << 16);
  s->SXY[0] = s->SXY[1];
  s->SXY[1] = s->SXY[2];
  s->SXY[2] = word;
  s->SXYP = word;
  if (__builtin_expect(extras || g_pgxp_active, 0)) gte_project_note_vertex(x, y, s->SZ[3], word);

  if (!last) return;
  const i64 m0 = static_cast<i64>(q) * s->DQA + s->DQB;
  if (m0 > INT32_MAX) {
    s->FLAG |= F_MAC0_POS | F_IR[0];
    s->IR[0] = 0x1000;
  } else if (m0 < INT32_MIN) {
    s->FLAG |= F_MAC0_NEG | F_IR[0];
    s->IR[0] = 0;
  } else {
    const i64 ir0 = m0 >> 12;
    if (ir0 < 0) {
      s->IR[0] = 0;
      s->FLAG |= F_IR[0];
    } else if (ir0 > 0x1000) {
      s->IR[0] = 0x1000;
      s->FLAG |= F_IR[0];
    } else {
      s->IR[0] = static_cast<i16>(ir0);
    }
  }
  s->MAC[0] = static_cast<i32>(m0);
}

void average_z(GTEState *s, i16 zsf, u32 sum) {
  const i64 p = static_cast<i64>(zsf) * sum;
  s->MAC[0] = static_cast<i32>(p);
  if (p > INT32_MAX) {
    s->OTZ = 0xFFFF;
    s->FLAG |= F_MAC0_POS | F_SZ_OTZ;
  } else if (p < INT32_MIN) {
    s->OTZ = 0;
    s->FLAG |= F_MAC0_NEG | F_SZ_OTZ;
  } else {
    const i64 otz = p >> 12;
    if (otz < 0) {
      s->OTZ = 0;
      s->FLAG |= F_SZ_OTZ;
    } else if (otz > 0xFFFF) {
      s->OTZ = 0xFFFF;
      s->FLAG |= F_SZ_OTZ;
    } else {
      s->OTZ = static_cast<u16>(otz);
    }
  }
}

inline i32 sx_of(u32 w) { return static_cast<i16>(w & 0xFFFF); }
inline i32 sy_of(u32 w) { return static_cast<i16>(w >> 16); }

inline void begin(GTEState *s) { s->FLAG = 0; }
inline void finish(GTEState *s) {
  if (s->FLAG & F_SUMMARY_SOURCES) s->FLAG |= 0x80000000u;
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

}  // namespace

u8 gte_division_table(int i) { return (i >= 0 && i <= 256) ? kDiv.e[i] : 0; }

u32 gte_divide(u32 h, u32 sz3) {
  const int n = std::countl_zero(static_cast<u16>(sz3));
  const i64 d = static_cast<i64>(sz3) << n;
  const i64 hh = static_cast<i64>(h) << n;
  const i64 u = static_cast<i64>(kDiv.e[((d & 0x7FFF) + 0x40) >> 7]) + 0x101;
  const i64 d2 = ((0x80 - d * u) >> 8) + 0x20000;
  const i64 r = (d2 * u + 0x80) >> 8;
  const i64 q = (hh * r + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFFu : static_cast<u32>(q);
}

u32 gte_leading_count(u32 lzcs) {
  const u32 v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return static_cast<u32>(std::countl_zero(v));
}

void gte_rtps(GTEState *s, u32 cmd) {
  begin(s);
  rtp(decode(s, cmd), s->V[0], true);
  finish(s);
}

void gte_rtpt(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  rtp(o, s->V[0], false);
  rtp(o, s->V[1], false);
  rtp(o, s->V[2], true);
  finish(s);
}

void gte_nclip(GTEState *s, u32) {
  begin(s);
  const i64 x0 = sx_of(s->SXY[0]), y0 = sy_of(s->SXY[0]);
  const i64 x1 = sx_of(s->SXY[1]), y1 = sy_of(s->SXY[1]);
  const i64 x2 = sx_of(s->SXY[2]), y2 = sy_of(s->SXY[2]);
  const i64 m = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
  if (m > INT32_MAX) s->FLAG |= F_MAC0_POS;
  if (m < INT32_MIN) s->FLAG |= F_MAC0_NEG;
  s->MAC[0] = static_cast<i32>(m);
  gte_nclip_precise_note(s->MAC[0], s->SXY);
  finish(s);
}

void gte_op(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  const i64 d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
  const i64 ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
  set_mac(o, 1, ir3 * d2 - ir2 * d3);
  set_mac(o, 2, ir1 * d3 - ir3 * d1);
  set_mac(o, 3, ir2 * d1 - ir1 * d2);
  saturate_all(o);
  finish(s);
}

void gte_dpcs(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  const i64 in[3] = {static_cast<i64>(rgbc_channel(s, 0)) << 16, static_cast<i64>(rgbc_channel(s, 1)) << 16,
                     static_cast<i64>(rgbc_channel(s, 2)) << 16};
  depth_cue(o, in);
  colour_push(s);
  finish(s);
}

void gte_intpl(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  const i64 in[3] = {static_cast<i64>(s->IR[1]) << 12, static_cast<i64>(s->IR[2]) << 12,
                     static_cast<i64>(s->IR[3]) << 12};
  depth_cue(o, in);
  colour_push(s);
  finish(s);
}

void gte_mvmva(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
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
  i16 vec[3];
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

  for (int n = 1; n <= 3; ++n) {
    i64 sum;
    if (tx == 2) {
      // The far-colour column is computed and dropped: only its flags survive.
      i64 first = acc_add(s, n, 0, static_cast<i64>(t[n - 1]) << 12);
      first = acc_add(s, n, first, static_cast<i64>(m[n - 1][0]) * vec[0]);
      const i64 shifted = first >> o.shift;
      if (shifted < -0x8000 || shifted > 0x7FFF) s->FLAG |= F_IR[n];
      sum = acc_add(s, n, 0, static_cast<i64>(m[n - 1][1]) * vec[1]);
      sum = acc_add(s, n, sum, static_cast<i64>(m[n - 1][2]) * vec[2]);
    } else {
      sum = acc_add(s, n, 0, static_cast<i64>(t[n - 1]) << 12);
      for (int k = 0; k < 3; ++k) sum = acc_add(s, n, sum, static_cast<i64>(m[n - 1][k]) * vec[k]);
    }
    set_mac(o, n, sum);
  }
  saturate_all(o);
  finish(s);
}

void gte_ncds(GTEState *s, u32 cmd) {
  begin(s);
  ncds_one(decode(s, cmd), s->V[0]);
  finish(s);
}

void gte_cdp(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  light_colour(o);
  i64 in[3];
  colour_products(s, in);
  depth_cue(o, in);
  colour_push(s);
  finish(s);
}

void gte_ncdt(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  for (int i = 0; i < 3; ++i) ncds_one(o, s->V[i]);
  finish(s);
}

void gte_nccs(GTEState *s, u32 cmd) {
  begin(s);
  nccs_one(decode(s, cmd), s->V[0]);
  finish(s);
}

void gte_cc(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  light_colour(o);
  colour_multiply(o);
  colour_push(s);
  finish(s);
}

void gte_ncs(GTEState *s, u32 cmd) {
  begin(s);
  ncs_one(decode(s, cmd), s->V[0]);
  finish(s);
}

void gte_nct(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  for (int i = 0; i < 3; ++i) ncs_one(o, s->V[i]);
  finish(s);
}

void gte_sqr(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  for (int n = 1; n <= 3; ++n) set_mac(o, n, static_cast<i64>(s->IR[n]) * s->IR[n]);
  saturate_all(o);
  finish(s);
}

void gte_dpcl(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  i64 in[3];
  colour_products(s, in);
  depth_cue(o, in);
  colour_push(s);
  finish(s);
}

void gte_dpct(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  // Each push turns the FIFO, so RGB0 names the next entry every time.
  for (int i = 0; i < 3; ++i) {
    const u32 c = s->RGB[0];
    const i64 in[3] = {static_cast<i64>(c & 0xFF) << 16, static_cast<i64>((c >> 8) & 0xFF) << 16,
                       static_cast<i64>((c >> 16) & 0xFF) << 16};
    depth_cue(o, in);
    colour_push(s);
  }
  finish(s);
}

void gte_avsz3(GTEState *s, u32) {
  begin(s);
  average_z(s, s->ZSF3, static_cast<u32>(s->SZ[1]) + s->SZ[2] + s->SZ[3]);
  finish(s);
}

void gte_avsz4(GTEState *s, u32) {
  begin(s);
  average_z(s, s->ZSF4, static_cast<u32>(s->SZ[0]) + s->SZ[1] + s->SZ[2] + s->SZ[3]);
  finish(s);
}

void gte_gpf(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  for (int n = 1; n <= 3; ++n) set_mac(o, n, static_cast<i64>(s->IR[0]) * s->IR[n]);
  saturate_all(o);
  colour_push(s);
  finish(s);
}

void gte_gpl(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  for (int n = 1; n <= 3; ++n) {
    const i64 p = (static_cast<i64>(s->IR[0]) * s->IR[n]) >> o.shift;
    s->MAC[n] = static_cast<i32>(static_cast<u32>(s->MAC[n]) + static_cast<u32>(p));
  }
  saturate_all(o);
  colour_push(s);
  finish(s);
}

void gte_ncct(GTEState *s, u32 cmd) {
  begin(s);
  const Op o = decode(s, cmd);
  for (int i = 0; i < 3; ++i) nccs_one(o, s->V[i]);
  finish(s);
}

}  // namespace Vantrel::GTE
