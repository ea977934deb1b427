// Ring audio buffer: configuration checks, sizing, priming, the dead band and overruns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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
  // read_pos starts at 15. The ring holds ring_frames - 16 frames beyond it: the filter's window
  // still reads the 15 frames behind it, and their slots are not written over. That is still
  // the whole capacity asked for.
  const int capacity = int(h.s.ring_frames - 16 + 15);
  push_frames(&h.s, capacity, 1);
  EXPECT_EQ(h.s.stats.overruns, 0u);
  push_frames(&h.s, 5, 1);
  EXPECT_EQ(h.s.stats.overruns, 5u);
  EXPECT_DOUBLE_EQ(double(h.s.write_pos) - h.s.read_pos, double(h.s.ring_frames - 16));
  EXPECT_GE(rab_fill_ms(&h.s), c.capacity_ms);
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

// The sink stalls while the game goes on, so the full ring drops the oldest sound: the output
// joins what was playing to what came after the gap. Across that join no output sample may leave
// the range the sound has on either side of it (the tone's own peaks), and the join is spread
// over a few milliseconds: no step from one output sample to the next is much steeper than the
// tone's own, where a bare jump from one side to the other clicks.
TEST(RabPush, DroppedStretchJoinsSmoothlyWithinBothSidesRange) {
  struct Case {
    const char *what;
    double hz;        // a tone, so that both sides have the same known range
    int amplitude;
    int chunk;        // frames a push hands on (the mid-frame pump hands on one at a time)
    int stall_frames; // frames pushed while the sink stalls or plays slow
    int sink_pull;    // frames the slow sink takes after each push (0: it takes none)
  } cases[] = {
      {"slow full-scale tone, one big stall", 7.0, 32000, 1024, 20000, 0},
      {"slow tone, half its period dropped a push", 20.0, 30000, 1102, 4428 + 5 * 1102, 0},
      {"slow tone, one frame a push", 13.0, 32000, 1, 9000, 0},
      {"mid tone, a few frames past full", 440.0, 28558, 1, 4450, 0},
      {"mid tone, short pushes", 440.0, 28558, 64, 15000, 0},
      {"high tone", 5000.0, 20000, 512, 30000, 0},
      // A sink that plays slow drops while the output goes on, in the middle of earlier joins.
      {"slow tone, sink at nine tenths", 11.0, 32000, 64, 60000, 57},
      {"mid tone, sink at three quarters", 440.0, 28558, 16, 30000, 12},
  };
  // Where the join falls on the tone decides how far apart its sides are: each case starts the
  // tone at sixteen phases, so that some join meets a side near its peak.
  for (const Case &c : cases)
  for (int phase = 0; phase < 16; ++phase) {
    SCOPED_TRACE(std::string(c.what) + ", phase " + std::to_string(phase) + "/16");
    RabHolder h;
    RabConfig cfg = host_config(44100);
    ASSERT_EQ(rab_init(&h.s, &cfg), 0);
    long long n = 0;
    std::vector<int16_t> in;
    const auto tone = [&](int frames) {
      in.resize(size_t(frames) * 2);
      for (int i = 0; i < frames; ++i, ++n) {
        const int16_t v = int16_t(std::lround(c.amplitude * std::sin(2.0 * M_PI * (c.hz * double(n) / 44100.0 + phase / 16.0))));
        in[2 * size_t(i)] = v;
        in[2 * size_t(i) + 1] = int16_t(-v);
      }
    };
    const auto push = [&](int frames) {
      for (int done = 0; done < frames;) {
        const int k = std::min(c.chunk, frames - done);
        tone(k);
        rab_push(&h.s, in.data(), k);
        done += k;
      }
    };
    std::vector<int16_t> out;
    const auto pull = [&](int frames) {
      const size_t at = out.size();
      out.resize(at + size_t(frames) * 2);
      rab_pull(&h.s, out.data() + at, frames);
    };
    // Playing steadily at the target fill, then the stall, then playing on.
    push(7938 + 15);
    for (int i = 0; i < 40; ++i) {
      pull(1024);
      push(1024);
    }
    const size_t before_stall = out.size();
    for (int done = 0; done < c.stall_frames; done += c.chunk) {
      push(std::min(c.chunk, c.stall_frames - done));
      if (c.sink_pull) pull(c.sink_pull);
    }
    ASSERT_GT(h.s.stats.overruns, 0u) << "the stall never filled the ring";
    for (int i = 0; i < 40; ++i) {
      pull(1024);
      push(1024);
    }
    // The range and the steepest step of each side: the tone as it played well before the stall
    // and well after the join (past the start's 3 ms fade-in and the join's few milliseconds).
    int lo = 0, hi = 0, steepest = 0;
    const auto widen = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        lo = std::min<int>(lo, out[i]);
        hi = std::max<int>(hi, out[i]);
        if (i + 2 < to) steepest = std::max(steepest, std::abs(out[i + 2] - out[i]));
      }
    };
    widen(2 * 4410, before_stall);
    widen(out.size() - 2 * 20000, out.size());
    ASSERT_GT(hi, c.amplitude * 9 / 10);
    int past = 0, step = 0;
    size_t past_at = 0, step_at = 0;
    for (size_t i = 2 * 4410; i < out.size(); ++i) {
      const int beyond = out[i] > hi ? out[i] - hi : out[i] < lo ? lo - out[i] : 0;
      if (beyond > past) {
        past = beyond;
        past_at = i;
      }
      if (i + 2 < out.size() && std::abs(out[i + 2] - out[i]) > step) {
        step = std::abs(out[i + 2] - out[i]);
        step_at = i;
      }
    }
    // Two units of slack: the resampler may round a peak the sides never showed at that phase.
    EXPECT_LE(past, 2) << "output sample " << past_at / 2 << " is " << out[past_at] << ", outside " << lo << " .. " << hi
                       << " (" << h.s.stats.overruns << " frames dropped)";
    EXPECT_LE(step, steepest + (hi - lo) / 50)
        << "output samples " << step_at / 2 << " and " << step_at / 2 + 1 << " jump from " << out[step_at] << " to "
        << out[step_at + 2] << "; the tone's own steepest step is " << steepest << " (" << h.s.stats.overruns
        << " frames dropped)";
  }
}
