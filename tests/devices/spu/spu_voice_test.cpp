// One voice's signal path: ADPCM decoding, loop flags and ENDX, pitch, the envelope phases.
// Expected values are worked out by hand from the published filter pairs and rate rules.
#include "spu_test_support.h"

namespace {

using namespace spu_test;
using spu_internal::adpcm_decode_block;

class SpuVoice : public SpuTest {
 protected:
  void SetUp() override {
    SpuTest::SetUp();
    w(0x1AA, kEnable);
  }
  static i16 env(int v) { return static_cast<i16>(rv(v, 0xC)); }
  static SpuVoiceState state(int v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    return s;
  }
};

TEST(SpuAdpcm, EachFilterDecodesAHandMadeBlock) {
  // Every nibble 4 with shift 8 contributes 4 << 12 >> 8 = 64 before prediction.
  struct Case {
    u8 filter;
    i16 first3[3];
  } cases[] = {
      {0, {64, 64, 64}},    // no prediction
      {1, {64, 124, 180}},  // +60/64 of the last sample
      {2, {64, 179, 334}},  // +115/64 last, -52/64 the one before
      {3, {64, 162, 257}},  // +98/64, -55/64
      {4, {64, 186, 359}},  // +122/64, -60/64
  };
  for (const Case &c : cases) {
    const std::vector<u8> b = block(static_cast<u8>(8 | (c.filter << 4)), 0, {4});
    i16 hist[2] = {0, 0}, out[28];
    adpcm_decode_block(b.data(), hist, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.first3[i]) << "filter " << int(c.filter) << " sample " << i;
    EXPECT_EQ(hist[0], out[27]);
    EXPECT_EQ(hist[1], out[26]);
  }
  // Filter 0 with shift 0: the nibble fills the top bits; -8 gives full negative scale.
  {
    const std::vector<u8> b = block(0x00, 0, {7, -8, 1, -1});
    i16 hist[2] = {0, 0}, out[28];
    adpcm_decode_block(b.data(), hist, out);
    EXPECT_EQ(out[0], 28672);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], 4096);
    EXPECT_EQ(out[3], -4096);
    EXPECT_EQ(out[27], -4096);
  }
  // Header 0x5D: filter 5 predicts nothing, shift 13 acts as 12, so samples equal the nibbles,
  // even with a history that would otherwise add in.
  {
    const std::vector<u8> b = block(0x5D, 0, {3, -5});
    i16 hist[2] = {20000, -20000}, out[28];
    adpcm_decode_block(b.data(), hist, out);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], -5);
  }
  // Saturation: a large prediction is limited to 16 bits.
  {
    const std::vector<u8> b = block(0x40, 0, {7});
    i16 hist[2] = {32000, 0}, out[28];
    adpcm_decode_block(b.data(), hist, out);
    EXPECT_EQ(out[0], 32767);
  }
}

TEST_F(SpuVoice, PitchStepsAndStartAddressAlignment) {
  put(0x0, block(0x0C, 0, {1}));
  setup_voice(0, 0x0);
  wv(0, 0x6, 0x0001);  // low bit dropped by 16-byte alignment: starts at 0
  key_on(0);
  EXPECT_EQ(state(0).cur_addr, 0u);
  render(5);
  EXPECT_EQ(state(0).sample_index, 5) << "pitch 0x1000 advances one sample per frame";
  EXPECT_EQ(state(0).cur_addr, 0x10u);
  wv(0, 0x4, 0x4000);  // masked to 0
  render(10);
  EXPECT_EQ(state(0).sample_index, 5);
  wv(0, 0x4, 0x3000);
  render(2);
  EXPECT_EQ(state(0).sample_index, 11);
}

TEST_F(SpuVoice, LoopFlagsEndxAndRepeat) {
  // Voice 0: one block that ends without repeat. Voice 1: a loop-start block then a loop end
  // with repeat.
  put(0x1000, block(0x0C, 0x01, {1}));
  put(0x2000, block(0x0C, 0x04, {2}));
  put(0x2010, block(0x0C, 0x03, {3}));
  setup_voice(0, 0x1000, 0x000F, 0x0000);
  setup_voice(1, 0x2000);
  wv(1, 0xE, 0x0000);
  key_on(0);
  key_on(1);
  render(1);
  EXPECT_EQ(r(0x19C) & 1, 1) << "ENDX is set when the end block is decoded";
  EXPECT_EQ(rv(1, 0xE), 0x2000 >> 3) << "a loop-start block rewrites the repeat register";
  render(27);
  EXPECT_EQ(state(0).active, 1) << "the end block plays all 28 samples";
  render(1);
  EXPECT_EQ(state(0).active, 0) << "then the voice jumps silent into release and stops";
  render(28 * 3);
  EXPECT_EQ(state(1).active, 1);
  EXPECT_EQ(r(0x19C) & 2, 2);
  EXPECT_GE(state(1).cur_addr, 0x2010u);
  EXPECT_LE(state(1).cur_addr, 0x2020u);
  key_on(1);
  EXPECT_EQ(r(0x19C) & 2, 0) << "key on clears the voice's ENDX bit";
  SpuEvent ev[16];
  const u32 n = spu_event_get(ev, 16);
  bool loop_end = false, loop = false;
  for (u32 i = 0; i < n; ++i) {
    loop_end |= ev[i].type == SPU_EV_LOOP_END && ev[i].voice == 0;
    loop |= ev[i].type == SPU_EV_LOOP && ev[i].voice == 1 && ev[i].value == 0x2000;
  }
  EXPECT_TRUE(loop_end);
  EXPECT_TRUE(loop);
}

// Envelope levels frame by frame (the step comes after the sample is formed).
TEST_F(SpuVoice, EnvelopePhasesReachTheirLevelsOnTheExpectedFrames) {
  // Attack rate 0 linear: +14336 a frame, 0x7FFF on frame 3. Decay shift 0 (exponential):
  // halves the level (floor) each frame. Sustain level 3 ends decay below 0x2000, after the
  // second decay step. Sustain linear increase at rate 32: +56 a frame.
  setup_voice(0, 0x3000, 0x0003, 0x0800);
  key_on(0);
  const i16 expected[] = {14336, 28672, 32767, 16383, 8191, 8247, 8303};
  const u8 phase[] = {0, 0, 0, 1, 2, 2, 2};
  for (int f = 0; f < 7; ++f) {
    render(1);
    EXPECT_EQ(env(0), expected[f]) << "frame " << f + 1;
    EXPECT_EQ(state(0).env_phase, phase[f]) << "frame " << f + 1;
  }
  // Release, linear shift 8 (rate 32): -64 a frame; 8303 / 64 -> level 0 on the 130th frame.
  wv(0, 0xA, 0x0808);
  key_off(0);
  render(129);
  EXPECT_EQ(env(0), 8303 - 129 * 64);
  EXPECT_EQ(state(0).active, 1);
  render(1);
  EXPECT_EQ(env(0), 0);
  EXPECT_EQ(state(0).active, 0) << "a voice in release reaching 0 stops";
}

TEST_F(SpuVoice, ExponentialAttackSlowsAboveThreeQuartersAndSlowRatesCountFrames) {
  struct Case {
    u16 adsr1;
    int frames;
    i16 level;
  } cases[] = {
      // Attack rate 32 linear: +56 a frame.
      {0x200F, 439, 439 * 56},
      {0x200F, 585, 585 * 56},
      {0x200F, 586, 32767},
      // Exponential: +56 until 0x6000 (frame 439: 24584), then +14.
      {0xA00F, 440, 24584 + 14},
      {0xA00F, 1023, 24584 + 584 * 14},
      {0xA00F, 1024, 32767},
      // Attack rate 52: a step of 7 every fourth frame.
      {0x340F, 3, 0},
      {0x340F, 4, 7},
      {0x340F, 40, 70},
      // Attack rate 127 never moves.
      {0x7F0F, 2000, 0},
  };
  for (const Case &c : cases) {
    spu_init();
    w(0x1AA, kEnable);
    setup_voice(0, 0x3000, c.adsr1, 0x0000);
    key_on(0);
    render(c.frames);
    EXPECT_EQ(env(0), c.level) << std::hex << c.adsr1 << std::dec << " after " << c.frames;
  }
}

TEST_F(SpuVoice, DecayWithSustainLevel15AndReleaseShift31) {
  // Attack to full in three frames, then one exponential decay step at shift 0 drops below 0x8000.
  setup_voice(0, 0x3000, 0x000F, 0x001F);
  key_on(0);
  render(4);
  EXPECT_EQ(state(0).env_phase, 2) << "sustain level 15 ends decay at its first step";
  key_off(0);
  const i16 held = env(0);
  render(5000);
  EXPECT_EQ(env(0), held) << "release shift 31 keeps the level";
  EXPECT_EQ(state(0).active, 1);
}

TEST_F(SpuVoice, VolumeSweepsStepWithTheEnvelopeRule) {
  // Linear increase at rate 32 (+56 a frame) in positive phase; the register reads the level.
  put(0x3000, block(0x0C, 0, {1}));
  setup_voice(0, 0x3000);
  wv(0, 0x0, 0x0000);  // the sweep starts from the last fixed level
  wv(0, 0x0, 0x8000 | 32);
  key_on(0);
  render(10);
  EXPECT_EQ(rv(0, 0x0), 560);
  // Negative phase stores the level negated.
  wv(0, 0x2, 0x0100);  // fixed 0x200 first
  wv(0, 0x2, 0x9000 | 32);
  render(1);
  EXPECT_EQ(static_cast<i16>(rv(0, 0x2)), -56) << "a positive level counts as 0 in negative phase";
  render(1);
  EXPECT_EQ(static_cast<i16>(rv(0, 0x2)), -112);
}

TEST_F(SpuVoice, NoiseVoicePlaysTheNoiseRegister) {
  setup_voice(0, 0x3000);
  w(0x194, 0x0001);
  w(0x1AA, kEnable | (0x3F << 8));  // fastest noise clock
  key_on(0);
  render(50);
  EXPECT_NE(spu_internal::g_spu.noise, 0);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.non, 1u);
}

}  // namespace
