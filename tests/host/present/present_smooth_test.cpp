// 60 FPS smoothing of CPU-composed frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frame/pacer.h"
#include "host/present/present_smooth.h"

namespace {

std::vector<uint32_t> solid(int n, uint32_t c) { return std::vector<uint32_t>(size_t(n), c); }

struct SmoothOn {
  SmoothOn() {
    psx_smooth_60fps_set(1);
    smooth_60_present(nullptr, 0, 0, 0);
  }
  ~SmoothOn() {
    smooth_60_present(nullptr, 0, 0, 0);
    psx_smooth_60fps_set(0);
  }
};

}  // namespace

TEST(PresentSmooth60, RepeatThenChangeIsAveragedAndACutIsNot) {
  SmoothOn on;
  const int w = 8, h = 4, n = w * h;
  auto a = solid(n, 0xFF102030u);
  auto f = a;
  smooth_60_present(f.data(), w, h, 1);
  EXPECT_EQ(f, a);  // first frame fills the history
  smooth_60_present(f.data(), w, h, 1);
  EXPECT_EQ(f, a);  // the repeat is shown unchanged
  EXPECT_EQ(g_smooth_60_state.repeat_seen, 1);

  auto b = solid(n, 0xFF305070u);
  f = b;
  const int announced_before = g_smooth_60_state.announced;
  ::testing::internal::CaptureStdout();
  smooth_60_present(f.data(), w, h, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(f, solid(n, 0xFF203850u));
  EXPECT_EQ(g_smooth_60_state.prev, b);  // the history keeps the unblended frame
  EXPECT_EQ(out, announced_before ? "" : "vantrel: 60 FPS smoothing active (guest timing preserved)\n");

  // Repeat a dark frame, then cut to a very different picture: shown as it is.
  auto c = solid(n, 0xFFF0F0F0u);
  auto cut = solid(n, 0xFF000000u);
  f = cut;
  smooth_60_present(f.data(), w, h, 1);  // change without repeat: history refreshed
  f = cut;
  smooth_60_present(f.data(), w, h, 1);  // repeat
  ASSERT_EQ(g_smooth_60_state.repeat_seen, 1);
  f = c;
  smooth_60_present(f.data(), w, h, 1);
  EXPECT_EQ(f, c);
  EXPECT_EQ(g_smooth_60_state.repeat_seen, 0);
  EXPECT_EQ(g_smooth_60_state.prev, c);
}

TEST(PresentSmooth60, ChangeWithoutRepeatIsNotBlended) {
  SmoothOn on;
  const int w = 4, h = 4;
  auto a = solid(16, 0xFF000000u), b = solid(16, 0xFF101010u), c = solid(16, 0xFF202020u);
  smooth_60_present(a.data(), 4, 4, 1);
  auto f = b;
  smooth_60_present(f.data(), w, h, 1);
  EXPECT_EQ(f, b);
  f = c;
  smooth_60_present(f.data(), w, h, 1);
  EXPECT_EQ(f, c);
  EXPECT_EQ(g_smooth_60_state.prev, c);
}

TEST(PresentSmooth60, NewSizeRestartsHistory) {
  SmoothOn on;
  auto a = solid(16, 0xFF000000u);
  smooth_60_present(a.data(), 4, 4, 1);
  smooth_60_present(a.data(), 4, 4, 1);  // repeat
  auto b = solid(32, 0xFF808080u);
  auto f = b;
  smooth_60_present(f.data(), 8, 4, 1);
  EXPECT_EQ(f, b);
  EXPECT_EQ(g_smooth_60_state.width, 8);
  EXPECT_EQ(g_smooth_60_state.repeat_seen, 0);
}

// Each way of not smoothing drops the history, so a later smoothed frame starts afresh.
TEST(PresentSmooth60, NotSmoothedDropsHistory) {
  auto a = solid(16, 0xFF000000u);
  const struct {
    const char *name;
    int switch_on, enabled, null_pixels, width;
  } cases[] = {
      {"disabled frame", 1, 0, 0, 4},
      {"no pixels", 1, 1, 1, 4},
      {"switch off", 0, 1, 0, 4},
      {"empty frame", 1, 1, 0, 0},
  };
  for (const auto &c : cases) {
    SmoothOn on;
    smooth_60_present(a.data(), 4, 4, 1);
    ASSERT_EQ(g_smooth_60_state.valid, 1) << c.name;
    psx_smooth_60fps_set(c.switch_on);
    smooth_60_present(c.null_pixels ? nullptr : a.data(), c.width, 4, c.enabled);
    EXPECT_EQ(g_smooth_60_state.valid, 0) << c.name;
    EXPECT_TRUE(g_smooth_60_state.prev.empty()) << c.name;
    EXPECT_EQ(g_smooth_60_state.width, 0) << c.name;
    EXPECT_EQ(g_smooth_60_state.hash, 0u) << c.name;
  }
}

// A large frame is hashed from samples, but an unsampled change still counts as a change.
TEST(PresentSmooth60, LargeFrameChangeBetweenSamplesIsNotARepeat) {
  SmoothOn on;
  const int w = 320, h = 240, n = w * h;
  auto a = solid(n, 0xFF404040u);
  smooth_60_present(a.data(), w, h, 1);
  auto b = a;
  b[1] = 0xFF000000u;  // between two samples: the hash is unchanged
  auto f = b;
  smooth_60_present(f.data(), w, h, 1);
  EXPECT_EQ(g_smooth_60_state.repeat_seen, 0);
  EXPECT_EQ(f, b);
  EXPECT_EQ(g_smooth_60_state.prev, b);
}
