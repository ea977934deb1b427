// The GTE's registers as the CPU sees them: the context's coprocessor-2 words, their read and
// write quirks (sign and zero extension, the SXY FIFO, IRGB/ORGB, LZCS/LZCR, FLAG), the unpacking
// into a GTEState around every command, and the command dispatch with its latency.
#include <bit>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/icache.h"
#include "devices/gte/gte.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"

namespace Vantrel::GTE {

namespace {

inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<i16>(v & 0xFFFF))); }
inline i16 lo16(u32 v) { return static_cast<i16>(v & 0xFFFF); }
inline i16 hi16(u32 v) { return static_cast<i16>(v >> 16); }
inline u32 pair(i16 lo, i16 hi) { return static_cast<u16>(lo) | (static_cast<u32>(static_cast<u16>(hi)) << 16); }

constexpr u32 FLAG_WRITABLE = 0x7FFFF000u;
constexpr u32 FLAG_SUMMARY_SOURCES = 0x7F87E000u;

inline u32 flag_from_write(u32 v) {
  const u32 f = v & FLAG_WRITABLE;
  return (f & FLAG_SUMMARY_SOURCES) ? (f | 0x80000000u) : f;
}

// One 5-bit channel of IRGB/ORGB from IRn: IRn / 0x80 limited to 0..31.
inline u32 colour5(i32 ir) { return static_cast<u32>((ir < 0 ? 0 : (ir > 0xFFF ? 0xFFF : ir)) >> 7); }
inline u32 colour15(i32 ir1, i32 ir2, i32 ir3) { return colour5(ir1) | (colour5(ir2) << 5) | (colour5(ir3) << 10); }

void unpack_matrix(const u32 *c, i16 m[3][3]) {
  i16 *f = &m[0][0];
  for (int k = 0; k < 4; ++k) {
    f[2 * k] = lo16(c[k]);
    f[2 * k + 1] = hi16(c[k]);
  }
  f[8] = lo16(c[4]);
}

void pack_matrix(const i16 m[3][3], u32 *c) {
  const i16 *f = &m[0][0];
  for (int k = 0; k < 4; ++k) c[k] = pair(f[2 * k], f[2 * k + 1]);
  c[4] = sext16(static_cast<u16>(f[8]));
}

}  // namespace

namespace {

void unpack_data(const u32 *d, GTEState *s) {
  for (int i = 0; i < 3; ++i) {
    s->V[i][0] = lo16(d[2 * i]);
    s->V[i][1] = hi16(d[2 * i]);
    s->V[i][2] = lo16(d[2 * i + 1]);
  }
  s->RGBC = d[6];
  s->OTZ = static_cast<u16>(d[7]);
  for (int i = 0; i < 4; ++i) s->IR[i] = lo16(d[8 + i]);
  s->SXY[0] = d[12];
  s->SXY[1] = d[13];
  s->SXY[2] = d[14];
  s->SXYP = d[14];
  for (int i = 0; i < 4; ++i) s->SZ[i] = static_cast<u16>(d[16 + i]);
  s->RGB[0] = d[20];
  s->RGB[1] = d[21];
  s->RGB[2] = d[22];
  s->RES1 = d[23];
  for (int i = 0; i < 4; ++i) s->MAC[i] = static_cast<i32>(d[24 + i]);
  s->LZCS = static_cast<i32>(d[30]);
  s->LZCR = gte_leading_count(d[30]);
}

// Control registers 0-30 (FLAG is unpacked with the data).
void unpack_ctrl(const u32 *c, GTEState *s) {
  unpack_matrix(c + 0, s->RT);
  for (int i = 0; i < 3; ++i) s->TR[i] = static_cast<i32>(c[5 + i]);
  unpack_matrix(c + 8, s->LLM);
  for (int i = 0; i < 3; ++i) s->BK[i] = static_cast<i32>(c[13 + i]);
  unpack_matrix(c + 16, s->LCM);
  for (int i = 0; i < 3; ++i) s->FC[i] = static_cast<i32>(c[21 + i]);
  s->OFX = static_cast<i32>(c[24]);
  s->OFY = static_cast<i32>(c[25]);
  s->H = static_cast<u16>(c[26]);
  s->DQA = lo16(c[27]);
  s->DQB = static_cast<i32>(c[28]);
  s->ZSF3 = lo16(c[29]);
  s->ZSF4 = lo16(c[30]);
}

}  // namespace

void gte_unpack(const PsxCpuContext *ctx, GTEState *s) {
  unpack_data(ctx->cop2_data, s);
  unpack_ctrl(ctx->cop2_ctrl, s);
  s->FLAG = ctx->cop2_ctrl[31] & FLAG_WRITABLE;
}

namespace {

// The data words and FLAG: all that a command can change.
inline void pack_data_and_flag(const GTEState *s, PsxCpuContext *ctx) {
  u32 *d = ctx->cop2_data;
  for (int i = 0; i < 3; ++i) {
    d[2 * i] = pair(s->V[i][0], s->V[i][1]);
    d[2 * i + 1] = sext16(static_cast<u16>(s->V[i][2]));
  }
  d[6] = s->RGBC;
  d[7] = s->OTZ;
  for (int i = 0; i < 4; ++i) d[8 + i] = sext16(static_cast<u16>(s->IR[i]));
  d[12] = s->SXY[0];
  d[13] = s->SXY[1];
  d[14] = s->SXY[2];
  d[15] = s->SXY[2];
  for (int i = 0; i < 4; ++i) d[16 + i] = s->SZ[i];
  d[20] = s->RGB[0];
  d[21] = s->RGB[1];
  d[22] = s->RGB[2];
  d[23] = s->RES1;
  for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<u32>(s->MAC[i]);
  d[28] = d[29] = colour15(s->IR[1], s->IR[2], s->IR[3]);
  d[30] = static_cast<u32>(s->LZCS);
  d[31] = gte_leading_count(static_cast<u32>(s->LZCS));
  ctx->cop2_ctrl[31] = s->FLAG;
}

}  // namespace

void gte_pack(const GTEState *s, PsxCpuContext *ctx) {
  pack_data_and_flag(s, ctx);
  u32 *c = ctx->cop2_ctrl;
  pack_matrix(s->RT, c + 0);
  for (int i = 0; i < 3; ++i) c[5 + i] = static_cast<u32>(s->TR[i]);
  pack_matrix(s->LLM, c + 8);
  for (int i = 0; i < 3; ++i) c[13 + i] = static_cast<u32>(s->BK[i]);
  pack_matrix(s->LCM, c + 16);
  for (int i = 0; i < 3; ++i) c[21 + i] = static_cast<u32>(s->FC[i]);
  c[24] = static_cast<u32>(s->OFX);
  c[25] = static_cast<u32>(s->OFY);
  c[26] = sext16(s->H);
  c[27] = sext16(static_cast<u16>(s->DQA));
  c[28] = static_cast<u32>(s->DQB);
  c[29] = sext16(static_cast<u16>(s->ZSF3));
  c[30] = sext16(static_cast<u16>(s->ZSF4));
}

void gte_pack_data_and_flag(const GTEState *s, PsxCpuContext *ctx) { pack_data_and_flag(s, ctx); }

// --- Register-level accessors on a decoded state -----------------------------------------------

void gte_mtc2(GTEState *s, u32 reg, u32 value) {
  switch (reg) {
    case 0: case 2: case 4:
      s->V[reg / 2][0] = lo16(value);
      s->V[reg / 2][1] = hi16(value);
      break;
    case 1: case 3: case 5: s->V[reg / 2][2] = lo16(value); break;
    case 6: s->RGBC = value; break;
    case 7: s->OTZ = static_cast<u16>(value); break;
    case 8: case 9: case 10: case 11: s->IR[reg - 8] = lo16(value); break;
    case 12: case 13: s->SXY[reg - 12] = value; break;
    case 14: s->SXY[2] = s->SXYP = value; break;
    case 15:
      s->SXY[0] = s->SXY[1];
      s->SXY[1] = s->SXY[2];
      s->SXY[2] = s->SXYP = value;
      break;
    case 16: case 17: case 18: case 19: s->SZ[reg - 16] = static_cast<u16>(value); break;
    case 20: case 21: case 22: s->RGB[reg - 20] = value; break;
    case 23: s->RES1 = value; break;
    case 24: case 25: case 26: case 27: s->MAC[reg - 24] = static_cast<i32>(value); break;
    case 28:
      s->IR[1] = static_cast<i16>((value & 0x1F) << 7);
      s->IR[2] = static_cast<i16>(((value >> 5) & 0x1F) << 7);
      s->IR[3] = static_cast<i16>(((value >> 10) & 0x1F) << 7);
      break;
    case 30:
      s->LZCS = static_cast<i32>(value);
      s->LZCR = gte_leading_count(value);
      break;
    default: break;  // 29 and 31 are read-only; 32 and above do not exist
  }
}

u32 gte_mfc2(const GTEState *s, u32 reg) {
  switch (reg) {
    case 0: case 2: case 4: return pair(s->V[reg / 2][0], s->V[reg / 2][1]);
    case 1: case 3: case 5: return sext16(static_cast<u16>(s->V[reg / 2][2]));
    case 6: return s->RGBC;
    case 7: return s->OTZ;
    case 8: case 9: case 10: case 11: return sext16(static_cast<u16>(s->IR[reg - 8]));
    case 12: case 13: case 14: return s->SXY[reg - 12];
    case 15: return s->SXY[2];
    case 16: case 17: case 18: case 19: return s->SZ[reg - 16];
    case 20: case 21: case 22: return s->RGB[reg - 20];
    case 23: return s->RES1;
    case 24: case 25: case 26: case 27: return static_cast<u32>(s->MAC[reg - 24]);
    case 28: case 29: return colour15(s->IR[1], s->IR[2], s->IR[3]);
    case 30: return static_cast<u32>(s->LZCS);
    case 31: return s->LZCR;
    default: return 0;
  }
}

void gte_ctc2(GTEState *s, u32 reg, u32 value) {
  auto set_m = [](i16 m[3][3], u32 k, u32 v) {
    i16 *f = &m[0][0];
    if (k < 4) {
      f[2 * k] = lo16(v);
      f[2 * k + 1] = hi16(v);
    } else {
      f[8] = lo16(v);
    }
  };
  if (reg <= 4) set_m(s->RT, reg, value);
  else if (reg <= 7) s->TR[reg - 5] = static_cast<i32>(value);
  else if (reg <= 12) set_m(s->LLM, reg - 8, value);
  else if (reg <= 15) s->BK[reg - 13] = static_cast<i32>(value);
  else if (reg <= 20) set_m(s->LCM, reg - 16, value);
  else if (reg <= 23) s->FC[reg - 21] = static_cast<i32>(value);
  else if (reg == 24) s->OFX = static_cast<i32>(value);
  else if (reg == 25) s->OFY = static_cast<i32>(value);
  else if (reg == 26) s->H = static_cast<u16>(value);
  else if (reg == 27) s->DQA = lo16(value);
  else if (reg == 28) s->DQB = static_cast<i32>(value);
  else if (reg == 29) s->ZSF3 = lo16(value);
  else if (reg == 30) s->ZSF4 = lo16(value);
  else if (reg == 31) s->FLAG = flag_from_write(value);
}

u32 gte_cfc2(const GTEState *s, u32 reg) {
  auto get_m = [](const i16 m[3][3], u32 k) {
    const i16 *f = &m[0][0];
    return k < 4 ? pair(f[2 * k], f[2 * k + 1]) : sext16(static_cast<u16>(f[8]));
  };
  if (reg <= 4) return get_m(s->RT, reg);
  if (reg <= 7) return static_cast<u32>(s->TR[reg - 5]);
  if (reg <= 12) return get_m(s->LLM, reg - 8);
  if (reg <= 15) return static_cast<u32>(s->BK[reg - 13]);
  if (reg <= 20) return get_m(s->LCM, reg - 16);
  if (reg <= 23) return static_cast<u32>(s->FC[reg - 21]);
  switch (reg) {
    case 24: return static_cast<u32>(s->OFX);
    case 25: return static_cast<u32>(s->OFY);
    case 26: return sext16(s->H);  // H is unsigned, but the read path sign-extends it
    case 27: return sext16(static_cast<u16>(s->DQA));
    case 28: return static_cast<u32>(s->DQB);
    case 29: return sext16(static_cast<u16>(s->ZSF3));
    case 30: return sext16(static_cast<u16>(s->ZSF4));
    case 31: return s->FLAG;
    default: return 0;
  }
}

}  // namespace Vantrel::GTE

using namespace Vantrel::GTE;

namespace {

inline u32 sext16w(u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<i16>(v & 0xFFFF))); }

inline u32 derived_colour(const u32 *d) {
  auto c5 = [](u32 w) -> u32 {
    const i32 ir = static_cast<i16>(w & 0xFFFF);
    if (ir <= 0) return 0;
    if (ir > 0xFFF) return 31;
    return static_cast<u32>(ir >> 7);
  };
  return c5(d[9]) | (c5(d[10]) << 5) | (c5(d[11]) << 10);
}

// The words as the hardware would hold them; equal machine states then serialise equally.
void canonical_words(PsxCpuContext *ctx) {
  u32 *d = ctx->cop2_data;
  u32 *c = ctx->cop2_ctrl;
  d[1] = sext16w(d[1]);
  d[3] = sext16w(d[3]);
  d[5] = sext16w(d[5]);
  for (int i = 8; i <= 11; ++i) d[i] = sext16w(d[i]);
  d[7] &= 0xFFFF;
  for (int i = 16; i <= 19; ++i) d[i] &= 0xFFFF;
  d[15] = d[14];
  d[28] = d[29] = derived_colour(d);
  d[31] = gte_leading_count(d[30]);
  for (const int r : {4, 12, 20, 26, 27, 29, 30}) c[r] = sext16w(c[r]);
}

using CommandFn = void (*)(GTEState *, u32);

// The data words a command can change, by group. A group is written back whole, with the words
// derived from it: SXYP with SXY2, IRGB/ORGB with IR1-3.
constexpr u32 W_OTZ = 1u << 7;
constexpr u32 W_IR0 = 1u << 8;
constexpr u32 W_IR = 0x30000E00u;  // IR1-3, IRGB, ORGB
constexpr u32 W_SXY = 0x0000F000u;
constexpr u32 W_SZ = 0x000F0000u;
constexpr u32 W_RGB = 0x00700000u;
constexpr u32 W_MAC0 = 1u << 24;
constexpr u32 W_MAC = 0x0E000000u;
constexpr u32 W_RESULTS = W_OTZ | W_IR0 | W_IR | W_SXY | W_SZ | W_RGB | W_MAC0 | W_MAC;
constexpr u32 W_COLOUR = W_IR | W_MAC | W_RGB;
constexpr u32 W_PROJECT = W_IR0 | W_IR | W_SXY | W_SZ | W_MAC0 | W_MAC;

struct Command {
  CommandFn fn;
  u32 writes;  // W_* groups
};

struct CommandTable {
  Command c[64];
};

constexpr CommandTable make_commands() {
  CommandTable t{};
  t.c[0x01] = {gte_rtps, W_PROJECT};
  t.c[0x06] = {gte_nclip, W_MAC0};
  t.c[0x0C] = {gte_op, W_IR | W_MAC};
  t.c[0x10] = {gte_dpcs, W_COLOUR};
  t.c[0x11] = {gte_intpl, W_COLOUR};
  t.c[0x12] = {gte_mvmva, W_IR | W_MAC};
  t.c[0x13] = {gte_ncds, W_COLOUR};
  t.c[0x14] = {gte_cdp, W_COLOUR};
  t.c[0x16] = {gte_ncdt, W_COLOUR};
  t.c[0x1B] = {gte_nccs, W_COLOUR};
  t.c[0x1C] = {gte_cc, W_COLOUR};
  t.c[0x1E] = {gte_ncs, W_COLOUR};
  t.c[0x20] = {gte_nct, W_COLOUR};
  t.c[0x28] = {gte_sqr, W_IR | W_MAC};
  t.c[0x29] = {gte_dpcl, W_COLOUR};
  t.c[0x2A] = {gte_dpct, W_COLOUR};
  t.c[0x2D] = {gte_avsz3, W_OTZ | W_MAC0};
  t.c[0x2E] = {gte_avsz4, W_OTZ | W_MAC0};
  t.c[0x30] = {gte_rtpt, W_PROJECT};
  t.c[0x3D] = {gte_gpf, W_COLOUR};
  t.c[0x3E] = {gte_gpl, W_COLOUR};
  t.c[0x3F] = {gte_ncct, W_COLOUR};
  return t;
}
constexpr CommandTable kCommands = make_commands();

u64 s_unknown_count = 0;
u32 s_unknown_last = 0;
u64 s_unknown_reported = 0;  // one bit per opcode already reported

void note_unknown(u32 command) {
  ++s_unknown_count;
  s_unknown_last = command;
  const u32 op = command & 0x3F;
  if (s_unknown_reported & (u64{1} << op)) return;
  s_unknown_reported |= u64{1} << op;
  std::fprintf(stderr, "vantrel: GTE opcode 0x%02X has no command (word 0x%08X); executed as no operation\n", op,
               command);
}

}  // namespace

u64 gte_unknown_command_count() { return s_unknown_count; }
u32 gte_unknown_command_last() { return s_unknown_last; }

// --- The engine's decoded registers between commands -------------------------------------------

namespace {

// Commands write no control register but FLAG, and games issue thousands of commands between
// changes of the matrices and a handful of data-register moves between commands. The decoded
// registers are therefore kept with the words they came from, and only the words that differ
// (whoever wrote them, whichever context) are decoded again.
GTEState s_state;
u32 s_ctrl_words[32];  // canonical control words 0-30 that s_state holds
u32 s_data_words[32];  // the data words as the last command left them
bool s_state_valid = false;

// Bit i set where words a[i] and b[i] differ, over 32 words.
__attribute__((noinline)) u32 word_differences(const u32 *a, const u32 *b) {
  u32 diff = 0;
  for (int i = 0; i < 32; ++i) diff |= static_cast<u32>(a[i] != b[i]) << i;
  return diff;
}

// The same, with the usual case (all equal) at one compare per four words.
inline u32 differing_words(const u32 *a, const u32 *b) {
#if defined(__SSE2__)
  __m128i all = _mm_set1_epi32(-1);
  for (int i = 0; i < 32; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    all = _mm_and_si128(all, _mm_cmpeq_epi32(x, y));
  }
  if (_mm_movemask_epi8(all) == 0xFFFF) return 0;
#endif
  return word_differences(a, b);
}

// Whether control words 0-30 differ from the ones decoded (31 is FLAG, an output only).
inline bool ctrl_changed(const u32 *c) {
#if defined(__SSE2__)
  __m128i all = _mm_set1_epi32(-1);
  for (int i = 0; i < 28; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s_ctrl_words + i));
    all = _mm_and_si128(all, _mm_cmpeq_epi32(x, y));
  }
  return _mm_movemask_epi8(all) != 0xFFFF || ((c[28] ^ s_ctrl_words[28]) | (c[29] ^ s_ctrl_words[29]) |
                                              (c[30] ^ s_ctrl_words[30])) != 0;
#else
  return std::memcmp(c, s_ctrl_words, sizeof(u32) * 31) != 0;
#endif
}

// One data word into the decoded registers, as unpack_data reads it (15, 28, 29 and 31 are
// derived from other words and read nothing).
inline void unpack_data_word(const u32 *d, u32 i, GTEState *s) {
  const u32 w = d[i];
  switch (i) {
    case 0: case 2: case 4:
      s->V[i / 2][0] = lo16(w);
      s->V[i / 2][1] = hi16(w);
      break;
    case 1: case 3: case 5: s->V[i / 2][2] = lo16(w); break;
    case 6: s->RGBC = w; break;
    case 7: s->OTZ = static_cast<u16>(w); break;
    case 8: case 9: case 10: case 11: s->IR[i - 8] = lo16(w); break;
    case 12: case 13: s->SXY[i - 12] = w; break;
    case 14: s->SXY[2] = s->SXYP = w; break;
    case 16: case 17: case 18: case 19: s->SZ[i - 16] = static_cast<u16>(w); break;
    case 20: case 21: case 22: s->RGB[i - 20] = w; break;
    case 23: s->RES1 = w; break;
    case 24: case 25: case 26: case 27: s->MAC[i - 24] = static_cast<i32>(w); break;
    case 30:
      s->LZCS = static_cast<i32>(w);
      s->LZCR = gte_leading_count(w);
      break;
    default: break;
  }
}

// A result word, into the context and into the copy the next command compares with. Word stores
// of the same size on both sides: a wider load of words just stored cannot be forwarded from the
// store buffer and would stall.
inline void put(u32 *d, int i, u32 v) {
  d[i] = v;
  s_data_words[i] = v;
}

// The groups of result words named by words (W_*), from the decoded registers.
inline void pack_results(const GTEState *s, u32 *d, u32 words) {
  if (words & W_OTZ) put(d, 7, s->OTZ);
  if (words & W_IR0) put(d, 8, sext16(static_cast<u16>(s->IR[0])));
  if (words & W_IR) {
    for (int i = 1; i < 4; ++i) put(d, 8 + i, sext16(static_cast<u16>(s->IR[i])));
    const u32 c = colour15(s->IR[1], s->IR[2], s->IR[3]);
    put(d, 28, c);
    put(d, 29, c);
  }
  if (words & W_SXY) {
    put(d, 12, s->SXY[0]);
    put(d, 13, s->SXY[1]);
    put(d, 14, s->SXY[2]);
    put(d, 15, s->SXY[2]);
  }
  if (words & W_SZ) {
    for (int i = 0; i < 4; ++i) put(d, 16 + i, s->SZ[i]);
  }
  if (words & W_RGB) {
    for (int i = 0; i < 3; ++i) put(d, 20 + i, s->RGB[i]);
  }
  if (words & W_MAC0) put(d, 24, static_cast<u32>(s->MAC[0]));
  if (words & W_MAC) {
    for (int i = 1; i < 4; ++i) put(d, 24 + i, static_cast<u32>(s->MAC[i]));
  }
}

// The other words in their canonical form, for those that changed since the last command (the
// rest already are): the halfword registers sign-extended, LZCR derived from LZCS.
__attribute__((noinline)) void pack_inputs(const GTEState *s, u32 *d, u32 changed) {
  if (changed & 0x2Au) {
    for (int i = 0; i < 3; ++i) put(d, 2 * i + 1, sext16(static_cast<u16>(s->V[i][2])));
  }
  if (changed & 0xC0000000u) put(d, 31, gte_leading_count(static_cast<u32>(s->LZCS)));
}

}  // namespace

namespace {

// New control words (or none decoded yet): their canonical form, decoded.
__attribute__((noinline)) void reload_ctrl(u32 *c) {
  for (const int r : {4, 12, 20, 26, 27, 29, 30}) c[r] = sext16w(c[r]);
  unpack_ctrl(c, &s_state);
  std::memcpy(s_ctrl_words, c, sizeof(u32) * 31);
}

// The data words that differ from the last command's, decoded and taken as the new reference.
__attribute__((noinline)) void reload_data(const u32 *d, u32 changed) {
  if (changed == 0xFFFFFFFFu) {
    unpack_data(d, &s_state);
    std::memcpy(s_data_words, d, sizeof s_data_words);
    return;
  }
  for (u32 m = changed; m != 0; m &= m - 1) {
    const u32 i = static_cast<u32>(std::countr_zero(m));
    unpack_data_word(d, i, &s_state);
    s_data_words[i] = d[i];
  }
}

}  // namespace

void gte_execute(PsxCpuContext *ctx, u32 command) {
  const u32 op = command & 0x3F;
  const Command &cmd = kCommands.c[op];
  if (cmd.fn == nullptr) {
    note_unknown(command);
  } else {
    // The guest routine issuing the command is usually a leaf called for it: its return address
    // names the call site that the far-vertex site list and probe look for.
    gte_set_caller_ra(ctx->gpr[31]);
    if ((op == 0x01 || op == 0x30) && g_gte_ws_hooks.note_gte_project && !gte_replay_sandbox_active())
      g_gte_ws_hooks.note_gte_project(op == 0x01 ? 1 : 3);
    u32 *c = ctx->cop2_ctrl;
    u32 *d = ctx->cop2_data;
    u32 changed;
    if (__builtin_expect(!s_state_valid, 0)) {
      reload_ctrl(c);
      changed = 0xFFFFFFFFu;
      s_state_valid = true;
    } else {
      // The cached control words are canonical, so equal words need no canonical pass either.
      if (ctrl_changed(c)) reload_ctrl(c);
      changed = differing_words(d, s_data_words);
    }
    if (changed != 0) reload_data(d, changed);
    cmd.fn(&s_state, command);
    // What the command wrote, and every word that changed since the last command in its
    // canonical form (as a full pack would leave it).
    pack_results(&s_state, d, cmd.writes | changed);
    if (changed & ~W_RESULTS) pack_inputs(&s_state, d, changed);
    c[31] = s_state.FLAG;
  }
  psx_gte_set(ctx, PSX_GTE_LAT_M1[op]);
}

u32 gte_read_data(PsxCpuContext *ctx, u32 reg) {
  reg &= 0xFF;
  if (reg >= 32) return 0;
  const u32 *d = ctx->cop2_data;
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return sext16w(d[reg]);
    case 7: case 16: case 17: case 18: case 19: return d[reg] & 0xFFFF;
    case 15: return d[14];
    case 28: case 29: return derived_colour(d);
    case 31: return gte_leading_count(d[30]);
    default: return d[reg];
  }
}

u32 gte_read_ctrl(PsxCpuContext *ctx, u32 reg) {
  reg &= 0xFF;
  if (reg >= 32) return 0;
  const u32 v = ctx->cop2_ctrl[reg];
  return (reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30) ? sext16w(v) : v;
}

void gte_write_data(PsxCpuContext *ctx, u32 reg, u32 value) {
  reg &= 0xFF;
  if (reg >= 32) return;
  canonical_words(ctx);
  u32 *d = ctx->cop2_data;
  const bool shadow = !gte_replay_sandbox_active();
  switch (reg) {
    case 1: case 3: case 5: case 8: d[reg] = sext16w(value); break;
    case 9: case 10: case 11:
      d[reg] = sext16w(value);
      d[28] = d[29] = derived_colour(d);
      break;
    case 7: case 16: case 17: case 18: case 19: d[reg] = value & 0xFFFF; break;
    case 12: case 13:
      d[reg] = value;
      if (shadow) pgxp_gte_reg_written(reg, value);
      break;
    case 14:
      d[14] = d[15] = value;
      if (shadow) {
        pgxp_gte_reg_written(14, value);
        pgxp_gte_reg_written(15, value);
      }
      break;
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = value;
      if (shadow) {
        pgxp_gte_reg_written(14, value);
        pgxp_gte_reg_written(15, value);
      }
      break;
    case 28:
      d[9] = (value & 0x1F) << 7;
      d[10] = ((value >> 5) & 0x1F) << 7;
      d[11] = ((value >> 10) & 0x1F) << 7;
      d[28] = d[29] = value & 0x7FFF;
      break;
    case 29: break;  // ORGB is read-only
    case 30:
      d[30] = value;
      d[31] = gte_leading_count(value);
      break;
    case 31: d[31] = gte_leading_count(d[30]); break;  // LZCR is read-only
    default: d[reg] = value; break;
  }
}

void gte_write_ctrl(PsxCpuContext *ctx, u32 reg, u32 value) {
  reg &= 0xFF;
  if (reg >= 32) return;
  canonical_words(ctx);
  u32 *c = ctx->cop2_ctrl;
  if (reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30) {
    c[reg] = sext16w(value);
  } else if (reg == 31) {
    const u32 f = value & 0x7FFFF000u;
    c[31] = (f & 0x7F87E000u) ? (f | 0x80000000u) : f;
  } else {
    c[reg] = value;
  }
}

void gte_canonicalize_cpu_state(PsxCpuContext *ctx) {
  canonical_words(ctx);
  gte_precision_timeline_invalidate();
}
