// Frame latency ring and the host frame's printed diagnostics.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/frame/frame_diag.h"
#include "host/frame/frame_hooks.h"
#include "host/frame/latency_ring.h"

namespace {

// Drives a ring of per-frame time marks from a hand-advanced clock, so that its JSON holds exact
// microsecond figures, then checks the lines the frame diagnostics print and the stack profile's
// JSON. The ring tests share s_ticks: the fixture installs fake_clock, a test moves the ticks on
// between a frame's start and its marks, and summary or dump reads the result. The cadence and
// settings tests work through environment variables and captured output instead, with a reset on
// both sides of each run.
uint64_t s_ticks = 0;
uint64_t fake_clock() { return s_ticks; }

class LatencyRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    latency_ring_reset();
    latency_ring_set_clock(fake_clock, 1000000);  // one tick a microsecond
    // Starts away from zero, so an input time of 0.0 in a dump shows that times are given relative
    // to the frame's own start.
    s_ticks = 1000;
  }
  void TearDown() override {
    latency_ring_set_clock(nullptr, 0);
    latency_ring_reset();
  }
  // The window limits the figures to the latest frames: summary(5) after ten frames reports five
  // periods.
  std::string summary(int window = 0) {
    char buf[4096];
    EXPECT_GT(latency_ring_summary_json(buf, sizeof buf, window), 0);
    return buf;
  }
  // The count picks the newest frames and lists the oldest of them first.
  std::string dump(int count = 0) {
    char buf[65536];
    latency_ring_dump_json(buf, sizeof buf, count);
    return buf;
  }
};

TEST_F(LatencyRingTest, OnlyMarksOneToThreeOfAStartedFrameCount) {
  latency_ring_mark(LATENCY_PACED);  // before the first frame
  EXPECT_EQ(dump(), "[]");
  latency_ring_frame_begin();
  s_ticks += 100;
  // These three lie just outside the accepted marks. Time has moved on by 100 ticks, yet input
  // stays 0.0 and the other times stay -1.0, the value for a mark that never came.
  latency_ring_mark(0);
  latency_ring_mark(4);
  latency_ring_mark(-1);
  EXPECT_EQ(dump(), "[{\"f\":0,\"input\":0.0,\"paced\":-1.0,\"swap_begin\":-1.0,\"swap_end\":-1.0}]");
  latency_ring_mark(LATENCY_SWAP_BEGIN);
  s_ticks += 50;
  latency_ring_mark(LATENCY_SWAP_END);
  // 100 and 100 + 50 ticks after the frame began; the skipped pacing mark stays -1.0 and does not
  // hold up the later ones.
  EXPECT_EQ(dump(), "[{\"f\":0,\"input\":0.0,\"paced\":-1.0,\"swap_begin\":100.0,\"swap_end\":150.0}]");
}

TEST_F(LatencyRingTest, SummaryOfOneFrameHasNoPeriod) {
  // Longer than the ring keeps: the summary shows only the first 15 characters.
  latency_ring_set_backend("software-renderer-name");
  latency_ring_frame_begin();
  s_ticks += 300;
  latency_ring_mark(LATENCY_PACED);
  s_ticks += 200;
  latency_ring_mark(LATENCY_SWAP_BEGIN);
  const std::string s = summary();
  EXPECT_EQ(s.rfind("{\"backend\":\"software-render\",\"present_mode\":0,\"frames\":1,\"frame_period\":{", 0), 0u) << s;
  // A period needs two frame starts, so one frame gives n 0 and zeros throughout.
  EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
            std::string::npos);
  // 300 + 200 ticks from input to swap begin; a lone sample is its own mean, minimum, maximum and
  // percentile.
  EXPECT_NE(s.find("\"input_to_swap\":{\"mean_us\":500.0,\"min_us\":500.0,\"max_us\":500.0,\"p50_us\":500.0,"
                   "\"p95_us\":500.0,\"n\":1}"),
            std::string::npos)
      << s;
  // Swap end was never marked, so this frame adds no sample here.
  EXPECT_NE(s.find("\"swap_block\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
            std::string::npos);
  EXPECT_NE(s.find("\"input_to_paced\":{\"mean_us\":300.0"), std::string::npos);
  EXPECT_EQ(s.back(), '}');
}

TEST_F(LatencyRingTest, PeriodsAndPercentilesOverManyFrames) {
  // Frame i starts i ms after the one before it, so frames 5 to 9 have periods of 5 to 9 ms, with
  // a mean of 7. The last advance comes after the last start and counts nowhere.
  for (int i = 0; i < 10; i++) {
    latency_ring_frame_begin();
    s_ticks += 1000 * (i + 1);
  }
  const std::string s = summary(5);
  // The last five frames: periods 6,7,8,9 ms (the first of the window pairs with its predecessor: 5).
  EXPECT_NE(s.find("\"frame_period\":{\"mean_us\":7000.0,\"min_us\":5000.0,\"max_us\":9000.0,\"p50_us\":7000.0,"
                   "\"p95_us\":9000.0,\"n\":5}"),
            std::string::npos)
      << s;
  // A dump without pacing marks every paced time -1.0; writing stops short of a full buffer.
  const std::string d = dump(3);
  EXPECT_EQ(d.rfind("[{\"f\":7,\"input\":0.0,\"paced\":-1.0", 0), 0u) << d;
  // Ten entries of at least 66 characters cannot fit, yet the text must still close its array.
  char small[200];
  latency_ring_dump_json(small, sizeof small, 10);
  EXPECT_EQ(std::string(small).back(), ']');
}

TEST(FrameDiag, DiagnosticSettingsAreCheckedOnTheFirstFrame) {
  // err is searched for within stderr, while out must equal stdout in full. A refused window only
  // drops the bench part, a refused interval falls back to 5000 ms, and a number out of range is
  // moved to 250 or 600000 without a message.
  const struct {
    const char *interval, *window, *err, *out;
  } cases[] = {
      {nullptr, "100:50",
       "vantrel: ignoring invalid PSX_BENCH_WINDOW='100:50' (expected start:end, start >= 1, end > start)\n",
       "vantrel: runtime perf diagnostics enabled: interval=5000 ms\n"},
      {nullptr, "0:10", "vantrel: ignoring invalid PSX_BENCH_WINDOW='0:10'", ""},
      {"abc", "10:20", "vantrel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='abc'\n",
       "vantrel: runtime perf diagnostics enabled: interval=5000 ms, bench=10:20\n"},
      {"10", nullptr, "", "vantrel: runtime perf diagnostics enabled: interval=250 ms\n"},
      {"9999999", nullptr, "", "vantrel: runtime perf diagnostics enabled: interval=600000 ms\n"},
  };
  for (const auto &c : cases) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    if (c.interval) setenv("PSX_RUNTIME_PERF_DIAG_MS", c.interval, 1);
    if (c.window) setenv("PSX_BENCH_WINDOW", c.window, 1);
    // Makes the next frame begin read the variables again; otherwise the settings of an earlier
    // run would stand.
    runtime_perf_reset();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    runtime_perf_frame_begin();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // A null in the next case means unset, so nothing may be left over from this one.
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    unsetenv("PSX_BENCH_WINDOW");
    runtime_perf_reset();
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // Searching for an empty string succeeds on any text, so silence needs a check of its own.
    if (*c.err == 0) {
      EXPECT_EQ(err, "");
    }
    if (*c.out) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(FrameDiag, CadenceLineFollowsTheInterval) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "250", 1);
  runtime_perf_reset();
  testing::internal::CaptureStdout();
  runtime_perf_frame_begin();
  runtime_perf_diag_tick();  // baselines only
  // Polls until the line appears (at least 250 ms of wall time), with a generous deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool found = false;
  std::string out;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runtime_perf_diag_tick();
    // Reading the capture also ends it, so it is started again before the next tick; out holds
    // only what the latest tick printed.
    out = testing::internal::GetCapturedStdout();
    found = out.find("runtime cadence") != std::string::npos;
    if (!found) testing::internal::CaptureStdout();
  }
  // After a timeout a capture is still open and would swallow the output that follows.
  if (!found) testing::internal::GetCapturedStdout();
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
  runtime_perf_reset();
  // Comes after the clean-up because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(found);
  EXPECT_EQ(out.rfind("vantrel: runtime cadence: guest=", 0), 0u) << out;
  EXPECT_NE(out.find(" capture triggers=+0 overlays=+0 last_dispatch_delta=0\n"), std::string::npos) << out;
}

TEST(FrameDiag, StackProfileListsASampleEvery128Frames) {
  for (uint64_t f = 1; f <= 256; f++) stack_profile_on_frame(f);
  char buf[4096];
  ASSERT_GT(stack_profile_json(buf, sizeof buf), 0);
  const std::string s = buf;
  // Stops before the count's value; the next check pins only the end of the list, the samples of
  // frames 128 and 256.
  EXPECT_EQ(s.rfind("{\"now\":{\"f\":256,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":", 0), 0u) << s;
  EXPECT_NE(s.find("{\"f\":128,\"kb\":0},{\"f\":256,\"kb\":0}]}"), std::string::npos) << s;
}

}  // namespace
