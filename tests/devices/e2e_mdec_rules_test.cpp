// End to end with guest programs on the interpreter and the real devices: the motion decoder's
// rules as the console shows them. 4-bit output packed two pixels a byte; quantiser scale 0
// placing coefficients row by row without the tables; 15-bit output read by the CPU block by
// block; decoding while the input arrives, with the input FIFO filling up while output waits;
// and a frame ending in padding that a reader waiting for each next word gets through, giving
// the picture DMA gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/clock_devices.h"
#include "devices/mdec_encoder.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/mdec_guest.h"

namespace {

using guest_machine::set_word;
using guest_machine::word;

constexpr u32 kEob = 0xFE00;

// Quantisation tables (both the same) and the usual inverse-DCT matrix.
std::vector<u32> tables(u8 q_dc, u8 q_ac) {
  std::vector<u32> w = {0x40000000u};
  for (int i = 0; i < 64; i += 4) {
    u32 word = 0;
    for (int b = 0; b < 4; ++b) word |= static_cast<u32>(i + b == 0 ? q_dc : q_ac) << (8 * b);
    w.push_back(word);
  }
  w.push_back(0x60000000u);
  const std::vector<u16> m = mdec_encoder::idct_matrix();
  for (int i = 0; i < 64; i += 2) w.push_back(m[i] | (static_cast<u32>(m[i + 1]) << 16));
  return w;
}

// A decode command (depth 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit) with its halfwords.
void append_decode(std::vector<u32> *w, u32 depth, bool signed_out, const std::vector<u16> &h) {
  EXPECT_EQ(h.size() % 2, 0u);
  w->push_back(0x20000000u | (depth << 27) | (signed_out ? 1u << 26 : 0u) | static_cast<u32>(h.size() / 2));
  for (size_t i = 0; i < h.size(); i += 2) w->push_back(h[i] | (static_cast<u32>(h[i + 1]) << 16));
}

class MdecRulesE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
  }

  // Boots the program with its streams and output sizes, runs it and returns its result.
  u32 run_program(const char *rom, const std::vector<u32> &s1, u32 out1, const std::vector<u32> &s2 = {},
                  u32 out2 = 0, u32 header = 0) {
    boot(rom);
    for (size_t i = 0; i < s1.size(); ++i) set_word(MG_STREAM1 + 4 * static_cast<u32>(i), s1[i]);
    for (size_t i = 0; i < s2.size(); ++i) set_word(MG_STREAM2 + 4 * static_cast<u32>(i), s2[i]);
    set_word(MG_STREAM1_WORDS_ADDR, static_cast<u32>(s1.size()));
    set_word(MG_STREAM2_WORDS_ADDR, static_cast<u32>(s2.size()));
    set_word(MG_OUT1_WORDS_ADDR, out1);
    set_word(MG_OUT2_WORDS_ADDR, out2);
    set_word(MG_HEADER_WORDS_ADDR, header);
    EXPECT_TRUE(run(900)) << rom << " did not finish";
    return word(GUEST_RESULT_ADDR);
  }

  static std::vector<u8> bytes_at(u32 addr, u32 words) {
    std::vector<u8> b;
    for (u32 i = 0; i < words; ++i)
      for (int k = 0; k < 4; ++k) b.push_back(static_cast<u8>(word(addr + 4 * i) >> (8 * k)));
    return b;
  }
};

// ---------------------------------------------------------------------------------------------
// 4-bit output.

TEST_F(MdecRulesE2E, FourBitOutputPacksTwoPixelsAByteRoundedFromTheEightBitResult) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // A ramp over the whole range and a bright block that clamps at 15.
  double ramp[64], bright[64];
  for (int i = 0; i < 64; ++i) {
    ramp[i] = -128 + 4 * i;
    bright[i] = 100 + 3 * (i % 8) + i / 8;
  }
  std::vector<u16> h;
  mdec_encoder::encode_block(ramp, &h);
  mdec_encoder::encode_block(bright, &h);
  if (h.size() % 2) h.push_back(0);  // a zero coefficient, not filler (filler would be one more block)
  std::vector<u32> s1 = tables(mdec_encoder::kQuantDc, mdec_encoder::kQuantAc);
  append_decode(&s1, 1, false, h);
  std::vector<u32> s2;
  append_decode(&s2, 0, false, h);
  ASSERT_EQ(run_program("mdec_pack4.rom", s1, 2 * 16, s2, 2 * 8), static_cast<u32>(MG_OK));

  const std::vector<u8> u8out = bytes_at(MG_OUT1, 2 * 16);
  const std::vector<u8> packed = bytes_at(MG_OUT2, 2 * 8 + 1);
  bool saw_15 = false, saw_0 = false;
  for (int i = 0; i < 64; ++i) {
    auto nibble = [](u8 u) { return std::min(15, (u + 8) >> 4); };
    const int want = nibble(u8out[2 * i]) | (nibble(u8out[2 * i + 1]) << 4);
    EXPECT_EQ(packed[i], want) << "byte " << i << ": pixels " << int(u8out[2 * i]) << ", " << int(u8out[2 * i + 1]);
    saw_15 |= (want & 0xF) == 15;
    saw_0 |= (want & 0xF) == 0;
  }
  EXPECT_TRUE(saw_15 && saw_0) << "the blocks reach both ends of the range";
  for (int i = 64; i < 68; ++i) EXPECT_EQ(packed[i], 0) << "nothing past the 32 bytes of each block";
}

// ---------------------------------------------------------------------------------------------
// Quantiser scale 0.

TEST_F(MdecRulesE2E, ScaleZeroPlacesCoefficientsRowByRowWithoutTheTables) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // DC 85 with scale 0, then coefficient k = 2 (run 1) of 7; signed 8-bit output. Row-major
  // k = 2 is horizontal frequency 2: a full cosine period across every row.
  std::vector<u32> s1 = tables(1, 9);
  append_decode(&s1, 1, true, {0x0055, 0x0407, 0x0000, kEob});
  ASSERT_EQ(run_program("mdec_scale0.rom", s1, 16), static_cast<u32>(MG_OK));
  const std::vector<u8> px = bytes_at(MG_OUT1, 16);
  const int want[8] = {13, 11, 10, 8, 8, 10, 11, 13};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(static_cast<int>(static_cast<i8>(px[8 * y + x])), want[x]) << "row " << y << " column " << x;
}

// ---------------------------------------------------------------------------------------------
// 15-bit output through the data port.

TEST_F(MdecRulesE2E, CpuReadsOf15BitOutputComeBlockByBlockWhereDmaReadsRows) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const mdec_encoder::Picture pic = mdec_encoder::test_picture(16, 32);
  const std::vector<u32> s = mdec_encoder::command_stream(pic, mdec_encoder::kDepth15);
  ASSERT_EQ(run_program("mdec_cpu15.rom", s, 2 * 128, s, 2 * 128), static_cast<u32>(MG_OK));
  for (u32 mb = 0; mb < 2; ++mb)
    for (u32 w = 0; w < 128; ++w) {
      // Block b (top-left, top-right, bottom-left, bottom-right), 8 pixels a row, 2 a word.
      const u32 b = w / 32, i = w % 32;
      const u32 row = (b / 2) * 8 + i / 4, col = (b % 2) * 8 + (i % 4) * 2;
      const u32 dma_word = word(MG_OUT2 + mb * 512 + (row * 16 + col) * 2);
      ASSERT_EQ(word(MG_OUT1 + mb * 512 + 4 * w), dma_word) << "macroblock " << mb << " word " << w;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding while the input arrives.

// Six macroblocks of 32 words each; block sizes (halfwords, DC and end code included) chosen so
// that the first block ends with the third word.
std::vector<u16> macroblocks_of_32_words() {
  const int sizes[6] = {6, 12, 12, 12, 11, 11};
  std::vector<u16> h;
  for (int mb = 0; mb < 6; ++mb)
    for (int b = 0; b < 6; ++b) {
      h.push_back(static_cast<u16>(0x2000 | ((mb * 11 + b * 5) & 0x3F)));  // scale 8, a DC
      for (int k = 0; k < sizes[b] - 2; ++k) h.push_back(static_cast<u16>(((k + b) & 3) - 1) & 0x3FF);
      h.push_back(kEob);
    }
  return h;
}

TEST_F(MdecRulesE2E, DecodingRunsWhileInputArrivesAndTheInputFifoFillsWhileOutputWaits) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  std::vector<u32> s = tables(2, 2);
  const u32 header = static_cast<u32>(s.size()) + 1;
  const std::vector<u16> h = macroblocks_of_32_words();
  ASSERT_EQ(h.size(), 6u * 64u);
  append_decode(&s, 3, false, h);
  ASSERT_EQ(run_program("mdec_stream.rom", s, 6 * 128, {}, 0, header), static_cast<u32>(MG_OK))
      << "stuck after reading with " << word(MG_LOG_ADDR(2)) << " full FIFOs";
  EXPECT_EQ(word(MG_LOG_ADDR(0)), 32u) << "output readable after the first macroblock's 32 words";
  EXPECT_EQ((word(MG_LOG_ADDR(1)) >> 16) & 7u, 5u) << "current block: Cb after the first (Cr) block";
  ASSERT_GE(word(MG_LOG_ADDR(2)), 2u);
  EXPECT_EQ(word(MG_LOG_ADDR(3)), 96u) << "full after 96 words: two macroblocks out, one waiting";
  EXPECT_EQ(word(MG_LOG_ADDR(4)), 32u) << "full again once the next macroblock is in";

  // The picture is the one the whole stream gives through DMA in the other tests' helper.
  std::vector<u8> cpu = bytes_at(MG_OUT1, 6 * 128);
  ASSERT_EQ(run_program("mdec_frame_end.rom", s, 6 * 128, s, 6 * 128), static_cast<u32>(MG_OK));
  EXPECT_EQ(cpu, bytes_at(MG_OUT1, 6 * 128)) << "a CPU reader fed as it goes sees what one fed by DMA sees";
}

// ---------------------------------------------------------------------------------------------
// The end of a frame, and the picture through the data port against DMA.

struct FrameCase {
  u32 depth;
  u32 mb_words;
};

class MdecFrameEndE2E : public MdecRulesE2E, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(MdecFrameEndE2E, ReaderWaitingForEachNextWordFinishesAPaddedFrameWithTheDmaPicture) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const FrameCase c = GetParam();
  const mdec_encoder::Picture pic = mdec_encoder::test_picture(32, 32);  // four macroblocks
  std::vector<u16> h = mdec_encoder::encode_macroblocks(pic);
  h.insert(h.end(), 48, kEob);  // padding to the frame's size, as movie frames carry it
  std::vector<u32> s = tables(mdec_encoder::kQuantDc, mdec_encoder::kQuantAc);
  append_decode(&s, c.depth, false, h);
  const u32 out_words = 4 * c.mb_words;
  ASSERT_EQ(run_program("mdec_frame_end.rom", s, out_words, s, out_words), static_cast<u32>(MG_OK))
      << "the reader got stuck after " << word(MG_LOG_ADDR(0)) << " of " << out_words << " words";

  const std::vector<u8> cpu = bytes_at(MG_OUT1, out_words);
  const std::vector<u8> dma = bytes_at(MG_OUT2, out_words);
  if (c.depth == mdec_encoder::kDepth24) {
    for (size_t i = 0; i < dma.size(); ++i)
      ASSERT_LE(std::abs(cpu[i] - dma[i]), 1) << "byte " << i;
    return;
  }
  // 15-bit: the CPU's words come block by block; compare each pixel's fields with DMA's rows.
  for (u32 mb = 0; mb < 4; ++mb)
    for (u32 p = 0; p < 256; ++p) {
      const u32 b = p / 64, i = p % 64;
      const u32 row = (b / 2) * 8 + i / 8, col = (b % 2) * 8 + i % 8;
      const size_t co = mb * 512 + 2 * p, dof = mb * 512 + (row * 16 + col) * 2;
      const u32 cw = cpu[co] | (cpu[co + 1] << 8), dw = dma[dof] | (dma[dof + 1] << 8);
      for (int f = 0; f < 15; f += 5)
        ASSERT_LE(std::abs(static_cast<int>((cw >> f) & 31) - static_cast<int>((dw >> f) & 31)), 1)
            << "macroblock " << mb << " pixel " << p << " field " << f / 5;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MdecFrameEndE2E,
                         ::testing::Values(FrameCase{mdec_encoder::kDepth15, 128},
                                           FrameCase{mdec_encoder::kDepth24, 192}),
                         [](const ::testing::TestParamInfo<FrameCase> &i) {
                           return i.param.depth == mdec_encoder::kDepth15 ? std::string("Bits15")
                                                                          : std::string("Bits24");
                         });

}  // namespace
