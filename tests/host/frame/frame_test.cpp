// The host frame in a real window under Xvfb: set-up report, software present, screenshot
// hand-off, and a headless frame that never presents.
#include <gtest/gtest.h>
#include <zlib.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "host/input/hotkeys.h"
#include "host/present/osd.h"
#include "host/present/present.h"
#include "host/present/screenshot.h"
#include "host/present/window_setup.h"
#include "host/host_test_support.h"
#include "png_check.h"
#include "host/xvfb_support.h"

TEST(FrameWindow, OpensPresentsAndServesAScreenshot) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");
  gpu_init();
  gpu_write_gp1(0x03000000);  // display on
  gpu_display_info d{};
  gpu_get_display_info(&d);
  ASSERT_GT(d.width, 0);
  ASSERT_GT(d.height, 0);
  // Left half red, right half blue (15-bit BGR).
  u16 *vram = gpu_get_vram();
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x)
      vram[(d.display_y + y) * 1024 + d.display_x + x] = x < d.width / 2 ? 0x001F : 0x7C00;

  g_headless = 0;
  g_video_vsync = 0;
  ::testing::internal::CaptureStdout();
  const int rc = host_window_setup("test", exe.c_str(), -1, -1, "keyboard", 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << SDL_GetError();
  size_t count = 0;
  for (size_t p = out.find("vantrel: present cadence: "); p != std::string::npos;
       p = out.find("vantrel: present cadence: ", p + 1))
    ++count;
  EXPECT_EQ(count, 1u) << out;
  EXPECT_FALSE(host_test_read(dir + "/input.ini").empty());
  EXPECT_FALSE(host_test_read(dir + "/keybinds.ini").empty());
  host_keymap_load(nullptr);

  g_frame_period_ms = 0.0;  // no pacing in the test
  const std::string shot = dir + "/shot.png";
  ASSERT_EQ(present_shot_request(shot.c_str()), 1);
  const unsigned seq = present_shot_seq();
  const uint64_t frames = s_frame_count;
  const uint64_t presents = present_ring_total();
  sdl_vblank_present();
  EXPECT_EQ(s_frame_count, frames + 1);
  EXPECT_EQ(present_ring_total(), presents + 1);
  ASSERT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1u);

  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_rgb_png(host_test_read(shot), &w, &h, &rgb));
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  // The picture fills the window's 4:3 logical area; sample well inside each half, below the
  // on-screen display's corner.
  auto px = [&](int x, int y) { return rgb.data() + (size_t(y) * w + x) * 3; };
  // Each sample matches the GPU's own reading of the displayed VRAM pixel it shows.
  const struct {
    int sx, sy;
  } samples[] = {{w / 4, h * 3 / 4}, {w * 3 / 4, h * 3 / 4}, {w / 2 - 8, h / 2}, {w / 2 + 8, h - 4}};
  for (const auto &s : samples) {
    const uint32_t want = gpu_display_pixel_argb(&d, u32(s.sx * d.width / w), u32(s.sy * d.height / h));
    const uint8_t *got = px(s.sx, s.sy);
    EXPECT_EQ(got[0], uint8_t(want >> 16)) << s.sx << "," << s.sy;
    EXPECT_EQ(got[1], uint8_t(want >> 8)) << s.sx << "," << s.sy;
    EXPECT_EQ(got[2], uint8_t(want)) << s.sx << "," << s.sy;
  }
  EXPECT_NE(px(w / 4, h * 3 / 4)[0], 0);  // red on the left
  EXPECT_NE(px(w * 3 / 4, h * 3 / 4)[2], 0);  // blue on the right

  // A volume key event reaches the hotkeys.
  host_volume_set(50);
  host_frame_key_down(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, 0);
  EXPECT_EQ(host_volume_get(), 55);
  host_frame_key_down(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, 1);
  EXPECT_EQ(host_volume_get(), 50);
  host_volume_set(100);

  // A headless frame never presents.
  g_headless = 1;
  const uint64_t before = present_ring_total();
  const HostFrameResult r = sdl_vblank_present_body();
  EXPECT_EQ(r.skip_wrapper_pacing, 1);
  EXPECT_EQ(r.admit_tick, -1);
  EXPECT_EQ(present_ring_total(), before);
  g_headless = 0;
  g_frame_period_ms = 1000.0 / 59.94;
  host_frame_shutdown();
  host_present_shutdown();
}
