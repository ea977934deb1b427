// Presentation through the OpenGL context, and temporal frame blending's settings.
#include <unistd.h>

#include "../png_check.h"
#include "gl_test_support.h"
#include "debug/png_write.h"
#include "host/present/screenshot.h"

namespace {

// Each row gives a window size, a picture ratio and the centred rectangle expected for it. A
// window wider than the ratio keeps its height: 1080 * 4 / 3 is 1440, which leaves (1920 - 1440) /
// 2 = 240 at the left. A narrower one keeps its width: 1280 * 3 / 4 is 960, which leaves 32 above.
TEST(GlPresent, LetterboxRules) {
  const struct {
    int w, h, num, den, force43;
    GlRect want;
  } cases[] = {
      {1920, 1080, 4, 3, 0, {240, 0, 1440, 1080}},
      {1920, 1200, 4, 3, 1, {160, 0, 1600, 1200}},
      {1280, 1024, 4, 3, 0, {0, 32, 1280, 960}},
      {1920, 1080, 16, 9, 0, {0, 0, 1920, 1080}},
      {1000, 1000, 4, 3, 1, {0, 125, 1000, 750}},
  };
  for (const auto &c : cases) {
    const GlRect r = gl_letterbox(c.w, c.h, c.num, c.den, c.force43);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{c.want.x, c.want.y, c.want.w, c.want.h}))
        << c.w << "x" << c.h << " " << c.num << ":" << c.den << " forced " << c.force43;
  }
  // A ratio with a zero term must not take effect: the getter still answers 4:3, checked in one
  // number as 4 * 10 + 3.
  gl_renderer_set_display_aspect(0, 9);
  int n = 0, d = 0;
  gl_renderer_display_aspect(&n, &d);
  EXPECT_EQ(n * 10 + d, 43);
  gl_renderer_set_fmv_filter(2);
  // 4 is not accepted, so the 2 set just before stays. The setting outlives the test, hence the 0
  // at the end.
  gl_renderer_set_fmv_filter(4);
  EXPECT_EQ(gl_renderer_fmv_filter(), 2);
  gl_renderer_set_fmv_filter(0);
}

TEST(GlPresent, UnchangedSecondPresentIsSkippedUntilSomethingIsDrawnUnderIt) {
  GL_TEST_NEED_CONTEXT(2);
  gl_renderer_set_host_hooks(GlHostHooks{});
  gltest::reset_both(std::vector<u16>(1024 * 512, 0x03E0));
  gl_renderer_invalidate_present();
  gl_renderer_present_probe_reset();  // presents of earlier tests on the same context count too
  uint64_t skips = 0, swaps = 0;
  int forced = -1;
  // The first eight presents after an invalidate all reach the swap, although the picture is the
  // same each time. Only the ninth and tenth, below, may be skipped.
  for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, &forced);
  EXPECT_EQ(skips, 0u);
  EXPECT_EQ(swaps, 8u);
  EXPECT_EQ(forced, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  // Taking the counts also restarts them: swaps reads 0 here although eight were counted before.
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  EXPECT_EQ(skips, 2u);
  EXPECT_EQ(swaps, 0u);
  gl_backend_table()->draw_flat_rect(400, 300, 4, 4, 0x7FFF);  // outside the display area
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  // This rectangle lies inside the 320 x 240 area shown, so the next present must swap. The one at
  // (400, 300) touched nothing on show and its present is the single skip.
  gl_backend_table()->draw_flat_rect(100, 100, 4, 4, 0x7FFF);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
  EXPECT_EQ(skips, 1u);
  EXPECT_EQ(swaps, 1u);
  GlPresentEvent e{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
  // A present from VRAM is logged as path 0; one from a wide surface is logged as path 1.
  EXPECT_EQ(e.path, 0);
  EXPECT_EQ(e.src_w, 320);
  EXPECT_EQ(e.dst_w, 640);  // the 640 x 480 window is 4:3 already
  EXPECT_EQ(gl_renderer_present_hold_last(), 1);
}

// The host's overlays as the presents receive them.
uint32_t s_osd[16 * 8];
// Holds the path while a screenshot is wanted. The shot_take hook empties it, so one request gives
// one file however many presents follow. It sits at file scope because the hooks capture nothing.
std::string s_shot_path;
// -1 means shot_done has not been called, which keeps that case apart from a reported failure (0).
int s_shot_ok = -1;

TEST(GlPresent, ScreenshotHoldsThePictureAndTheOverlays) {
  GL_TEST_NEED_CONTEXT(2);
  for (uint32_t &p : s_osd) p = 0xFFFF0000u;  // opaque red
  s_shot_path = std::string(PSX_TEST_BINARY_DIR) + "/gl_present_shot_" + std::to_string(getpid()) + ".png";
  s_shot_ok = -1;
  GlHostHooks hooks{};
  hooks.osd_image = [](const uint32_t **px, int *w, int *h) {
    *px = s_osd;
    *w = 16;
    *h = 8;
    return 1;
  };
  hooks.shot_take = [](char *path, int cap) {
    if (s_shot_path.empty()) return 0;
    std::snprintf(path, size_t(cap), "%s", s_shot_path.c_str());
    s_shot_path.clear();
    return 1;
  };
  hooks.shot_done = [](int ok) { s_shot_ok = ok; };
  hooks.write_png_rgb_file = [](const char *path, const uint8_t *rgb, int w, int h) {
    return png_write_rgb_file(path, rgb, static_cast<u32>(w), static_cast<u32>(h));
  };
  gl_renderer_set_host_hooks(hooks);
  // Copied before the present, because shot_take clears s_shot_path while the present runs.
  const std::string path = s_shot_path;
  std::vector<u16> vram(1024 * 512, 0x03E0);  // green
  gltest::reset_both(vram);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  // The hooks come off before the first ASSERT, which would leave the test early and keep them
  // installed for later tests.
  gl_renderer_set_host_hooks(GlHostHooks{});
  ASSERT_EQ(s_shot_ok, 1);
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  // Removed before the picture is checked, so that a failed check leaves no file behind.
  std::remove(path.c_str());
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_rgb_png(bytes, &w, &h, &rgb));
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  auto px = [&](int x, int y) { return std::vector<int>{rgb[size_t(y * w + x) * 3], rgb[size_t(y * w + x) * 3 + 1], rgb[size_t(y * w + x) * 3 + 2]}; };
  EXPECT_EQ(px(10, 10), (std::vector<int>{255, 0, 0}));  // the notice, 8 pixels in from the top-left
  // Clear of the notice, the VRAM colour shows: green 31 of 31 becomes 31 << 3 = 248, not 255.
  EXPECT_EQ(px(300, 300), (std::vector<int>{0, 248, 0}));
}

// A held frame is shown as the window looked when its frame was presented, whatever is drawn
// into VRAM afterwards: letterboxed or not, with and without a bezel under the picture, nearest
// and linear, at scales 1 and 2, also when the bezel is changed in between.
TEST(GlPresent, HeldFrameShowsTheWindowOfTheLastPresent) {
  const struct {
    int scale, aspect_num, aspect_den, smooth, bezel, new_bezel;
    int x, y, w, h;
  } cases[] = {
      {1, 4, 3, 0, 0, 0, 0, 0, 320, 240},     {1, 16, 9, 1, 0, 0, 8, 16, 320, 240},
      {1, 16, 9, 0, 1, 0, 700, 300, 368, 240}, {2, 16, 9, 1, 1, 1, 0, 256, 256, 224},
      {2, 4, 3, 1, 0, 0, 1, 3, 512, 480},
  };
  std::vector<u16> vram(1024 * 512);
  // A multiplicative scramble gives neighbouring words unrelated colours, so a shift or a wrong
  // filter shows up. Word 1 is 2654435761 >> 17 = 20251; word 2 gives 40503, which the mask,
  // keeping bit 15 clear, brings to 7735.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = u16((i * 2654435761u) >> 17) & 0x7FFF;
  // Two 4 x 4 images of four bytes a pixel with different contents, so a held frame drawn with the
  // wrong bezel cannot compare equal.
  std::vector<uint8_t> bezel(4 * 4 * 4), bezel2(4 * 4 * 4);
  for (size_t i = 0; i < bezel.size(); ++i) {
    bezel[i] = uint8_t(i * 37);
    bezel2[i] = uint8_t(255 - i * 11);
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " aspect " << c.aspect_num << ":" << c.aspect_den
                                    << " smooth " << c.smooth << " bezel " << c.bezel << " at " << c.x << "," << c.y);
    GL_TEST_NEED_CONTEXT(c.scale);
    gl_renderer_set_host_hooks(gltest::window_grab_hooks());
    gl_renderer_set_display_aspect(c.aspect_num, c.aspect_den);
    ASSERT_EQ(gl_renderer_set_bezel(c.bezel ? bezel.data() : nullptr, 4, 4), 1);
    gltest::reset_both(vram);
    gl_renderer_invalidate_present();
    // Emptied before each present: the size check after it then proves that this present delivered
    // a picture, not that an older one was still there.
    gltest::window_rgb().clear();
    gl_renderer_present_vram(c.x, c.y, c.w, c.h, c.smooth, 0);
    // A copy, since the next grab overwrites window_rgb().
    const std::vector<uint8_t> shown = gltest::window_rgb();
    ASSERT_EQ(shown.size(), size_t(640 * 480 * 3));
    // Draw over the whole of VRAM, change the bezel, then show the held frame.
    gl_backend_table()->fill_rect(0, 0, 1024, 512, 0x001F);
    gl_backend_table()->draw_flat_rect(0, 0, 1024, 512, 0x7C00);
    // The held frame must keep the bezel it was presented with, even though another is set by now.
    if (c.new_bezel) {
      ASSERT_EQ(gl_renderer_set_bezel(bezel2.data(), 4, 4), 1);
    }
    gltest::window_rgb().clear();
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    ASSERT_EQ(gltest::window_rgb().size(), shown.size());
    size_t differ = 0, first = 0;
    // Counts differing bytes and keeps the pixel of the first. Byte 1923 is pixel 641, reported as
    // x 1, y 1.
    for (size_t k = 0; k < shown.size(); ++k)
      if (shown[k] != gltest::window_rgb()[k] && differ++ == 0) first = k / 3;
    EXPECT_EQ(differ, 0u) << "first at x " << first % 640 << " y " << first / 640;
    // Shown again, it is still the same picture.
    gltest::window_rgb().clear();
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_TRUE(gltest::window_rgb() == shown);
  }
  // Bezel, ratio and hooks belong to the renderer, not to this test, so they are put back for the
  // tests that share the context.
  gl_renderer_set_bezel(nullptr, 0, 0);
  gl_renderer_set_display_aspect(4, 3);
  gl_renderer_set_host_hooks(GlHostHooks{});
}

// Returns what the renderer prints when the settings change, which is how the test below tells
// enabled from disabled.
std::string capture_interp(int enabled, double host, double target, double guest) {
  testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(enabled, 0, host, target, guest);
  return testing::internal::GetCapturedStdout();
}

// With no target given, presents run at the host's rate, but not below the guest's: 50 Hz against
// 60 frames gives 60. A guest rate of 0 or 1000.5, a target of 1001, or the switch at 0 each turn
// blending off.
TEST(GlBlend, SettingsEnableOnlyForUsableRates) {
  EXPECT_EQ(capture_interp(1, 144.0, 0.0, 59.94),
            "vantrel: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render "
            "thread (linear blend; no motion vectors)\n");
  double target = 0;
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, &target, nullptr);
  EXPECT_EQ(target, 144.0);
  EXPECT_NE(capture_interp(1, 50.0, 0.0, 60.0).find("enabled: 60.0 presents/s from 60.000"), std::string::npos);
  const std::string off = "vantrel: GL temporal frame blending disabled (host 144.0 Hz)\n";
  EXPECT_EQ(capture_interp(1, 144.0, 0.0, 0.0), off);
  EXPECT_EQ(capture_interp(1, 144.0, 0.0, 1000.5), off);
  EXPECT_EQ(capture_interp(1, 144.0, 1001.0, 60.0), off);
  EXPECT_EQ(capture_interp(0, 144.0, 0.0, 60.0), off);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
}

int s_next_calls = 0;

// The hooks stand in for the scheduler: interp_next grants three presents and refuses the fourth
// call, so one present_vram must produce exactly three swaps.
TEST(GlBlend, BlendedPresentsFollowTheSchedule) {
  GL_TEST_NEED_CONTEXT(1);
  GlHostHooks hooks{};
  hooks.interp_begin = [](uint64_t, uint64_t, double, double) {
    s_next_calls = 0;
    return 1;
  };
  hooks.interp_next = [](uint64_t, uint64_t *when, double *alpha) {
    *when = 0;
    *alpha = 0.5;
    return ++s_next_calls <= 3 ? 1 : 0;
  };
  gl_renderer_set_host_hooks(hooks);
  capture_interp(1, 144.0, 0.0, 59.94);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  uint64_t swaps0 = 0, swaps1 = 0;
  int history = -1;
  // The swap count runs on across tests, so only the difference between two readings is checked.
  gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, &swaps1);
  EXPECT_EQ(history, 1);
  EXPECT_EQ(swaps1 - swaps0, 3u);
  // Suspending drops the kept history and gives up the cadence while blending itself stays
  // enabled.
  gl_renderer_set_interpolation_suspended(1);
  gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
  EXPECT_EQ(history, 0);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  gl_renderer_set_interpolation_suspended(0);
  // Blending is switched off before its scheduling hooks are taken away.
  capture_interp(0, 144.0, 0.0, 59.94);
  gl_renderer_set_host_hooks(GlHostHooks{});
}

}  // namespace
