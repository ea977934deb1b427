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

constexpr u32 MONO4_BLOCK_BYTES = 32;
// The input FIFO holds 32 words; decoding waits once two units of output are unread.
constexpr u32 IN_FIFO_HALFWORDS = 64;
constexpr u32 OUTPUT_AHEAD_UNITS = 2;
// Colour blocks in decoding order are Cr, Cb, Y1..Y4; the status numbers them 4, 5, 0..3.
constexpr u8 kStatusBlock[6] = {4, 5, 0, 1, 2, 3};

bool colour_depth() { return mdec.depth == MDEC_DEPTH_24 || mdec.depth == MDEC_DEPTH_15; }
u32 unit_blocks() { return colour_depth() ? 6 : 1; }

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

// Two pixels a byte, the left one in the low nibble: the unsigned 8-bit value rounded to its
// top four bits. Signed output flips the top bit of each nibble, as it does in the other depths.
void emit_mono4(const i16 *block, u8 *out) {
  const u8 flip = mdec.signed_out ? 0x88 : 0;
  for (int i = 0; i < 64; i += 2) {
    int lo = (block[i] + 128 + 8) >> 4;
    int hi = (block[i + 1] + 128 + 8) >> 4;
    lo = lo > 15 ? 15 : lo;
    hi = hi > 15 ? 15 : hi;
    out[i / 2] = static_cast<u8>((lo | (hi << 4)) ^ flip);
  }
}

void emit_unit() {
  u8 *out;
  // Without room for the output the unit is skipped; the counters still advance.
  if (take_output(mdec_unit_bytes(), &out)) {
    switch (mdec.depth) {
      case MDEC_DEPTH_4: emit_mono4(mdec.blocks[0], out); break;
      case MDEC_DEPTH_8: emit_mono(mdec.blocks[0], out); break;
      default: mdec_emit_macroblock(mdec.blocks, out); break;
    }
  }
  ++mdec.mb_done;
  mdec.mb_blocks = 0;
  mdec.in_consumed = mdec.blk_pos;
  if (colour_depth()) mdec_last_color_decode_cycle = static_cast<i64>(psx_cycle_count);
}

void end_scanned_block() {
  ++mdec.scan_ready;
  mdec.scan_in_block = 0;
}

// Finds where blocks end in the halfwords that arrived, by the rules the block decoder follows:
// filler before a DC is skipped, 0xFE00 after it ends the block, and so does reaching or passing
// coefficient 63.
void scan_input() {
  const u16 *q = mdec.in_queue;
  const u32 end = mdec.param_received;
  u32 pos = mdec.scan_pos;
  while (pos < end) {
    const u16 h = q[pos++];
    if (!mdec.scan_in_block) {
      if (h != END_OF_BLOCK) {
        mdec.scan_in_block = 1;
        mdec.scan_k = 0;
      }
      continue;
    }
    if (h == END_OF_BLOCK) {
      end_scanned_block();
      continue;
    }
    mdec.scan_k += (h >> 10) + 1;
    if (mdec.scan_k >= 63) end_scanned_block();
  }
  mdec.scan_pos = pos;
}

bool output_room() { return mdec.out_len - mdec.out_pos < OUTPUT_AHEAD_UNITS * mdec_unit_bytes(); }

void decode_one_block() {
  const u32 b = mdec.mb_blocks;
  const bool colour = colour_depth();
  i16 *block = mdec.blocks[colour ? b : 0];
  std::memset(block, 0, 64 * sizeof(i16));
  decode_rle_block(block, colour && b < 2 ? mdec.quant_chroma : mdec.quant_luma, &mdec.blk_pos, mdec.param_received);
  ++mdec.mb_blocks;
  if (colour) mdec.current_block = kStatusBlock[mdec.mb_blocks % 6];
  if (mdec.mb_blocks == unit_blocks()) emit_unit();
}

// All parameters are in and every complete block is decoded: what is left is a block cut short
// by the end of the queue, or filler whose last halfword is taken as one more block's DC. A
// colour macroblock that the queue ends inside is not output.
void finish_decode() {
  const u32 count = mdec.param_received;
  if (mdec.blk_pos < count) {
    const u32 b = mdec.mb_blocks;
    decode_one_block();
    if (colour_depth() && mdec.mb_blocks != 0) mdec.decode_result = 3 + b;
  } else if (mdec.mb_blocks != 0) {
    mdec.decode_result = 2 + mdec.mb_blocks;
  }
  if (mdec.decode_result == 0) mdec.decode_result = 1;
  mdec.in_consumed = mdec.blk_pos;
  ++g_mdec_decode_count;
  if (colour_depth()) mdec_last_color_decode_cycle = static_cast<i64>(psx_cycle_count);
  mdec.decoding = 0;
  mdec.active = 0;
  mdec.param_expected = mdec.param_received = 0;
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
    if (qs == 0) {
      // Scale 0 bypasses both tables: the coefficient is 2v, placed in plain row-major order
      // (row k / 8 is the vertical frequency), stored transposed like the others.
      block[(k % 8) * 8 + k / 8] = static_cast<i16>(clamp_coef(v * 32));
      if (k == 63) break;
      continue;
    }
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

u32 mdec_unit_bytes() {
  switch (mdec.depth) {
    case MDEC_DEPTH_4: return MONO4_BLOCK_BYTES;
    case MDEC_DEPTH_8: return MONO_BLOCK_BYTES;
    case MDEC_DEPTH_24: return MB_BYTES_24;
    default: return MB_BYTES_15;
  }
}

bool mdec_input_full() {
  return mdec.decoding && mdec.scan_ready > 0 && mdec.param_received - mdec.blk_pos >= IN_FIFO_HALFWORDS;
}

void mdec_decode_begin() {
  mdec.in_total = mdec.param_expected;
  mdec.in_consumed = mdec.mb_done = mdec.blocks_done = mdec.decode_result = 0;
  mdec.out_words_read = mdec.out_underruns = 0;
  mdec.blk_pos = mdec.scan_pos = mdec.scan_ready = 0;
  mdec.scan_in_block = mdec.mb_blocks = 0;
  mdec.scan_k = 0;
  mdec.decoding = 1;
  mdec.stalled = 0;
}

void mdec_decode_advance(bool force) {
  if (!mdec.decoding) return;
  mdec.stalled = 0;
  scan_input();
  for (;;) {
    if (mdec.scan_ready > 0) {
      if (mdec.mb_blocks == 0 && !force && !output_room()) {
        mdec.stalled = 1;
        return;
      }
      --mdec.scan_ready;
      decode_one_block();
      continue;
    }
    if (mdec.param_received < mdec.param_expected) return;
    if (mdec.blk_pos < mdec.param_received && mdec.mb_blocks == 0 && !force && !output_room()) {
      mdec.stalled = 1;
      return;
    }
    finish_decode();
    return;
  }
}

bool mdec_output_room() { return output_room(); }

void mdec_decode_resume() {
  // The macroblock that was being assembled is decoded again from its first block, which takes
  // the decoder back to where it was; those blocks were already counted.
  const u32 blocks_done = mdec.blocks_done;
  mdec.decoding = 1;
  if (mdec.in_consumed > mdec.param_received) mdec.in_consumed = mdec.param_received;
  mdec.blk_pos = mdec.scan_pos = mdec.in_consumed;
  mdec.scan_ready = 0;
  mdec.scan_in_block = mdec.mb_blocks = 0;
  mdec.scan_k = 0;
  if (colour_depth()) mdec.current_block = kStatusBlock[0];
  mdec_decode_advance(false);
  mdec.blocks_done = blocks_done;
}
