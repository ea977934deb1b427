// End to end: a guest program uploads an ADPCM sine to sound RAM by DMA channel 4 and plays it
// on two voices for one guest second; the SPU output is dumped through the audio trace as a WAV
// file and measured here: tone frequency, the attack, and the release after key off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/clock.h"
#include "core/clock_devices.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/spu_tone.h"

namespace {

namespace fs = std::filesystem;
using guest_machine::word;

constexpr int kFramesPerVblank = 735;  // 564,480 cycles of 768 each
constexpr int kPeriod = 56;            // samples per sine period in the ADPCM data
constexpr double kRate = 44100.0;

// Filter 0, shift 1: each nibble is 2,048 units. Four periods over eight blocks, looping.
std::vector<u8> sine_blocks() {
  std::vector<u8> out(SPU_TONE_BLOCKS * 16, 0);
  for (u32 b = 0; b < SPU_TONE_BLOCKS; ++b) {
    u8 *blk = out.data() + 16 * b;
    blk[0] = 0x01;
    blk[1] = b == 0 ? 0x04 : (b == SPU_TONE_BLOCKS - 1 ? 0x03 : 0x00);
    for (int i = 0; i < 28; ++i) {
      const int n = static_cast<int>(b) * 28 + i;
      int q = static_cast<int>(std::lround(14000.0 * std::sin(2 * M_PI * n / kPeriod) / 2048.0));
      q = q < -8 ? -8 : (q > 7 ? 7 : q);
      blk[2 + i / 2] |= static_cast<u8>((q & 0xF) << ((i & 1) * 4));
    }
  }
  return out;
}

void render_vblank(int) {
  static i16 buf[kFramesPerVblank * 2];
  spu_render(buf, kFramesPerVblank);
}

// Frequency from rising zero crossings (linearly interpolated) within [from, to).
double frequency(const std::vector<i16> &s, size_t from, size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double t = static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * kRate / (last - first) : 0.0;
}

int peak(const std::vector<i16> &s, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) p = std::max(p, std::abs(static_cast<int>(s[i])));
  return p;
}

class SpuToneE2E : public guest_machine::Machine {
 protected:
  fs::path dir;
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    dir = fs::temp_directory_path() / ("spu_tone_" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PSX_DEBUG_DUMP_DIR");
    std::error_code ec;
    fs::remove_all(dir, ec);
    guest_machine::Machine::TearDown();
  }
};

TEST_F(SpuToneE2E, GuestPlaysATwoVoiceToneWithAttackReleaseAndTheSpuInterrupt) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("spu_tone.rom");
  audio_trace_init();
  const std::vector<u8> data = sine_blocks();
  std::memcpy(memory_get_ram_ptr() + (SPU_TONE_DATA_ADDR & 0x1FFFFF), data.data(), data.size());
  ASSERT_TRUE(run(SPU_TONE_FRAMES + 30, render_vblank)) << "spu_tone did not finish";
  EXPECT_EQ(word(GUEST_RESULT_ADDR), SPU_TONE_OK);
  EXPECT_EQ(word(SPU_TONE_DMA_DONE_ADDR), 1u);
  EXPECT_EQ(word(SPU_TONE_POLLED_ADDR), 1u) << "SPUSTAT showed the interrupt flag";
  EXPECT_GE(word(SPU_TONE_IRQS_ADDR), 1u) << "the interrupt reached the guest";
  EXPECT_EQ(word(SPU_TONE_SPUSTAT_ADDR) & 0x40u, 0u) << "acknowledged by clearing SPUCNT bit 6";
  EXPECT_EQ(std::memcmp(spu_get_ram() + SPU_TONE_SRAM_ADDR, data.data(), data.size()), 0);

  const i64 frames = audio_trace_dump_wav(0, "tone.wav", -1, 0);
  ASSERT_GE(frames, static_cast<i64>(kRate));
  std::ifstream f(dir / "tone.wav", std::ios::binary);
  std::vector<u8> wav((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(wav.size(), 44u + 4u * static_cast<u64>(frames));
  std::vector<i16> left, right;
  for (i64 i = 0; i < frames; ++i) {
    left.push_back(static_cast<i16>(wav[44 + 4 * i] | (wav[45 + 4 * i] << 8)));
    right.push_back(static_cast<i16>(wav[46 + 4 * i] | (wav[47 + 4 * i] << 8)));
  }
  size_t onset = 0;
  while (onset < left.size() && left[onset] == 0 && right[onset] == 0) ++onset;
  ASSERT_LT(onset, 5u * kFramesPerVblank) << "the voices start within the first frames";

  // Voice 0 on the left: pitch 0x0C00 plays 0.75 samples a frame.
  const double f0 = 44100.0 * 0.75 / kPeriod;
  EXPECT_NEAR(frequency(left, onset + 4410, onset + 35000), f0, f0 * 0.01);
  // The attack (linear rate 40: +14 a frame, full after 2,341 frames) is visible: quiet at
  // first, about half-way at 1,170 frames, full by 100 ms.
  const int full = peak(left, onset + 8000, onset + 12000);
  ASSERT_GT(full, 8000);
  EXPECT_LT(peak(left, onset, onset + 200), full / 6);
  const int mid = peak(left, onset + 1100, onset + 1250);
  EXPECT_GT(mid, full * 3 / 10);
  EXPECT_LT(mid, full * 7 / 10);
  EXPECT_GT(peak(left, left.size() - 3000, left.size()), full * 9 / 10) << "voice 0 holds to the end";

  // Voice 1 on the right: pitch 0x1000, keyed off after half a second; linear release shift 10
  // (-16 a frame) silences it about 2,048 frames later.
  const double f1 = 44100.0 / kPeriod;
  EXPECT_NEAR(frequency(right, onset + 4410, onset + 15000), f1, f1 * 0.01);
  const int rfull = peak(right, onset + 8000, onset + 12000);
  size_t off = onset + 12000;
  while (off + kPeriod < right.size() && peak(right, off, off + kPeriod) >= rfull * 97 / 100) off += kPeriod;
  size_t end = right.size();
  while (end > 0 && right[end - 1] == 0) --end;
  ASSERT_LT(end, right.size()) << "voice 1 went silent";
  EXPECT_NEAR(static_cast<double>(off), 30.0 * kFramesPerVblank, 2.0 * kFramesPerVblank) << "key off after 30 frames";
  EXPECT_NEAR(static_cast<double>(end - off), 2048.0 * 0.97, 120.0) << "release length";
}

}  // namespace
