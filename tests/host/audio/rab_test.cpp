// Ring audio buffer: configuration checks, sizing, priming, the dead band and overruns.
#include <gtest/gtest.h>

#include <vector>

#include "host/audio/ring_audio.h"

namespace {

RabConfig host_config(double out_rate) {
  RabConfig c;
  rab_config_defaults(&c);
  c.in_rate = 44100.0;
  c.out_rate = out_rate;
  return c;
}

struct RabHolder {
  RabState s{};
  ~RabHolder() { rab_free(&s); }
};

void push_frames(RabState *s, int frames, int16_t value) {
  std::vector<int16_t> buf(size_t(frames) * 2, value);
  rab_push(s, buf.data(), frames);
}

}  // namespace

TEST(RabInit, ResultCodes) {
  struct Case {
    const char *what;
    int channels, taps, phases;
    double in_rate;
    int expected;
  } cases[] = {
      {"defaults", 2, 32, 512, 44100, 0}, {"three channels", 3, 32, 512, 44100, 2},
      {"taps 30", 2, 30, 512, 44100, 0},  {"taps 31", 2, 31, 512, 44100, 3},
      {"taps 2", 2, 2, 512, 44100, 3},    {"phases 15", 2, 32, 15, 44100, 4},
      {"input rate 0", 2, 32, 512, 0, 5}, {"mono", 1, 32, 512, 44100, 0},
  };
  for (const Case &c : cases) {
    RabHolder h;
    RabConfig cfg = host_config(44100);
    cfg.channels = c.channels;
    cfg.taps = c.taps;
    cfg.phases = c.phases;
    cfg.in_rate = c.in_rate;
    EXPECT_EQ(rab_init(&h.s, &cfg), c.expected) << c.what;
  }
  RabConfig cfg = host_config(44100);
  EXPECT_EQ(rab_init(nullptr, &cfg), 1);
  RabState s{};
  EXPECT_EQ(rab_init(&s, nullptr), 1);
}

TEST(RabInit, RingLengthAndInitialState) {
  RabHolder a, b;
  RabConfig c44 = host_config(44100), c48 = host_config(48000);
  c48.in_rate = 48000;
  ASSERT_EQ(rab_init(&a.s, &c44), 0);
  ASSERT_EQ(rab_init(&b.s, &c48), 0);
  EXPECT_EQ(a.s.ring_frames, 12382);
  EXPECT_EQ(b.s.ring_frames, 13474);
  EXPECT_DOUBLE_EQ(a.s.read_pos, 15.0);  // half - 1: the first window starts at frame 0
  EXPECT_EQ(a.s.step, 1.0);
}

TEST(RabPull, SilentUntilPrimedWithoutUnderruns) {
  RabHolder h;
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&h.s, &c), 0);
  push_frames(&h.s, 4410, 10000);  // 100 ms: below the 180 ms priming level
  std::vector<int16_t> out(2048, 1);
  rab_pull(&h.s, out.data(), 1024);
  for (int16_t v : out) EXPECT_EQ(v, 0);
  RabStats st;
  rab_get_stats(&h.s, &st);
  EXPECT_EQ(st.underruns, 0u);
  EXPECT_EQ(h.s.primed, 0);
  EXPECT_EQ(st.frames_pulled, 1024u);
}

TEST(RabPull, EqualRatesStepExactlyOneAndPassDc) {
  RabHolder h;
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&h.s, &c), 0);
  push_frames(&h.s, 7938 + 15, 8192);  // 180 ms beyond read_pos: inside the dead band
  std::vector<int16_t> out(2 * 2000);
  rab_pull(&h.s, out.data(), 2000);
  EXPECT_EQ(h.s.primed, 1);
  EXPECT_EQ(h.s.step, 1.0);
  EXPECT_EQ(h.s.smoothed_error, 0.0);
  // After the 3 ms gain ramp the DC level comes through at unity gain.
  EXPECT_NEAR(out[2 * 1999], 8192, 2);
  EXPECT_NEAR(out[2 * 1999 + 1], 8192, 2);
}

TEST(RabPull, DeadBandGivesZeroError) {
  for (double fill_ms : {179.5, 180.0, 180.9}) {
    RabHolder h;
    RabConfig c = host_config(44100);
    ASSERT_EQ(rab_init(&h.s, &c), 0);
    // Fill measured at the pull is write_pos - read_pos (read_pos starts at 15).
    const int frames = int(fill_ms * 44.1) + 15;
    push_frames(&h.s, frames, 0);
    int16_t out[2];
    rab_pull(&h.s, out, 1);
    EXPECT_GT(h.s.stats.fill_ms, 179.0);
    EXPECT_LT(h.s.stats.fill_ms, 181.0);
    EXPECT_EQ(h.s.smoothed_error, 0.0) << fill_ms;
    EXPECT_EQ(h.s.adjust, 0.0) << fill_ms;
  }
}

TEST(RabPull, OverfullRingSpeedsUpWithinSlewLimit) {
  RabHolder h;
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&h.s, &c), 0);
  push_frames(&h.s, 12348, 0);  // 280 ms
  std::vector<int16_t> out(2 * 441);
  rab_pull(&h.s, out.data(), 441);  // 10 ms
  EXPECT_GT(h.s.smoothed_error, 0.0);
  EXPECT_GT(h.s.adjust, 0.0);
  EXPECT_LE(h.s.adjust, 0.0075 * 0.01 + 1e-12);
}

TEST(RabPush, FullRingDropsOldestFrames) {
  RabHolder h;
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&h.s, &c), 0);
  // read_pos starts at 15, so the ring holds ring_frames - 1 frames beyond it.
  const int capacity = int(h.s.ring_frames - 1 + 15);
  push_frames(&h.s, capacity, 1);
  EXPECT_EQ(h.s.stats.overruns, 0u);
  push_frames(&h.s, 5, 1);
  EXPECT_EQ(h.s.stats.overruns, 5u);
  EXPECT_DOUBLE_EQ(double(h.s.write_pos) - h.s.read_pos, double(h.s.ring_frames - 1));
}

TEST(RabPull, StarvedAfterPrimingCountsUnderrunsAndFades) {
  RabHolder h;
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&h.s, &c), 0);
  push_frames(&h.s, 7938 + 15, 30000);
  std::vector<int16_t> out(2 * 9000);
  rab_pull(&h.s, out.data(), 9000);  // more than buffered
  EXPECT_GT(h.s.stats.underruns, 0u);
  EXPECT_EQ(out[2 * 8999], 0);  // faded out to silence
}

TEST(RabPull, FullScaleInputIsClampedNotWrapped) {
  RabHolder h;
  RabConfig c = host_config(44100);
  ASSERT_EQ(rab_init(&h.s, &c), 0);
  // An alternating full-scale square wave rings above full scale after filtering.
  std::vector<int16_t> in(2 * 8000);
  for (size_t i = 0; i < 8000; ++i) in[2 * i] = in[2 * i + 1] = ((i / 3) & 1) ? 32767 : -32768;
  rab_push(&h.s, in.data(), 8000);
  std::vector<int16_t> out(2 * 2000);
  rab_pull(&h.s, out.data(), 2000);
  int16_t lo = 0, hi = 0;
  for (size_t i = 400; i < out.size(); ++i) {
    lo = std::min(lo, out[i]);
    hi = std::max(hi, out[i]);
  }
  EXPECT_EQ(hi, 32767);
  EXPECT_EQ(lo, -32768);
}
