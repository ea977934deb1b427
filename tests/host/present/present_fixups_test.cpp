// Fix-ups of CPU-composed frames and the disabled-display blank rule.
#include <gtest/gtest.h>

#include <vector>

#include "host/present/present.h"

namespace {
constexpr uint32_t BLACK = 0xFF000000u;

std::vector<uint32_t> numbered(int w, int h) {
  std::vector<uint32_t> v(size_t(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 0xFF000000u | uint32_t(i + 1);
  return v;
}
}  // namespace

TEST(PresentShiftRows, MovesRowsAndBlackensTheRest) {
  const int w = 3, h = 5;
  const struct {
    int shift;
    int first_black, black_rows;  // the black band
  } cases[] = {{3, 0, 3}, {-2, 3, 2}, {5, 0, 5}, {9, 0, 5}, {-5, 0, 5}, {-7, 0, 5}};
  for (const auto &c : cases) {
    const auto src = numbered(w, h);
    auto px = src;
    psx_display_shift_rows_argb(px.data(), w, h, c.shift);
    for (int y = 0; y < h; ++y) {
      const bool black = y >= c.first_black && y < c.first_black + c.black_rows;
      for (int x = 0; x < w; ++x) {
        const uint32_t got = px[size_t(y) * w + x];
        if (black) {
          EXPECT_EQ(got, BLACK) << "shift " << c.shift << " y " << y;
        } else {
          EXPECT_EQ(got, src[size_t(y - c.shift) * w + x]) << "shift " << c.shift << " y " << y;
        }
      }
    }
  }
  auto px = numbered(w, h);
  const auto keep = px;
  psx_display_shift_rows_argb(px.data(), w, h, 0);
  psx_display_shift_rows_argb(px.data(), 0, h, 2);
  psx_display_shift_rows_argb(nullptr, w, h, 2);
  EXPECT_EQ(px, keep);
}

TEST(PresentDepth24, TrailingMarginIsBlack) {
  present_depth24_track(0, 0, 0);
  const int w = 16, h = 3;
  auto px = numbered(w, h);
  const auto src = px;
  depth24_fix_trailing_margin(px.data(), w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      EXPECT_EQ(px[i], x >= w - 8 ? BLACK : src[i]) << x << "," << y;
    }
  // Too narrow to have a margin.
  auto narrow = numbered(7, 2);
  const auto narrow_src = narrow;
  depth24_fix_trailing_margin(narrow.data(), 7, 2, 0);
  EXPECT_EQ(narrow, narrow_src);
}

// A movie that starts again after the decoder was quiet blanks its first two frames; a movie
// that keeps decoding does not.
TEST(PresentDepth24, CutOverBlanksTwoFrames) {
  present_depth24_track(0, 0, 0);
  present_depth24_track(1, 0, 0);  // 24-bit, decoder idle
  EXPECT_EQ(present_depth24_cutover_pending(), 0);
  present_depth24_track(1, 1, 1);  // decoding starts
  EXPECT_EQ(present_depth24_cutover_pending(), 2);
  const int w = 16, h = 2;
  for (int frame = 0; frame < 3; ++frame) {
    auto px = numbered(w, h);
    depth24_fix_trailing_margin(px.data(), w, h, 0);
    EXPECT_EQ(px[0] == BLACK, frame < 2) << "frame " << frame;
    present_depth24_track(1, 1, 1);  // still decoding: no new cut-over
  }
  EXPECT_EQ(present_depth24_cutover_pending(), 0);

  // A short pause (within 30 frames) does not count as a new movie.
  present_depth24_track(1, 0, 1);
  present_depth24_track(1, 1, 1);
  EXPECT_EQ(present_depth24_cutover_pending(), 0);
  // A long pause does.
  present_depth24_track(1, 0, 0);
  present_depth24_track(1, 1, 1);
  EXPECT_EQ(present_depth24_cutover_pending(), 2);
  // Leaving 24-bit mode drops the pending blank.
  present_depth24_track(0, 0, 0);
  EXPECT_EQ(present_depth24_cutover_pending(), 0);
}

TEST(PresentFrameBlend, AveragesWithThePreviousFrameOfTheSameSize) {
  std::vector<uint32_t> a(4, 0x00204060u), b(4, 0xFF6080A0u);
  present_frame_blend(a.data(), 4);  // history filled (size differs from before)
  EXPECT_EQ(a[0], 0x00204060u);
  auto f = b;
  present_frame_blend(f.data(), 4);
  EXPECT_EQ(f[0], 0xFF406080u);
  auto g = b;
  present_frame_blend(g.data(), 4);  // the history took b unblended
  EXPECT_EQ(g[0], 0xFF6080A0u);
  std::vector<uint32_t> c(6, 0xFFFFFFFFu);
  present_frame_blend(c.data(), 6);  // another size refills
  EXPECT_EQ(c[0], 0xFFFFFFFFu);
  // Beyond the history's capacity nothing happens.
  std::vector<uint32_t> big(size_t(PRESENT_BLEND_MAX_PIXELS) + 1, 0xFF123456u);
  present_frame_blend(big.data(), int(big.size()));
  present_frame_blend(big.data(), int(big.size()));
  EXPECT_EQ(big[0], 0xFF123456u);
}

TEST(PresentDisabledBlank, OncePerPeriodAndOnceAfterLoad) {
  present_display_enabled();
  EXPECT_EQ(present_disabled_blank_due(), 1);
  EXPECT_EQ(present_disabled_blank_due(), 0);
  EXPECT_EQ(present_disabled_blank_due(), 0);
  g_force_present_after_load = 1;
  EXPECT_EQ(present_disabled_blank_due(), 1);
  EXPECT_EQ(g_force_present_after_load, 0);
  EXPECT_EQ(present_disabled_blank_due(), 0);
  present_display_enabled();
  EXPECT_EQ(present_disabled_blank_due(), 1);
}

TEST(PresentPillarbox, Rectangles) {
  const struct {
    int pillarbox, logical_w, t, display_h;
    SDL_Rect want;
  } cases[] = {
      {0, 640, 1, 224, {0, 0, 640, 480}},
      {1, 853, 1, 240, {106, 0, 640, 480}},
      {1, 853, 1, 224, {106, 16, 640, 448}},
      {1, 1706, 2, 480, {213, 0, 1280, 960}},
      {1, 640, 1, 0, {0, 239, 640, 1}},
  };
  for (const auto &c : cases) {
    const SDL_Rect r = present_pillar_rect(c.pillarbox, c.logical_w, c.t, c.display_h);
    EXPECT_EQ(r.x, c.want.x) << c.logical_w << " " << c.display_h;
    EXPECT_EQ(r.y, c.want.y) << c.logical_w << " " << c.display_h;
    EXPECT_EQ(r.w, c.want.w) << c.logical_w << " " << c.display_h;
    EXPECT_EQ(r.h, c.want.h) << c.logical_w << " " << c.display_h;
  }
}

#include "gpu/gpu.h"
#include "host/frame/host_globals.h"
#include "host/frame/savestate_hooks.h"

// Without a window nothing is drawn, but every decision is recorded: blank while the display
// is off, plain 4:3 at the display width once it is on while widescreen is not engaged, and the
// canonical picture at the same width once it is engaged with nothing to widen (a 4:3 aspect).
TEST(PresentRing, RecordsDisabledAndNative43Decisions) {
  SDL_Window *const window = sdl_window;  // an earlier window test may have left one open
  sdl_window = nullptr;
  gpu_init();
  gpu_write_gp1(0x03000001u);  // display off
  const uint64_t before = present_ring_total();
  EXPECT_EQ(host_present_frame(), 1);
  PresentRingEntry e{};
  ASSERT_EQ(present_ring_get(before, &e), 1);
  EXPECT_EQ(e.mode, PRESENT_MODE_BLANK);
  EXPECT_EQ(e.presented_width, 0);
  EXPECT_EQ(e.fallback, 0);

  gpu_write_gp1(0x03000000u);  // display on
  gpu_display_info d{};
  gpu_get_display_info(&d);
  ASSERT_GT(d.width, 0);
  const uint8_t engaged = g_ws_engaged;
  g_ws_engaged = 0;
  host_present_frame();
  ASSERT_EQ(present_ring_get(before + 1, &e), 1);
  EXPECT_EQ(e.mode, PRESENT_MODE_NATIVE43);
  EXPECT_EQ(e.source_width, d.width);
  EXPECT_EQ(e.source_height, d.height);
  EXPECT_EQ(e.presented_width, d.width);
  g_ws_engaged = 1;
  host_present_frame();
  ASSERT_EQ(present_ring_get(before + 2, &e), 1);
  EXPECT_EQ(e.mode, PRESENT_MODE_CANONICAL);
  EXPECT_EQ(e.presented_width, d.width);
  EXPECT_EQ(present_ring_get(before + 3, &e), 0);
  g_ws_engaged = engaged;
  sdl_window = window;
}
