// The mixer: enable bit, CD input draining, main volume saturation, capture buffers and the
// reverb work area bounds.
#include <algorithm>

#include "spu_test_support.h"

namespace {

using namespace spu_test;

class SpuMixer : public SpuTest {
 protected:
  static void push_cd(int frames, i16 left, i16 right) {
    std::vector<i16> f(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
      f[2 * i] = left;
      f[2 * i + 1] = right;
    }
    spu_cd_audio_push(f.data(), frames);
  }
  static u32 cd_fill() {
    SpuDebugInfo info;
    spu_debug_info(&info);
    return info.cd_fill;
  }
};

TEST_F(SpuMixer, DisabledSpuIsSilentAndLeavesTheCdRingAlone) {
  push_cd(1000, 1000, -1000);
  w(0x1B0, 0x7FFF);
  w(0x1B2, 0x7FFF);
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x1AA, 0x0001);  // CD audio on, SPU off
  const std::vector<i16> out = render(100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 s) { return s == 0; }));
  EXPECT_EQ(cd_fill(), 1000u);
  // CD audio off still drains one frame per output frame.
  w(0x1AA, kEnable);
  const std::vector<i16> quiet = render(100);
  EXPECT_EQ(cd_fill(), 900u);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](i16 s) { return s == 0; }));
  // With CD audio on the frames are heard at the CD volume and the main volume.
  w(0x1AA, kEnable | 0x0001);
  const std::vector<i16> loud = render(10);
  EXPECT_EQ(loud[0], ((((0x7FFF * 1000) >> 15)) * 0x7FFE) >> 15);
  EXPECT_EQ(loud[1], ((((0x7FFF * -1000) >> 15)) * 0x7FFE) >> 15);
  // Running dry with CD audio on counts underflow.
  render(900);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_underflow, 10u);
}

TEST_F(SpuMixer, MainVolumeOfFullNegativeScaleOnASaturatedMix) {
  struct Case {
    u16 main;
    i16 out;
  } cases[] = {{0x4000, 0x7FFF}, {0x3FFF, -32766}, {0x2000, -16384}, {0x0000, 0}};
  for (const Case &c : cases) {
    spu_init();
    put(0x1000, block(0x00, 0x02, {-8}));  // every sample -32768
    put(0x1010, block(0x00, 0x03, {-8}));
    for (int v = 0; v < 4; ++v) {
      setup_voice(v, 0x1000, 0x00FF, 0x0000);
      wv(v, 0xE, 0x1000 >> 3);
    }
    w(0x188, 0x000F);
    w(0x180, c.main);
    w(0x182, c.main);
    w(0x1AA, kEnable);
    const std::vector<i16> out = render(40);
    EXPECT_EQ(out[2 * 39], c.out) << std::hex << c.main;
    EXPECT_EQ(out[2 * 39 + 1], c.out) << std::hex << c.main;
  }
}

TEST_F(SpuMixer, CaptureBuffersFollowTheCaptureAddressAndSpustatBit11) {
  push_cd(600, 0x1234, -2);
  w(0x1AA, kEnable);
  render(255);
  EXPECT_EQ(r(0x1AE) & 0x800, 0);
  render(1);
  EXPECT_EQ(r(0x1AE) & 0x800, 0x800) << "second half of the capture buffers";
  render(256);
  EXPECT_EQ(r(0x1AE) & 0x800, 0) << "wrapped at 0x400";
  EXPECT_EQ(spu_internal::g_spu.capture_pos, 0u);
  // The raw CD samples went into the CD capture buffers, whatever the CD switch says.
  EXPECT_EQ(spu_internal::ram_read16(0x000), 0x1234);
  EXPECT_EQ(spu_internal::ram_read16(0x3FE), 0x1234);
  EXPECT_EQ(spu_internal::ram_read16(0x400), -2);
}

TEST_F(SpuMixer, SmallestReverbWorkAreaKeepsEveryAccessInside) {
  // mBASE 0xFFFF leaves the top 8 bytes; every offset register is large so that unwrapped
  // addresses would land all over sound RAM.
  for (u32 off = 0x1C0; off < 0x200; off += 2) w(off, 0x4321);
  w(0x1C4, 0x7FFF);
  w(0x1FC, 0x7FFF);
  w(0x1FE, 0x7FFF);
  w(0x184, 0x7FFF);
  w(0x186, 0x7FFF);
  w(0x1A2, 0xFFFF);
  w(0x1B0, 0x7FFF);
  w(0x1B2, 0x7FFF);
  push_cd(4000, 20000, -20000);
  w(0x1AA, kEnable | 0x80 | 0x04 | 0x01);
  render(4000);
  const u8 *ram = spu_get_ram();
  // Capture buffers occupy 0x000-0xFFF; the work area is 0x7FFF8-0x7FFFF.
  EXPECT_TRUE(std::all_of(ram + 0x1000, ram + 0x7FFF8, [](u8 b) { return b == 0; }));
  EXPECT_TRUE(std::any_of(ram + 0x7FFF8, ram + 0x80000, [](u8 b) { return b != 0; }));
  EXPECT_GE(spu_internal::g_spu.reverb_cur, 0x7FFF8u);
}

TEST_F(SpuMixer, ReverbAddsTheHeldOutputThenTheAverage) {
  // With the reverb output held from before, the first frame of a pair adds it unchanged and
  // the second adds the average of it and the new output (0 here: silent input, empty RAM).
  spu_internal::g_spu.rev_out[0] = 1000;
  spu_internal::g_spu.rev_out[1] = -1000;
  w(0x180, 0x4000 - 1);
  w(0x182, 0x4000 - 1);
  w(0x1AA, kEnable);
  const std::vector<i16> out = render(3);
  EXPECT_EQ(out[0], (1000 * 0x7FFE) >> 15);
  EXPECT_EQ(out[1], (-1000 * 0x7FFE) >> 15);
  EXPECT_EQ(out[2], (500 * 0x7FFE) >> 15);
  EXPECT_EQ(out[3], (-500 * 0x7FFE) >> 15);
  EXPECT_EQ(out[4], 0);
}

TEST_F(SpuMixer, TraceTapsCoverEveryRenderedFrame) {
  put(0x1000, block(0x04, 0x00, {1, 5, -3}));
  setup_voice(0, 0x1000);
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x1AA, kEnable);
  key_on(0);
  render(3000);
  EXPECT_EQ(audio_trace_tap_total(0), 3000u);
  EXPECT_EQ(audio_trace_tap_total(3), 3000u);
  AudioTraceStats st;
  audio_trace_get_stats(&st);
  EXPECT_GT(st.nonzero[0], 0u);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.rendered_frames, 3000u);
  EXPECT_GT(info.peak, 0u);
}

}  // namespace
