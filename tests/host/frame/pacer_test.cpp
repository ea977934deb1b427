// Frame pacer: periods, catch-up after falling behind, and the reset after a long stall.
#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "host/frame/host_globals.h"
#include "host/frame/pacer.h"

namespace {

// The fake time in ticks, which here are microseconds. Tests write it directly to place themselves
// before or after a deadline.
uint64_t g_now = 0;
uint64_t g_sleeps = 0;
// The tick per read is essential: the pacer spins on this counter for the last stretch, and a
// clock that stood still would never let it finish.
uint64_t fake_counter() { return g_now++; }  // every read moves time on by one tick
uint64_t fake_frequency() { return 1000000; }  // 1 tick = 1 us
void fake_sleep(uint32_t ms) {
  g_now += uint64_t(ms) * 1000;
  g_sleeps += 1;
}
const PacerClock kFake = {fake_counter, fake_frequency, fake_sleep};

// Installs the fake clock for each test and takes it out afterwards, so waits cost no real time
// and sleeps can be counted.
struct PacerTest : ::testing::Test {
  void SetUp() override {
    frame_pacer_set_clock(&kFake);
    g_now = 1000000;
    g_sleeps = 0;
  }
  void TearDown() override { frame_pacer_set_clock(nullptr); }
};

}  // namespace

TEST_F(PacerTest, PeriodsFollowTheVideoStandard) {
  gpu_init();
  g_mod_native_vblank_rate = 0;
  g_frame_period_ms = 1000.0 / 59.94;
  EXPECT_DOUBLE_EQ(host_frame_pacing_period_ms(), 1000.0 / 59.94);
  gpu_write_gp1(0x08000008);  // display mode: PAL
  ASSERT_TRUE(gpu_video_standard_is_pal());
  EXPECT_DOUBLE_EQ(host_frame_pacing_period_ms(), 20.0);
  // PAL is still selected here, but the pinned rate wins and g_frame_period_ms is used instead of
  // 20 ms.
  g_mod_native_vblank_rate = 1;  // a mod pins the native rate
  EXPECT_DOUBLE_EQ(host_frame_pacing_period_ms(), 1000.0 / 59.94);
  g_mod_native_vblank_rate = 0;
  gpu_write_gp1(0x08000000);
}

TEST_F(PacerTest, FirstWaitStartsDeadlineOnePeriodAhead) {
  // A deadline of 0 marks a pacer that has not started, so the first wait only sets the deadline
  // and returns.
  FramePacer p{0};
  frame_pacer_wait(&p, 20.0);
  EXPECT_EQ(g_sleeps, 0u);
  const uint64_t first = p.deadline;
  frame_pacer_wait(&p, 20.0);  // early: sleeps, spins to the deadline
  EXPECT_GT(g_sleeps, 0u);
  EXPECT_GE(g_now, first);
  // The next deadline is counted from the previous one and not from the current time, so small
  // overshoots do not add up.
  EXPECT_EQ(p.deadline, first + 20000);
}

TEST_F(PacerTest, ElevenBehindCatchesUpTwelveBehindResets) {
  const uint64_t c = 20000;  // 20 ms in ticks
  FramePacer p{0};
  frame_pacer_wait(&p, 20.0);
  const uint64_t d0 = p.deadline;
  // 11 periods late: the next 11 calls do not wait.
  g_now = d0 + 10 * c + c / 2;
  for (int i = 0; i < 11; ++i) {
    const uint64_t before = g_sleeps;
    const uint64_t t = g_now;
    frame_pacer_wait(&p, 20.0);
    EXPECT_EQ(g_sleeps, before) << i;
    // Each clock read costs one tick, so staying under 10 ticks rules out spinning as well as
    // sleeping.
    EXPECT_LT(g_now - t, 10u) << i;
  }
  // Late calls still move the deadline by one period each, so no frame is dropped from the
  // schedule.
  EXPECT_EQ(p.deadline, d0 + 11 * c);
  // 12 periods or more behind: reset to one period from now, then the next call waits.
  g_now = p.deadline + 12 * c;
  const uint64_t reset_at = g_now;
  frame_pacer_wait(&p, 20.0);
  EXPECT_EQ(p.deadline, reset_at + c + 0);
  const uint64_t before = g_sleeps;
  frame_pacer_wait(&p, 20.0);
  EXPECT_GT(g_sleeps, before);
  EXPECT_GE(g_now, reset_at + c);
}

TEST(PacerSleep, SleepsOneMillisecondShort) {
  // The arguments are now, deadline, ticks per second and period. 20000 ticks are 20 ms, less one
  // gives 19; the remainder is left to the spin.
  EXPECT_EQ(frame_pacing_sleep_ms(0, 20000, 1000000, 20000), 19u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 1500, 1000000, 20000), 0u);
  EXPECT_EQ(frame_pacing_sleep_ms(5, 5, 1000000, 20000), 0u);
  // A frequency of zero gives no sleep instead of a division by zero.
  EXPECT_EQ(frame_pacing_sleep_ms(0, 20000, 0, 20000), 0u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 90000, 1000000, 20000), 19u);  // capped at one period
}

TEST(PacerCadence, VsyncOwnsCadenceOnlyOnAMatchingPanel) {
  gpu_init();
  setenv("PSX_TRUST_DRIVER_VSYNC", "1", 1);
  // The cadence decision keeps cached state, so the cache is reset after the variable is set and
  // again after it is removed.
  present_cadence_reset_cache();
  g_video_vsync = 1;
  g_frame_period_ms = 1000.0 / 59.94;
  struct Case {
    double hz;
    bool pal;
    int owns;
  } cases[] = {{60.0, false, 1}, {75.0, false, 0}, {60.0, true, 0}, {50.0, true, 1}, {50.5, true, 1}, {0.0, false, 0}};
  for (const Case &c : cases) {
    g_host_refresh_hz = c.hz;
    gpu_write_gp1(c.pal ? 0x08000008 : 0x08000000);
    EXPECT_EQ(present_vsync_owns_cadence(), c.owns) << c.hz << (c.pal ? " PAL" : " NTSC");
  }
  gpu_write_gp1(0x08000000);
  g_host_refresh_hz = 0.0;
  unsetenv("PSX_TRUST_DRIVER_VSYNC");
  present_cadence_reset_cache();
}

TEST(PacerSchedule, InterpolationBeginAcceptsOnlyFasterPresents) {
  FrameInterpolationSchedule s;
  frame_interpolation_schedule_reset(&s);
  FrameInterpolationBegin b = frame_interpolation_schedule_begin(&s, 1000, 1440000, 60.0, 144.0);
  EXPECT_EQ(b.ok, 1);
  // The clock runs at 1440000 ticks per second, so 144 presents per second are 10000 ticks apart.
  EXPECT_DOUBLE_EQ(b.present_period, 10000.0);
  b = frame_interpolation_schedule_begin(&s, 1000, 1440000, 120.0, 60.0);
  EXPECT_EQ(b.ok, 0);
  // Presenting at 60 a source of 120 leaves nothing to interpolate; the refusal also clears the
  // window the accepted call had opened.
  EXPECT_EQ(s.window_end, 0.0);
}
