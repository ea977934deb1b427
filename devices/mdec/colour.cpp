// YCbCr to RGB for colour macroblocks, in a scalar reference form (one pixel) and an SSE2 form
// (eight pixels of a row). Fixed integer constants; the products are masked before summing the
// way the hardware's narrower multipliers drop their low bits.
#include <emmintrin.h>

#include "devices/mdec/mdec_internal.h"

namespace {

// Turns the six decoded blocks of a macroblock into packed pixels, row by row, at 24 or 15 bits
// per pixel. Each row is built as two halves of eight pixels, which go through either the vector
// row encoders or the one-pixel function. Both add chroma offsets to luma, wrap and clamp the
// sums, then pack them. The scalar form reads the output mode from the shared mdec state, while
// the vector encoders receive it as masks. The chroma factors are in 1/256 units, so 359 is about
// 1.402.
constexpr int CR_TO_R = 359;
constexpr int CB_TO_G = -88;
constexpr int CR_TO_G = -183;
constexpr int CB_TO_B = 454;
constexpr u16 SIGNED_15BIT_FLIP = 0x4210;  // the top bit of each 5-bit field
constexpr u16 BIT15 = 0x8000;

// A component keeps its low nine bits as a signed value (a sum above 255 wraps), then clamps.
int wrap9_clamp(int v) {
  // Bit 8 becomes the sign: 300 wraps to -212 and clamps to -128, while 200 stays 200 and clamps
  // to 127.
  const int w = static_cast<int>(static_cast<u32>(v) << 23) >> 23;
  return w < -128 ? -128 : (w > 127 ? 127 : w);
}

int to5(int u) {
  // Rounds to the nearest step of 8; 252 to 255 would give 32, which needs a sixth bit, hence the
  // cap.
  const int f = (u + 4) >> 3;
  return f > 31 ? 31 : f;
}

inline __m128i products32(__m128i x4, int c) {
  const __m128i k = _mm_set1_epi16(static_cast<i16>(c));
  // Interleaving the low and high product halves gives full 32-bit products; 359 * -128 would not
  // fit in 16 bits.
  return _mm_unpacklo_epi16(_mm_mullo_epi16(x4, k), _mm_mulhi_epi16(x4, k));
}

inline __m128i offsets_to_pixels(__m128i off32) {
  const __m128i p = _mm_packs_epi32(off32, off32);
  return _mm_unpacklo_epi16(p, p);  // each chroma sample covers two neighbouring pixels
}

inline __m128i wrap9_clamp16(__m128i v) {
  // Shifting by 7 leaves nine of the 16 bits, matching the scalar 23 of 32.
  v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

// Signed components (-128..127) of eight pixels.
inline void convert_row(const i16 *luma, const i16 *cb, const i16 *cr, __m128i *r, __m128i *g, __m128i *b) {
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(luma));
  // Loads just four samples, enough for eight pixels.
  const __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb));
  const __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr));
  const __m128i half = _mm_set1_epi32(128);
  const __m128i r_off = _mm_srai_epi32(_mm_add_epi32(products32(cr4, CR_TO_R), half), 8);
  // Masking rounds towards minus infinity: for cb = 1, -88 becomes -96. It must come before the
  // sum to match the scalar form.
  const __m128i g_cb = _mm_and_si128(products32(cb4, CB_TO_G), _mm_set1_epi32(~0x1F));
  const __m128i g_cr = _mm_and_si128(products32(cr4, CR_TO_G), _mm_set1_epi32(~7));
  const __m128i g_off = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(g_cb, g_cr), half), 8);
  const __m128i b_off = _mm_srai_epi32(_mm_add_epi32(products32(cb4, CB_TO_B), half), 8);
  *r = wrap9_clamp16(_mm_add_epi16(y, offsets_to_pixels(r_off)));
  *g = wrap9_clamp16(_mm_add_epi16(y, offsets_to_pixels(g_off)));
  *b = wrap9_clamp16(_mm_add_epi16(y, offsets_to_pixels(b_off)));
}

}  // namespace

// Takes cr before cb, the reverse of the row encoders. Returns the position after the bytes
// written.
u8 *emit_rgb_pixel(u8 *out, int y, int cr, int cb) {
  const int r = wrap9_clamp(y + ((CR_TO_R * cr + 128) >> 8));
  const int g = wrap9_clamp(y + ((((CB_TO_G * cb) & ~0x1F) + ((CR_TO_G * cr) & ~7) + 128) >> 8));
  const int b = wrap9_clamp(y + ((CB_TO_B * cb + 128) >> 8));
  if (mdec.depth == MDEC_DEPTH_24) {
    const int bias = mdec.signed_out ? 0 : 128;
    out[0] = static_cast<u8>(r + bias);
    out[1] = static_cast<u8>(g + bias);
    out[2] = static_cast<u8>(b + bias);
    return out + 3;
  }
  u16 w = static_cast<u16>(to5(r + 128) | (to5(g + 128) << 5) | (to5(b + 128) << 10));
  // Flipping each field's top bit after rounding recentres it: component -128 gives 0, then 16,
  // which is -16 in five signed bits.
  if (mdec.signed_out) w ^= SIGNED_15BIT_FLIP;
  if (mdec.bit15) w |= BIT15;
  out[0] = static_cast<u8>(w);
  out[1] = static_cast<u8>(w >> 8);
  return out + 2;
}

void mdec_encode_row24_sse2(const i16 *luma, const i16 *cb, const i16 *cr, int signed_mask, u8 *out) {
  __m128i r, g, b;
  convert_row(luma, cb, cr, &r, &g, &b);
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(signed_mask));
  // Unsigned bytes; XOR with 128 turns them back into the signed values.
  const __m128i rg = _mm_xor_si128(_mm_packus_epi16(_mm_add_epi16(r, bias), _mm_add_epi16(g, bias)), flip);
  const __m128i bb = _mm_xor_si128(_mm_packus_epi16(_mm_add_epi16(b, bias), _mm_setzero_si128()), flip);
  alignas(16) u8 lanes[32];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), rg);
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes + 16), bb);
  // The lanes hold eight reds, eight greens, then eight blues; exactly 24 bytes are written.
  for (int i = 0; i < 8; ++i) {
    out[3 * i] = lanes[i];
    out[3 * i + 1] = lanes[8 + i];
    out[3 * i + 2] = lanes[16 + i];
  }
}

void mdec_encode_row15_sse2(const i16 *luma, const i16 *cb, const i16 *cr, u16 xor_mask, u16 or_mask, u8 *out) {
  __m128i r, g, b;
  convert_row(luma, cb, cr, &r, &g, &b);
  // Bias and rounding in one addition; sums run from 4 to 259, so the logical shift is sound.
  const __m128i round = _mm_set1_epi16(128 + 4);
  const __m128i top = _mm_set1_epi16(31);
  r = _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(r, round), 3), top);
  g = _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(g, round), 3), top);
  b = _mm_min_epi16(_mm_srli_epi16(_mm_add_epi16(b, round), 3), top);
  __m128i w = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
  w = _mm_or_si128(_mm_xor_si128(w, _mm_set1_epi16(static_cast<i16>(xor_mask))),
                   _mm_set1_epi16(static_cast<i16>(or_mask)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), w);  // x86 stores little-endian
}

// Blocks are Cr, Cb, then luma top left, top right, bottom left, bottom right. The output needs
// 768 bytes at 24 bits, otherwise 512.
void mdec_emit_macroblock(const i16 blocks[6][64], u8 *out) {
  const bool vector = mdec_vector_path() != 0;
  const bool depth24 = mdec.depth == MDEC_DEPTH_24;
  const u32 half_row_bytes = depth24 ? 24 : 16;
  const int signed_mask = mdec.signed_out ? 128 : 0;
  const u16 xor_mask = mdec.signed_out ? SIGNED_15BIT_FLIP : 0;
  const u16 or_mask = mdec.bit15 ? BIT15 : 0;
  for (int i = 0; i < 16; ++i) {
    const i16 *cr = blocks[0] + (i / 2) * 8;
    const i16 *cb = blocks[1] + (i / 2) * 8;
    for (int half = 0; half < 2; ++half) {
      // Row 9, right half, reads block 5 from its row 1.
      const i16 *y = blocks[2 + (i / 8) * 2 + half] + (i % 8) * 8;
      const int c = half * 4;
      if (vector) {
        if (depth24) {
          mdec_encode_row24_sse2(y, cb + c, cr + c, signed_mask, out);
        } else {
          mdec_encode_row15_sse2(y, cb + c, cr + c, xor_mask, or_mask, out);
        }
        out += half_row_bytes;
      } else {
        for (int j = 0; j < 8; ++j) out = emit_rgb_pixel(out, y[j], cr[c + j / 2], cb[c + j / 2]);
      }
    }
  }
}
