// The two-pass integer inverse DCT on an 8x8 block with the guest's matrix (stored transposed).
// Sums are 32-bit with wrap-around, shifts arithmetic; the vector and scalar forms give the same
// bits, which the start-up self-test checks.
#include <emmintrin.h>

#include <cstring>

#include "devices/mdec/mdec_internal.h"

namespace {

constexpr u32 ROUND = 0x4000;

i32 dot8(const i16 *a, const i16 *b) {
  u32 sum = 0;
  for (int n = 0; n < 8; ++n) sum += static_cast<u32>(static_cast<i32>(a[n]) * static_cast<i32>(b[n]));
  return static_cast<i32>(sum);
}

// The second pass keeps the low nine bits as a signed value, then clamps to a byte's range.
int wrap9_clamp(i32 v) {
  const i32 w = static_cast<i32>(static_cast<u32>(v) << 23) >> 23;
  return w < -128 ? -128 : (w > 127 ? 127 : w);
}

i32 round15(i32 sum) { return static_cast<i32>(static_cast<u32>(sum) + ROUND) >> 15; }

// Four 32-bit sums, one per register, folded into one register [sum(a), sum(b), sum(c), sum(d)].
inline __m128i fold4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// out[a][b] = dot(x[a], y[b]) + rounding, >> 15, for all a, b: eight 16-bit products at a time
// with 32-bit sums. Returns the sums of row a in two registers (columns 0-3 and 4-7).
inline void row_products(__m128i xa, const __m128i *y, __m128i *lo, __m128i *hi) {
  const __m128i round = _mm_set1_epi32(static_cast<int>(ROUND));
  const __m128i p0 = _mm_madd_epi16(xa, y[0]), p1 = _mm_madd_epi16(xa, y[1]);
  const __m128i p2 = _mm_madd_epi16(xa, y[2]), p3 = _mm_madd_epi16(xa, y[3]);
  const __m128i p4 = _mm_madd_epi16(xa, y[4]), p5 = _mm_madd_epi16(xa, y[5]);
  const __m128i p6 = _mm_madd_epi16(xa, y[6]), p7 = _mm_madd_epi16(xa, y[7]);
  *lo = _mm_srai_epi32(_mm_add_epi32(fold4(p0, p1, p2, p3), round), 15);
  *hi = _mm_srai_epi32(_mm_add_epi32(fold4(p4, p5, p6, p7), round), 15);
}

// Keeps the low 16 bits of each 32-bit lane (a truncation, not a saturation).
inline __m128i pack_truncate16(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

inline __m128i pack_wrap9_clamp(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
  const __m128i v = _mm_packs_epi32(lo, hi);
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

bool ac_all_zero(const i16 *block) {
  // Everything but the DC, ORed together, must be zero.
  const __m128i not_dc = _mm_insert_epi16(_mm_set1_epi16(-1), 0, 0);
  __m128i acc = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block)), not_dc);
  for (int r = 1; r < 8; ++r) acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * r)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(acc, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

void idct_block_scalar(i16 *block, const i16 *s) {
  i16 t[64];
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 8; ++j) t[k * 8 + j] = static_cast<i16>(round15(dot8(block + j * 8, s + k * 8)));
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 8; ++i) block[k * 8 + i] = static_cast<i16>(wrap9_clamp(round15(dot8(t + k * 8, s + i * 8))));
}

void idct_block_sse2(i16 *block, const i16 *s) {
  __m128i sr[8];
  for (int r = 0; r < 8; ++r) sr[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 8 * r));

  if (ac_all_zero(block)) {
    // Only column 0 of the intermediate is nonzero, so each output is one product.
    const i32 dc = block[0];
    alignas(16) i16 t0[8];
    for (int k = 0; k < 8; ++k) t0[k] = static_cast<i16>(round15(static_cast<i32>(static_cast<u32>(dc * s[k * 8]))));
    alignas(16) i16 s0[8];
    for (int i = 0; i < 8; ++i) s0[i] = s[i * 8];
    const __m128i col = _mm_load_si128(reinterpret_cast<const __m128i *>(s0));
    const __m128i round = _mm_set1_epi32(static_cast<int>(ROUND));
    for (int k = 0; k < 8; ++k) {
      // t0[k] x S[i][0] for i = 0..7 as full 32-bit products (low and high halves interleaved).
      const __m128i tk = _mm_set1_epi16(t0[k]);
      const __m128i plo = _mm_mullo_epi16(tk, col), phi = _mm_mulhi_epi16(tk, col);
      __m128i lo = _mm_unpacklo_epi16(plo, phi), hi = _mm_unpackhi_epi16(plo, phi);
      lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 15);
      hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 15);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * k), pack_wrap9_clamp(lo, hi));
    }
    return;
  }

  // Pass one: T[k][j] = dot(B[j], S[k]); an all-zero row of B gives zeros in column j.
  __m128i b[8];
  for (int j = 0; j < 8; ++j) b[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * j));
  __m128i t[8];
  for (int k = 0; k < 8; ++k) {
    __m128i lo, hi;
    row_products(sr[k], b, &lo, &hi);
    t[k] = pack_truncate16(lo, hi);
  }
  // Pass two: out[k][i] = dot(T[k], S[i]).
  for (int k = 0; k < 8; ++k) {
    __m128i lo, hi;
    row_products(t[k], sr, &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * k), pack_wrap9_clamp(lo, hi));
  }
}

void idct_block(i16 *block, const i16 *s) {
  if (mdec_vector_path()) {
    idct_block_sse2(block, s);
  } else {
    idct_block_scalar(block, s);
  }
}
