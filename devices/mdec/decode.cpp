// Macroblock decoding: run-length decoding and dequantisation of the parameter halfwords into
// transposed coefficient blocks, the inverse DCT, and the assembly of the output bytes.
#include <cstring>

#include "core/clock.h"
#include "devices/mdec/mdec_internal.h"

namespace {

constexpr u16 END_OF_BLOCK = 0xFE00;
constexpr int COEF_MIN = -16384;
constexpr int COEF_MAX = 16383;
constexpr u32 MONO_BLOCK_BYTES = 64;
constexpr u32 MB_BYTES_24 = 768;
constexpr u32 MB_BYTES_15 = 512;

// Standard JPEG zigzag order, as row-major positions.
constexpr u8 kJpegZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct ZigzagTable {
  u8 v[64];
  constexpr ZigzagTable() : v() {
    // Coefficients are stored transposed; with the transposed matrix the pixels come out in
    // natural row-major order.
    for (int k = 0; k < 64; ++k) v[k] = static_cast<u8>((kJpegZigzag[k] % 8) * 8 + kJpegZigzag[k] / 8);
  }
};
constexpr ZigzagTable kZigzag;

int value10(u16 h) { return static_cast<int>(static_cast<i16>(static_cast<u16>(h << 6))) >> 6; }

int clamp_coef(int c) { return c < COEF_MIN ? COEF_MIN : (c > COEF_MAX ? COEF_MAX : c); }

// The hardware rounds a nonzero coefficient towards zero by half a step.
int round_towards_zero(int c, int v) { return v > 0 ? c - 8 : (v < 0 ? c + 8 : c); }

bool take_output(u32 bytes, u8 **out) {
  if (!mdec_grow_output(mdec.out_len + bytes)) return false;
  *out = mdec.out_buf + mdec.out_len;
  mdec.out_len += bytes;
  return true;
}

void emit_mono(const i16 *block, u8 *out) {
  const int bias = mdec.signed_out ? 0 : 128;
  for (int i = 0; i < 64; ++i) out[i] = static_cast<u8>(block[i] + bias);
}

void decode_mono(u32 *pos, u32 count) {
  alignas(16) i16 block[64];
  while (*pos < count) {
    std::memset(block, 0, sizeof block);
    decode_rle_block(block, mdec.quant_luma, pos, count);
    u8 *out;
    if (take_output(MONO_BLOCK_BYTES, &out)) emit_mono(block, out);
    ++mdec.mb_done;
  }
  mdec.decode_result = 1;
}

void decode_colour(u32 *pos, u32 count) {
  alignas(16) i16 blocks[6][64];
  const u32 mb_bytes = mdec.depth == MDEC_DEPTH_24 ? MB_BYTES_24 : MB_BYTES_15;
  while (*pos < count) {
    for (int b = 0; b < 6; ++b) {
      std::memset(blocks[b], 0, sizeof blocks[b]);
      decode_rle_block(blocks[b], b < 2 ? mdec.quant_chroma : mdec.quant_luma, pos, count);
      if (b < 5 && *pos >= count) {
        // The input ended inside the macroblock: nothing of it is output.
        mdec.decode_result = 3 + static_cast<u32>(b);
        return;
      }
    }
    u8 *out;
    if (take_output(mb_bytes, &out)) mdec_emit_macroblock(blocks, out);
    ++mdec.mb_done;
  }
  if (mdec.decode_result == 0) mdec.decode_result = 1;
}

}  // namespace

const u8 zigzag_to_linear[64] = {
#define Z(i) kZigzag.v[i]
    Z(0),  Z(1),  Z(2),  Z(3),  Z(4),  Z(5),  Z(6),  Z(7),  Z(8),  Z(9),  Z(10), Z(11), Z(12),
    Z(13), Z(14), Z(15), Z(16), Z(17), Z(18), Z(19), Z(20), Z(21), Z(22), Z(23), Z(24), Z(25),
    Z(26), Z(27), Z(28), Z(29), Z(30), Z(31), Z(32), Z(33), Z(34), Z(35), Z(36), Z(37), Z(38),
    Z(39), Z(40), Z(41), Z(42), Z(43), Z(44), Z(45), Z(46), Z(47), Z(48), Z(49), Z(50), Z(51),
    Z(52), Z(53), Z(54), Z(55), Z(56), Z(57), Z(58), Z(59), Z(60), Z(61), Z(62), Z(63)
#undef Z
};

int decode_rle_block(i16 *block, const u8 *quant_table, u32 *position, u32 count) {
  ++mdec.blocks_done;
  rle_dequant_block(block, quant_table, position, count);
  idct_block(block, mdec.scale_table);
  return 1;
}

void rle_dequant_block(i16 *block, const u8 *quant_table, u32 *position, u32 count) {
  const u16 *q = mdec.in_queue;
  u32 pos = *position;
  // Filler between blocks is skipped; a queue ending in filler uses its last one as the DC.
  u16 h = q[pos++];
  while (h == END_OF_BLOCK && pos < count) h = q[pos++];

  const int dc = value10(h);
  const int qs = h >> 10;
  int c;
  if (quant_table[0] == 0) {
    c = dc * 32;
  } else {
    c = round_towards_zero(dc * quant_table[0] * 16, dc);
  }
  block[0] = static_cast<i16>(clamp_coef(c));

  int k = 0;
  while (pos < count) {
    h = q[pos++];
    if (h == END_OF_BLOCK) break;
    k += (h >> 10) + 1;
    if (k > 63) break;
    const int v = value10(h);
    const int m = quant_table[k] * qs;
    if (m == 0) {
      c = v * 32;
    } else {
      c = round_towards_zero(((v * m) >> 3) * 16, v);
    }
    block[zigzag_to_linear[k]] = static_cast<i16>(clamp_coef(c));
    if (k == 63) break;
  }
  *position = pos;
}

void execute_decode() {
  mdec.out_len = 0;
  mdec.out_pos = 0;
  mdec.in_total = mdec.param_received;
  mdec.in_consumed = mdec.mb_done = mdec.blocks_done = mdec.decode_result = 0;
  mdec.out_words_read = mdec.out_underruns = 0;
  ++g_mdec_decode_count;

  u32 pos = 0;
  const u32 count = mdec.param_received;
  const bool colour = mdec.depth == MDEC_DEPTH_24 || mdec.depth == MDEC_DEPTH_15;
  if (colour) {
    decode_colour(&pos, count);
  } else {
    decode_mono(&pos, count);
  }
  mdec.in_consumed = pos;
  if (colour) mdec_last_color_decode_cycle = static_cast<i64>(psx_cycle_count);
}
