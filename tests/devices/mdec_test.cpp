// Motion decoder: ports, queue and status; run-length decoding, dequantisation, inverse DCT and
// colour conversion on both the SSE2 and the scalar path; the snapshot section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_internal.h"
#include "devices/mdec_encoder.h"

namespace {

using mdec_encoder::Picture;

// Drives the decoder through its data and control ports, its bulk DMA calls and its internal
// functions, and checks the results against hand-worked values, a reference path or the source
// picture. Most stream tests build a command stream with the encoder, push it through
// decode_stream and compare the bytes that come out. The decoder is one process-wide object, so
// SetUp zeroes the clock, selects the vector path and initialises it before each test; TearDown
// puts the vector path back because one test switches to the scalar one. Tests that reuse the
// decoder for a second run call mdec_init themselves when they need a fresh state.
class Mdec : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 0;
    mdec_set_vector_path(1);
    mdec_init();
  }
  void TearDown() override { mdec_set_vector_path(1); }

  static void send(const std::vector<u32> &words) {
    for (u32 w : words) mdec_write(MDEC_DATA_PORT, w);
  }
  static u32 status() { return mdec_read(MDEC_CONTROL_PORT); }
  // Empties the output word by word, least significant byte first, so the vector holds the bytes
  // in the order the decoder produced them. It stops when the decoder reports nothing ready, which
  // can be before the end of a decode that still waits for input.
  static std::vector<u8> drain() {
    std::vector<u8> out;
    while (mdec_dma_read_ready()) {
      const u32 w = mdec_dma_read_word();
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(w >> (8 * i)));
    }
    return out;
  }
  // Feeds words as DMA channel 0 does: only while the decoder accepts input, draining between.
  static std::vector<u8> decode_stream(const std::vector<u32> &words) {
    std::vector<u8> out;
    u32 i = 0;
    // The bulk write may take fewer words than offered, since it stops when the input FIFO fills.
    // Draining after each call makes room, so the next call can go on from word i.
    while (i < words.size()) {
      const u32 took = mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data() + i),
                                            static_cast<u32>(words.size() - i));
      i += took;
      std::vector<u8> part = drain();
      out.insert(out.end(), part.begin(), part.end());
      // Without this exit a decoder that neither takes input nor gives output would keep the loop
      // running for ever. The caller then gets a short result and its size check fails.
      if (took == 0 && part.empty()) break;
    }
    return out;
  }
};

// Undoes the column order of the stream: o runs straight through the bytes while the loops walk
// macroblocks top to bottom, then left to right. For a 16x32 picture, byte 768 (16 x 16 x 3) is
// the top left pixel of the second macroblock, at row 16. Both dimensions must be multiples of 16
// and bytes must hold width x height x 3 values, as nothing is checked here.
Picture picture_from_24bit(const std::vector<u8> &bytes, int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.px.resize(static_cast<size_t>(width) * height);
  size_t o = 0;
  for (int mx = 0; mx < width; mx += 16)
    for (int my = 0; my < height; my += 16)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x, o += 3)
          p.px[static_cast<size_t>(my + y) * width + mx + x] = {bytes[o], bytes[o + 1], bytes[o + 2]};
  return p;
}

// Same macroblock walk as the 24-bit version with two bytes a pixel, low byte first. Red sits in
// bits 0 to 4, green in 5 to 9 and blue in 10 to 14; bit 15 is ignored.
Picture picture_from_15bit(const std::vector<u8> &bytes, int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.px.resize(static_cast<size_t>(width) * height);
  size_t o = 0;
  // A stored 16 stands for the inputs 124 to 131 and is widened to 128, so the picture comparison
  // sees at most 4 levels of rounding error here.
  auto c8 = [](u32 v5) { return static_cast<u8>(v5 * 8 > 255 ? 255 : v5 * 8); };  // the centre of (u + 4) >> 3
  for (int mx = 0; mx < width; mx += 16)
    for (int my = 0; my < height; my += 16)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x, o += 2) {
          const u32 w = bytes[o] | (bytes[o + 1] << 8);
          p.px[static_cast<size_t>(my + y) * width + mx + x] = {c8(w & 31), c8((w >> 5) & 31), c8((w >> 10) & 31)};
        }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Ports, queue and status.

TEST_F(Mdec, StatusAfterInitAndWhileADecodeCommandCollectsItsParameters) {
  EXPECT_EQ(status(), 0x8604FFFFu);
  mdec_write(MDEC_DATA_PORT, 0x30000004u);  // 24-bit decode of four parameter words
  // The low half of the status is the number of parameter words still to come minus one: 3 after
  // asking for four, 2 after the first arrives. With none outstanding it wraps to 0xFFFF.
  EXPECT_EQ(status() & 0xFFFFu, 3u);
  EXPECT_EQ(status() >> 29, 0x5u) << "bits 31 and 29: a command waits for parameters";
  mdec_write(MDEC_DATA_PORT, 0);
  EXPECT_EQ(status() & 0xFFFFu, 2u);
  const u32 decodes = g_mdec_decode_count;
  mdec_write(MDEC_DATA_PORT, 0);
  mdec_write(MDEC_DATA_PORT, 0);
  EXPECT_EQ(g_mdec_decode_count, decodes) << "three of four words: still collecting";
  mdec_write(MDEC_DATA_PORT, 0);
  EXPECT_EQ(g_mdec_decode_count, decodes + 1);
  EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu);
  // Eight halfwords complete no macroblock, so nothing comes out.
  EXPECT_FALSE(mdec_dma_read_ready());
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.mb_done, 0u);
  // The command ends inside its first block, and the result code says only that a macroblock was
  // cut short, so a range is accepted. The four words count as eight halfwords of input.
  EXPECT_GE(st.decode_result, 3u);
  EXPECT_LE(st.decode_result, 7u);
  EXPECT_EQ(st.in_total, 8u);
}

TEST_F(Mdec, CommandsWithoutParametersLeaveTheDecoderIdle) {
  // The mask keeps the empty bit and the remaining count. A decode of 0 words must not start
  // collecting, or the next command word would be swallowed as a parameter.
  for (u32 w : {0x00000000u, 0x20000000u /* decode of 0 words */, 0x80000000u, 0xE0001234u}) {
    mdec_write(MDEC_DATA_PORT, w);
    EXPECT_EQ(status() & 0x8000FFFFu, 0x8000FFFFu) << std::hex << w;
    EXPECT_TRUE(mdec_dma_write_ready()) << std::hex << w;
  }
}

TEST_F(Mdec, TableCommandsLoadQuantisationAndMatrix) {
  std::vector<u32> q = {0x40000000u};  // luma only: chroma becomes a copy
  // Each word adds 4 to all four bytes, giving 1, 2, 3, 4, then 5, 6, 7, 8 and so on up to 64. No
  // byte overflows into its neighbour, so entry i must read back as i + 1.
  for (u32 i = 0; i < 16; ++i) q.push_back(0x04030201u + i * 0x04040404u);
  send(q);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(mdec.quant_luma[i], i + 1);
    EXPECT_EQ(mdec.quant_chroma[i], i + 1);
  }
  // Bit 0 of the command asks for both tables, so 32 words follow: the first 16 fill luma, the
  // other 16 chroma. Different values show that the halves are not mixed up.
  std::vector<u32> q2 = {0x40000001u};
  for (u32 i = 0; i < 32; ++i) q2.push_back(i < 16 ? 0x07070707u : 0x09090909u);
  send(q2);
  EXPECT_EQ(mdec.quant_luma[63], 7);
  EXPECT_EQ(mdec.quant_chroma[0], 9);

  // The matrix is stored transposed and shifted right by 3. Uploaded index i goes to (i % 8) x 8 +
  // i / 8, so index 1 lands at 8 with 8 >> 3 = 1, while indices 0 and 63 stay in place.
  std::vector<u32> s = {0x60000000u, 0x00080000u};  // halfword 1 = 0x0008
  for (int i = 1; i < 32; ++i) s.push_back(0xFFF0FFF0u);  // -16 >> 3 = -2
  send(s);
  EXPECT_EQ(mdec.scale_table[8], 1) << "uploaded index 1 lands at stored position 8";
  EXPECT_EQ(mdec.scale_table[0], 0);
  EXPECT_EQ(mdec.scale_table[63], -2);
  EXPECT_EQ(status() & 0xFFFFu, 0xFFFFu);
}

TEST_F(Mdec, ResetDiscardsPendingOutputButKeepsTablesAndRequestBitsOnlyChangeEnables) {
  const Picture pic = mdec_encoder::test_picture(16, 16);
  const std::vector<u32> words = mdec_encoder::command_stream(pic, mdec_encoder::kDepth24);
  // One macroblock fits without any reading, so the whole stream must be accepted in a single call
  // and its output left pending.
  EXPECT_EQ(mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data()), static_cast<u32>(words.size())),
            words.size());
  ASSERT_TRUE(mdec_dma_read_ready());
  EXPECT_TRUE(mdec_dma_write_ready()) << "a finished decode takes the next command while its output waits";
  mdec_write(MDEC_CONTROL_PORT, 0x20000000u);
  EXPECT_EQ(status() & 0xF8000000u, 0x28000000u) << "output pending with output requests enabled";
  // Each control write sets both enables afresh: bit 30 switches input requests on, and the
  // absence of bit 29 switches output requests off again.
  mdec_write(MDEC_CONTROL_PORT, 0x40000000u);
  EXPECT_TRUE(mdec_dma_read_ready()) << "a write without bit 31 keeps the output";
  EXPECT_EQ(mdec.in_request, 1);
  EXPECT_EQ(mdec.out_request, 0);

  // Both saved values are non-zero after the stream (4, and 32138 >> 3 = 4017), so a reset that
  // cleared the tables would be noticed.
  const u8 q0 = mdec.quant_luma[0];
  const i16 s1 = mdec.scale_table[1];
  mdec_write(MDEC_CONTROL_PORT, 0x80000000u);
  EXPECT_FALSE(mdec_dma_read_ready());
  EXPECT_EQ(status(), 0x8604FFFFu);
  EXPECT_EQ(mdec.quant_luma[0], q0);
  EXPECT_EQ(mdec.scale_table[1], s1);
}

TEST_F(Mdec, ReadingPastTheEndGivesZeroAndCountsUnderruns) {
  const Picture pic = mdec_encoder::test_picture(16, 16);
  const std::vector<u8> out = decode_stream(mdec_encoder::command_stream(pic, mdec_encoder::kDepth15));
  // One 16x16 macroblock at two bytes a pixel is 512 bytes, or 128 words. The two extra reads
  // below count both as underruns and as words read.
  EXPECT_EQ(out.size(), 512u);
  EXPECT_EQ(mdec_read(MDEC_DATA_PORT), 0u);
  EXPECT_EQ(mdec_read(MDEC_DATA_PORT), 0u);
  MdecDebugState st;
  mdec_debug_get_state(&st);
  EXPECT_EQ(st.out_underruns, 2u);
  EXPECT_EQ(st.out_words_read, 128u + 2u);
}

// After a finished decode's last word the empty bit stays clear, so a reader that waits for the
// next word after each one gets past the end of a frame; it comes back with a read past the end,
// a new command word or a reset. While the decode still has input to come, an empty FIFO shows.
TEST_F(Mdec, EmptyBitAfterTheLastWordOfAFinishedDecode) {
  const std::vector<u32> words = mdec_encoder::command_stream(mdec_encoder::test_picture(16, 16), mdec_encoder::kDepth15);
  auto finish_and_read_all = [&] {
    send(words);
    // Exactly 128 reads take the whole macroblock. One more would be a read past the end and would
    // set the empty bit that is being examined.
    for (int i = 0; i < 128; ++i) mdec_read(MDEC_DATA_PORT);
  };
  finish_and_read_all();
  EXPECT_EQ(status() & (1u << 31), 0u) << "still reads as not empty";
  EXPECT_EQ(status() & (1u << 29), 0u) << "but not busy";
  EXPECT_EQ(mdec_read(MDEC_DATA_PORT), 0u);
  EXPECT_EQ(status() & (1u << 31), 1u << 31) << "a read past the end empties it";

  finish_and_read_all();
  mdec_write(MDEC_DATA_PORT, 0x60000000u);
  EXPECT_EQ(status() & (1u << 31), 1u << 31) << "a new command word empties it";
  // The matrix command just sent still wants its 32 words. Without them the next stream's first
  // words would be taken as matrix entries instead of commands.
  for (int i = 0; i < 32; ++i) mdec_write(MDEC_DATA_PORT, 0);
  finish_and_read_all();
  mdec_write(MDEC_CONTROL_PORT, 0x80000000u);
  EXPECT_EQ(status(), 0x8604FFFFu) << "a reset empties it";

  // Half a frame's input: the first macroblock's output read, the decode waits for more.
  const std::vector<u32> two = mdec_encoder::command_stream(mdec_encoder::test_picture(16, 32), mdec_encoder::kDepth15);
  // The decode command keeps its full word count while the last 20 words are held back, so the
  // decoder stays busy waiting for them after finishing the first macroblock.
  send(std::vector<u32>(two.begin(), two.end() - 20));
  ASSERT_TRUE(mdec_dma_read_ready());
  for (int i = 0; i < 128; ++i) mdec_read(MDEC_DATA_PORT);
  EXPECT_EQ(status() & 0xA0000000u, 0xA0000000u) << "empty and busy while input is still to come";
}

TEST_F(Mdec, BulkInputStopsWhileTheInputFifoIsFullAndReadingLetsItGoOn) {
  const Picture pic = mdec_encoder::test_picture(16, 160);
  const std::vector<u32> words = mdec_encoder::command_stream(pic, mdec_encoder::kDepth15);
  const u32 took = mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data()), static_cast<u32>(words.size()));
  ASSERT_LT(took, words.size()) << "ten macroblocks do not fit";
  EXPECT_EQ(status() & (1u << 30), 1u << 30) << "input FIFO full";
  // Decoding runs ahead of the reader by two finished macroblocks of 512 bytes each and then
  // stops. Further input piles up until the FIFO is full, which is why the bulk write returned
  // early.
  EXPECT_EQ(mdec.out_len - mdec.out_pos, 2u * 512u) << "two macroblocks wait to be read";
  EXPECT_FALSE(mdec_dma_write_ready());
  EXPECT_EQ(mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data() + took), 1), 0u);

  // One macroblock read: the next one is decoded at once and the input flows again.
  std::vector<u8> out;
  for (int i = 0; i < 128; ++i) {
    const u32 w = mdec_dma_read_word();
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<u8>(w >> (8 * b)));
  }
  // The amount waiting is again two macroblocks although one was read, because the space it freed
  // let the decoder produce another from input already queued. That in turn made room for new
  // words.
  EXPECT_EQ(mdec.out_len - mdec.out_pos, 2u * 512u);
  EXPECT_TRUE(mdec_dma_write_ready());
  std::vector<u32> rest(words.begin() + took, words.end());
  std::vector<u8> tail = decode_stream(rest);
  out.insert(out.end(), tail.begin(), tail.end());
  mdec_init();
  EXPECT_EQ(out, decode_stream(words)) << "decoding in pieces gives the same bytes";
  EXPECT_EQ(out.size(), 10u * 512u);
}

// ---------------------------------------------------------------------------------------------
// Run-length decoding and dequantisation.

TEST_F(Mdec, DcAndAcDequantisation) {
  // All weights are 1 except the DC weight of 2, so the DC and AC formulas give results that can
  // be told apart.
  u8 q[64];
  std::memset(q, 1, sizeof q);
  q[0] = 2;
  struct Case {
    std::vector<u16> in;
    int pos;  // stored position to check
    int want;
    u32 consumed;
  };
  // Each case lists the input, the stored position to look at, the value expected there and the
  // halfwords used up. The first halfword carries the scale (qs) in its top six bits and the DC in
  // the low ten, signed; later ones carry a zero run and a value. A non-zero result is pulled 8
  // towards zero when qs is not 0 or for the DC. 0x0BFD is run 2 with value -3, and -12 >> 3
  // rounds down to -2, giving -32 + 8 = -24.
  const Case cases[] = {
      {{0x0001, 0xFE00}, 0, 24, 2},        // 2 x 16 - 8
      {{0x03FF, 0xFE00}, 0, -24, 2},       // -1
      {{0x0000, 0xFE00}, 0, 0, 2},         // zero DC: no rounding step
      {{0x1001, 0x0003, 0xFE00}, 8, 8, 3},   // qs 4, k = 1 (stored 8): ((3 x 4) >> 3) x 16 - 8
      {{0x1001, 0x0BFD, 0xFE00}, 2, -24, 3},  // run 2: k = 3 (stored 2), v = -3: (-12 >> 3) x 16 + 8
      {{0x0000, 0x0003, 0xFE00}, 8, 96, 3},  // qs 0: v x 32
      {{0x0000, 0x0403, 0xFE00}, 16, 96, 3},  // qs 0, k = 2: row 0, column 2 (stored 16), not zigzag
      {{0x01FF, 0xFE00}, 0, 16344, 2},     // 511 x 2 x 16 - 8
      {{0xFC00, 0x01FF, 0xFE00}, 8, 16383, 3},  // qs 63: ((511 x 63) >> 3) x 16 clamps
      {{0x1000, 0xFC01, 0xFE00}, 0, 0, 2}, // run 63 takes k past 63: consumed, nothing stored
  };
  for (const Case &c : cases) {
    // rle_dequant_block reads from the decoder's global queue pointer, so the case's own vector is
    // lent to it. The cast only removes const to fit the pointer's type.
    mdec.in_queue = const_cast<u16 *>(c.in.data());
    alignas(16) i16 block[64] = {};
    u32 pos = 0;
    rle_dequant_block(block, q, &pos, static_cast<u32>(c.in.size()));
    EXPECT_EQ(block[c.pos], c.want) << "first halfword 0x" << std::hex << c.in[0] << " second " << c.in[1];
    EXPECT_EQ(pos, c.consumed) << std::hex << c.in[0] << " " << c.in[1];
  }
  // The vectors end with this test, so the decoder must not be left pointing at them; pointer and
  // capacity are cleared together.
  mdec.in_queue = nullptr;
  mdec.in_capacity = 0;
}

TEST_F(Mdec, MonochromeFillerAndFourBitDepth) {
  // Two 0xFE00 fillers after a block: the last one becomes the DC of one more block.
  const std::vector<u32> stream = {0x28000002u, 0xFE000000u, 0xFE00FE00u};
  // The second block's DC comes from 0xFE00, whose low ten bits mean -512. It still gives 128
  // because no matrix has been loaded and the all-zero one cancels every coefficient. Two 8x8
  // blocks at one byte a pixel make 128 bytes.
  std::vector<u8> out8 = decode_stream(stream);
  EXPECT_EQ(out8.size(), 128u);
  EXPECT_EQ(mdec.mb_done, 2u);
  EXPECT_EQ(mdec.decode_result, 1u);
  for (u8 b : out8) EXPECT_EQ(b, 128) << "a zero block with a zero matrix is mid-grey";
  std::vector<u32> four = stream;
  four[0] = 0x20000002u;
  const std::vector<u8> out4 = decode_stream(four);
  EXPECT_EQ(out4.size(), 64u) << "4-bit output packs two pixels a byte";
  for (u8 b : out4) EXPECT_EQ(b, 0x88) << "(128 + 8) >> 4 in both nibbles";
}

TEST_F(Mdec, ColourCommandEndingInsideAMacroblockOutputsOnlyCompleteOnes) {
  const Picture pic = mdec_encoder::test_picture(16, 32);
  std::vector<u32> words = mdec_encoder::command_stream(pic, mdec_encoder::kDepth24);
  std::vector<u8> full = decode_stream(words);
  ASSERT_EQ(full.size(), 2u * 768u);
  // Cut the decode command short: the second macroblock ends early.
  const size_t header = 1 + 32 + 1 + 32;
  const u32 cut = static_cast<u32>((words.size() - header - 1) - 20);
  words.resize(header + 1 + cut);
  // The count in the low 16 bits must shrink with the data. Otherwise the decoder would wait for
  // the missing 20 words instead of ending the command inside the second macroblock.
  words[header] = (words[header] & 0xFFFF0000u) | cut;
  std::vector<u8> part = decode_stream(words);
  EXPECT_EQ(part.size(), 768u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()));
  EXPECT_GE(mdec.decode_result, 3u);
  EXPECT_LE(mdec.decode_result, 7u);
  EXPECT_EQ(mdec.mb_done, 1u);
}

// ---------------------------------------------------------------------------------------------
// Colour conversion and the two paths.

TEST_F(Mdec, ColourConversionWrapsBeforeClampingAnd15BitRounding) {
  mdec.depth = MDEC_DEPTH_24;
  u8 px[3];
  // 127 + 1.402 x 127 is about 305. The sum is held in nine signed bits, so it becomes 305 - 512 =
  // -207, is clamped to -128, and the unsigned output offset of 128 makes it 0.
  emit_rgb_pixel(px, 127, 127, 0);
  EXPECT_EQ(px[0], 0) << "R = 305 wraps to -207 and clamps to -128";
  mdec.depth = MDEC_DEPTH_15;
  struct Case {
    int u, want;
  };
  // Rounding is (u + 4) >> 3 with a ceiling of 31: 3 gives 0, 4 gives 1, and 252 would give 32 and
  // is held at 31. Zero chroma makes the three components equal.
  for (const Case c : {Case{252, 31}, Case{255, 31}, Case{3, 0}, Case{4, 1}, Case{0, 0}}) {
    u8 w[2];
    emit_rgb_pixel(w, c.u - 128, 0, 0);
    EXPECT_EQ(w[0] | (w[1] << 8), c.want | (c.want << 5) | (c.want << 10)) << "component " << c.u;
    alignas(16) i16 y[8];
    const i16 zero[4] = {};
    for (int i = 0; i < 8; ++i) y[i] = static_cast<i16>(c.u - 128);
    u8 row[16];
    mdec_encode_row15_sse2(y, zero, zero, 0, 0, row);
    EXPECT_EQ(row[14] | (row[15] << 8), c.want | (c.want << 5) | (c.want << 10)) << "vector, component " << c.u;
  }
  mdec.signed_out = 1;
  mdec.bit15 = 1;
  u8 w[2];
  emit_rgb_pixel(w, 127, 0, 0);
  // Full white is 31 in each component. Signed output flips the top bit of each one, turning 31
  // into 15, and the bit15 setting adds 0x8000.
  EXPECT_EQ(w[0] | (w[1] << 8), (0x7FFF ^ 0x4210) | 0x8000);
}

// Steps the generator and returns the new state, wrapping modulo 2^32. Fixed seeds make each run
// test the same data, so a failing block or row number can be reproduced.
u32 lcg(u32 *x) { return *x = *x * 1664525u + 1013904223u; }

TEST_F(Mdec, VectorAndScalarPathsAgreeOnTheGeneratorStreams) {
  const std::vector<u16> real = mdec_encoder::idct_matrix();
  i16 s[64];
  // Prepares the matrix the way an upload stores it, transposed and divided by 8 with the sign
  // kept, because the transforms are called directly here and no command loads it.
  for (int i = 0; i < 64; ++i) s[(i % 8) * 8 + i / 8] = static_cast<i16>(static_cast<i16>(real[i]) >> 3);
  u32 x = 0xC0FFEE;
  for (int b = 0; b < 2048; ++b) {
    alignas(16) i16 v[64] = {}, r[64];
    const int nonzero = b % 4 == 0 ? 1 : 64;  // DC-only blocks take the shortcut
    for (int n = 0; n < 64; ++n) {
      // The generator advances 64 times even for DC-only blocks, so the data of a block depends
      // only on its number. The top 16 bits less 32768 cover the full signed 16-bit range.
      lcg(&x);
      if (n < nonzero) v[n] = static_cast<i16>(static_cast<int>(x >> 16) - 32768);
    }
    // Both transforms work in place, so each needs its own copy of the input.
    std::memcpy(r, v, sizeof v);
    idct_block_sse2(v, s);
    idct_block_scalar(r, s);
    ASSERT_EQ(0, std::memcmp(v, r, sizeof v)) << "block " << b;
  }
  x = 0xBADC0DEE;
  for (int depth : {MDEC_DEPTH_24, MDEC_DEPTH_15})
    for (int flags = 0; flags < 4; ++flags) {
      mdec.depth = static_cast<u8>(depth);
      mdec.signed_out = flags & 1;
      mdec.bit15 = (flags >> 1) & 1;
      for (int row = 0; row < 256; ++row) {
        alignas(16) i16 smp[16];
        // Samples run from -128 to 126. The first eight are luma; the next four and the last four
        // are the two chroma rows, each value shared by two neighbouring pixels.
        for (int i = 0; i < 16; ++i) smp[i] = static_cast<i16>(static_cast<int>(lcg(&x) % 255) - 128);
        u8 vec[24], ref[24];
        if (depth == MDEC_DEPTH_24) {
          mdec_encode_row24_sse2(smp, smp + 8, smp + 12, mdec.signed_out ? 128 : 0, vec);
        } else {
          mdec_encode_row15_sse2(smp, smp + 8, smp + 12, mdec.signed_out ? 0x4210 : 0, mdec.bit15 ? 0x8000 : 0, vec);
        }
        u8 *p = ref;
        // The scalar function takes the chroma values in the opposite order to the vector one,
        // hence 12 before 8. It reads depth, sign and bit 15 from the decoder's fields, while the
        // vector functions receive them as arguments.
        for (int j = 0; j < 8; ++j) p = emit_rgb_pixel(p, smp[j], smp[12 + j / 2], smp[8 + j / 2]);
        // p - ref is the length really written, 24 bytes or 16, so the unused end of the buffers
        // is not compared in 15-bit mode.
        ASSERT_EQ(0, std::memcmp(vec, ref, static_cast<size_t>(p - ref))) << "depth " << depth << " row " << row;
      }
    }
}

TEST_F(Mdec, APictureDecodesWithinQuantisationErrorAndIdenticallyOnBothPaths) {
  const u32 decodes_before = mdec_get_decode_count();
  const Picture pic = mdec_encoder::test_picture(64, 48);
  for (u32 depth : {mdec_encoder::kDepth24, mdec_encoder::kDepth15}) {
    const std::vector<u32> words = mdec_encoder::command_stream(pic, depth);
    mdec_set_vector_path(1);
    const std::vector<u8> vec = decode_stream(words);
    mdec_set_vector_path(0);
    const std::vector<u8> ref = decode_stream(words);
    // 64x48 is 4 x 3 = 12 macroblocks of 768 or 512 bytes. The size is asserted first because the
    // picture builders index the bytes without checking.
    ASSERT_EQ(vec.size(), static_cast<size_t>(12 * (depth == mdec_encoder::kDepth24 ? 768 : 512)));
    EXPECT_EQ(vec, ref) << "depth " << depth;
    const Picture got = depth == mdec_encoder::kDepth24 ? picture_from_24bit(vec, 64, 48)
                                                        : picture_from_15bit(vec, 64, 48);
    // 30 dB allows a mean squared error of about 65, or roughly 8 levels a channel, which leaves
    // room for quantisation and halved chroma but not for a misplaced block or swapped channels.
    EXPECT_GT(mdec_encoder::psnr(pic, got), 30.0) << "depth " << depth;
  }
  EXPECT_EQ(mdec_get_decode_count() - decodes_before, 4u) << "the count survives mdec_init";
}

TEST_F(Mdec, RecentlyActiveFollowsTheLastColourDecode) {
  EXPECT_EQ(mdec_recently_active(30), 0);
  EXPECT_EQ(mdec_color_age_cycles(), -1);
  psx_cycle_count = 1000000;
  decode_stream(mdec_encoder::command_stream(mdec_encoder::test_picture(16, 16), mdec_encoder::kDepth15));
  // For an argument of 2 the limit is inclusive: an age of 846720 cycles still counts as active
  // and one cycle more does not.
  psx_cycle_count += 2 * 338688 + 169344;
  EXPECT_EQ(mdec_recently_active(2), 1);
  psx_cycle_count += 1;
  EXPECT_EQ(mdec_recently_active(2), 0);
  EXPECT_EQ(mdec_recently_active(3), 1);
}

// ---------------------------------------------------------------------------------------------
// Snapshot section.

void put32(std::vector<u8> &b, size_t off, u32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
}

TEST_F(Mdec, SnapshotRoundTripsQueueAndPendingOutput) {
  const Picture pic = mdec_encoder::test_picture(16, 16);
  std::vector<u32> words = mdec_encoder::command_stream(pic, mdec_encoder::kDepth24);
  mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data()), static_cast<u32>(words.size()));
  mdec_dma_read_word();  // 4 bytes already read
  mdec.in_request = 1;
  psx_cycle_count = 5000;
  // A section is 340 fixed bytes plus the queued data. All 768 output bytes are saved, including
  // the 4 already read, together with the read position.
  ASSERT_EQ(mdec_snapshot_bytes(), 340u + 768u);
  std::vector<u8> buf(mdec_snapshot_bytes());
  mdec_snapshot_write(buf.data());
  // Reads the live decoder to learn what should remain, so it has to run after the section is
  // written and before mdec_init discards the output.
  const std::vector<u8> want_rest = [&] {
    std::vector<u8> v;
    while (mdec_dma_read_ready()) {
      const u32 w = mdec_dma_read_word();
      for (int i = 0; i < 4; ++i) v.push_back(static_cast<u8>(w >> (8 * i)));
    }
    return v;
  }();

  mdec_init();
  // The clock differs from both the decode and the save, so the expected age of 5000 can only come
  // from an age stored in the section and reapplied to the current clock.
  psx_cycle_count = 9000;
  ASSERT_EQ(mdec_snapshot_read(buf.data(), static_cast<u32>(buf.size())), 1);
  EXPECT_EQ(drain(), want_rest);
  EXPECT_EQ(mdec.in_request, 1);
  EXPECT_EQ(mdec_color_age_cycles(), 5000) << "decoded at cycle 0, saved at 5000: the age is kept";

  // Parameters queued by a command still collecting come back and the command completes.
  mdec_init();
  mdec_write(MDEC_DATA_PORT, 0x38000002u);
  mdec_write(MDEC_DATA_PORT, 0x00000000u);
  ASSERT_EQ(mdec_snapshot_bytes(), 340u + 4u);
  buf.assign(mdec_snapshot_bytes(), 0);
  mdec_snapshot_write(buf.data());
  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(buf.data(), static_cast<u32>(buf.size())), 1);
  // One of two words was queued before saving, so one is outstanding and the count minus one reads
  // 0. The next word completes the command with four halfwords of input.
  EXPECT_EQ(status() & 0xFFFFu, 0u);
  mdec_write(MDEC_DATA_PORT, 0xFE00FE00u);
  EXPECT_EQ(mdec.in_total, 4u);
}

// A section saved while a decode waits for its output to be read, in the middle of a
// macroblock's input, carries on to the same bytes and saves again to the same section.
TEST_F(Mdec, SnapshotInTheMiddleOfAStreamingDecodeCarriesOn) {
  const std::vector<u32> words = mdec_encoder::command_stream(mdec_encoder::test_picture(16, 160), mdec_encoder::kDepth24);
  const std::vector<u8> whole = decode_stream(words);
  mdec_init();
  // The last 40 words are never offered, so the command cannot be complete when the section is
  // saved. took may be smaller still if the FIFO fills first.
  const u32 took = mdec_dma_write_words(reinterpret_cast<const u8 *>(words.data()), static_cast<u32>(words.size()) - 40);
  std::vector<u8> before;
  // 100 words are 400 bytes, which leaves the read position inside the first 768-byte macroblock.
  for (int i = 0; i < 100; ++i) {
    const u32 w = mdec_dma_read_word();
    for (int b = 0; b < 4; ++b) before.push_back(static_cast<u8>(w >> (8 * b)));
  }
  ASSERT_TRUE(mdec.active);
  std::vector<u8> buf(mdec_snapshot_bytes());
  mdec_snapshot_write(buf.data());

  mdec_init();
  ASSERT_EQ(mdec_snapshot_read(buf.data(), static_cast<u32>(buf.size())), 1);
  std::vector<u8> again(mdec_snapshot_bytes());
  mdec_snapshot_write(again.data());
  EXPECT_EQ(again, buf) << "loading changed the decoder";
  // The restored output is drained before any new input and joined in the same order. The tail
  // starts at took, so it covers both the refused words and the 40 held back.
  std::vector<u8> rest = drain();
  const std::vector<u32> tail(words.begin() + took, words.end());
  const std::vector<u8> more = decode_stream(tail);
  before.insert(before.end(), rest.begin(), rest.end());
  before.insert(before.end(), more.begin(), more.end());
  EXPECT_EQ(before, whole);
}

TEST_F(Mdec, SnapshotKeepsNeverDecodedAndRefusesBadSections) {
  std::vector<u8> buf(mdec_snapshot_bytes());
  ASSERT_EQ(buf.size(), 340u);
  mdec_snapshot_write(buf.data());
  psx_cycle_count = 123456;
  ASSERT_EQ(mdec_snapshot_read(buf.data(), 340), 1);
  EXPECT_EQ(mdec_color_age_cycles(), -1) << "never decoded stays never decoded";
  EXPECT_EQ(mdec_recently_active(30), 0);

  EXPECT_EQ(mdec_snapshot_read(nullptr, 340), 0);
  EXPECT_EQ(mdec_snapshot_read(buf.data(), 339), 0);
  std::vector<u8> bad = buf;
  put32(bad, 0, 2);
  EXPECT_EQ(mdec_snapshot_read(bad.data(), 340), 0) << "other version";
  bad = buf;
  // The word at offset 324 counts queued halfwords. The section is then grown by two bytes for
  // each, so its length agrees with the count and only the upper limit can cause the refusal.
  put32(bad, 324, 4194305);
  bad.resize(340 + 2 * 4194305);
  EXPECT_EQ(mdec_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0) << "n above 4,194,304";
  bad = buf;
  put32(bad, 328, 16);
  EXPECT_EQ(mdec_snapshot_read(bad.data(), 340), 0) << "output bytes missing";
  bad.resize(356);
  // The section now holds the 16 output bytes it announces, so the read position of 20 at offset
  // 48 is the one thing left to refuse.
  put32(bad, 48, 20);
  EXPECT_EQ(mdec_snapshot_read(bad.data(), 356), 0) << "read position past the output";
  // A command said to be collecting more parameters than any command can ask for.
  bad = buf;
  put32(bad, 8, 0x00FFFFFFu);
  bad[64] = 1;
  EXPECT_EQ(mdec_snapshot_read(bad.data(), 340), 0);
}


// A section refused late (its output bytes are missing) must not leave half of itself behind: a
// fresh decoder has no parameter queue yet, and a restored "collecting" command would make the
// next data-port word land in it.
TEST_F(Mdec, SnapshotRefusedSectionLeavesTheDecoderAsItWas) {
  std::vector<u8> bad(340, 0);
  put32(bad, 0, 1);
  put32(bad, 4, 0x38000010u);  // a 15-bit decode of 16 words
  put32(bad, 8, 32);           // still collecting
  bad[62] = 2;
  bad[64] = 1;
  // A recognisable fill for the luma table: if the refused section were applied in part, the
  // comparison with luma_before would show it.
  std::memset(bad.data() + 68, 7, 64);
  put32(bad, 328, 16);  // 16 output bytes announced, none present

  // Both states start from {} so that a member the getter does not set compares equal in the
  // memcmp below.
  MdecDebugState before{};
  mdec_debug_get_state(&before);
  u8 luma_before[64];
  std::memcpy(luma_before, mdec.quant_luma, 64);
  ASSERT_EQ(mdec_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0);
  MdecDebugState after{};
  mdec_debug_get_state(&after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "fields applied before the refusal";
  EXPECT_EQ(std::memcmp(luma_before, mdec.quant_luma, 64), 0);

  // The data port then works on the decoder as it was: a table command and its parameters.
  mdec_write(MDEC_DATA_PORT, 0x40000000u);
  // Sixteen words complete a luma-only table load. Had the refused section left its collecting
  // state behind, they would have been taken as decode input and the table would not hold 2.
  for (int i = 0; i < 16; ++i) mdec_write(MDEC_DATA_PORT, 0x02020202u);
  EXPECT_EQ(mdec.quant_luma[63], 2);
  // Bits 26 and 25, set after initialisation, are clear once this table command has been taken;
  // the empty bit and the count show an idle decoder.
  EXPECT_EQ(status(), 0x8004FFFFu) << std::hex << status();
}

}  // namespace
