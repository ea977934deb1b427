#pragma once
// The decoder's state and the pieces its files share.
#include "devices/mdec/mdec.h"

struct MdecState {
  u32 command;
  u32 param_expected;  // halfwords
  u32 param_received;
  u16 *in_queue;
  u32 in_capacity;
  u8 *out_buf;
  u32 out_len;
  u32 out_pos;
  u32 out_capacity;
  u8 quant_luma[64];
  u8 quant_chroma[64];
  i16 scale_table[64];  // the uploaded matrix, transposed
  u8 bit15;
  u8 signed_out;
  u8 depth;  // 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit
  u8 current_block;
  u8 active;
  u8 busy;
  u8 in_request;
  u8 out_request;
  u32 status;
  u32 mb_done;
  u32 blocks_done;
  u32 decode_result;
  u32 in_consumed;
  u32 in_total;
  u32 dma_in_words;
  u32 out_words_read;
  u32 out_underruns;

  // The running decode command. The decoder works while its input arrives: a block is decoded
  // as soon as its last halfword is in, a macroblock's pixels are output once its sixth block is
  // done. in_consumed is where the macroblock being assembled began.
  u8 decoding;        // a decode command has input left to decode
  u8 scan_in_block;   // the block-end scanner is inside a block (past its DC)
  u8 mb_blocks;       // blocks of the current macroblock decoded so far
  u8 end_lag;         // the last output word of a finished command was read (see read_status)
  u8 stalled;         // decoding waits for unread output to make room
  i32 scan_k;         // coefficient index the scanner reached in that block
  u32 blk_pos;        // parameter halfwords taken by decoded blocks
  u32 scan_pos;       // parameter halfwords the scanner has looked at
  u32 scan_ready;     // complete blocks found past blk_pos, not yet decoded
  alignas(16) i16 blocks[6][64];  // Cr, Cb, Y1..Y4 of the macroblock being assembled
};

extern MdecState mdec;
extern u32 g_mdec_decode_count;
// Guest cycle of the last colour decode; MDEC_NEVER_DECODED until there was one.
extern i64 mdec_last_color_decode_cycle;
constexpr i64 MDEC_NEVER_DECODED = -1000;

enum : u8 { MDEC_DEPTH_4 = 0, MDEC_DEPTH_8 = 1, MDEC_DEPTH_24 = 2, MDEC_DEPTH_15 = 3 };
constexpr u8 MDEC_RESET_BLOCK = 4;
// The most parameter halfwords a command can ask for (a decode of 0xFFFF words).
constexpr u32 MDEC_MAX_PARAM_HALFWORDS = 2 * 0xFFFFu;

// Grows a buffer by doubling from its first size until it holds need elements; false when the
// allocation fails (the old buffer stays).
bool mdec_grow_queue(u32 need);
bool mdec_grow_output(u32 need);

// The decode command's life: begun by its command word; advanced whenever parameters arrive or
// output is read (force decodes everything there is regardless of unread output); resumed from
// in_consumed after a snapshot load.
void mdec_decode_begin();
void mdec_decode_advance(bool force);
void mdec_decode_resume();
// The input FIFO is full: decoded blocks wait for their output to be read and 32 words of input
// wait behind them.
bool mdec_input_full();
// Unread output is below what stops decoding.
bool mdec_output_room();
// Bytes of one output unit in the current depth: a macroblock in colour, a block in monochrome.
u32 mdec_unit_bytes();
// Decodes one block from the queue at *position (advanced) into 64 pixels in natural order.
int decode_rle_block(i16 *block, const u8 *quant_table, u32 *position, u32 count);
// The run-length decoding and dequantisation alone: transposed coefficients, no transform.
void rle_dequant_block(i16 *block, const u8 *quant_table, u32 *position, u32 count);

extern const u8 zigzag_to_linear[64];

// Inverse DCT in place with the matrix s (stored layout). The vector form takes the DC-only
// shortcut; both give identical results.
void idct_block_scalar(i16 *block, const i16 *s);
void idct_block_sse2(i16 *block, const i16 *s);
void idct_block(i16 *block, const i16 *s);

// One pixel in the current depth (24- or 15-bit) from the scalar conversion; returns the next
// output position.
u8 *emit_rgb_pixel(u8 *out, int y, int cr, int cb);
// Eight 24-bit pixels from eight luma samples and four samples of each chroma block.
void mdec_encode_row24_sse2(const i16 *luma, const i16 *cb, const i16 *cr, int signed_mask, u8 *out);
// Eight 15-bit pixels; xor_mask flips the field tops for signed output, or_mask sets bit 15.
void mdec_encode_row15_sse2(const i16 *luma, const i16 *cb, const i16 *cr, u16 xor_mask, u16 or_mask, u8 *out);
// One 16x16 macroblock from Cr, Cb, Y1..Y4 in the current depth (24- or 15-bit).
void mdec_emit_macroblock(const i16 blocks[6][64], u8 *out);

// Start-up check that the vector and scalar paths agree; a mismatch is fatal.
void mdec_self_test();
