// The settings and mod choices that the OpenGL presenter takes when the window set-up makes its
// context: the movie filter (also re-applied to every CPU-composed frame) and the bezel artwork
// that a mod picked.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "debug/png_write.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_globals.h"
#include "host/frame/mod_setters.h"
#include "host/host_test_support.h"
#include "host/present/present.h"
#include "host/present/window_setup.h"
#include "host/startup/startup_settings.h"
#include "host/xvfb_support.h"
#include "render/gl/gl_renderer.h"

namespace {

// Opens the window as the start-up does with the OpenGL renderer chosen; the printed lines in *out.
bool open_gl_window(std::string *out) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");
  gr_set_backend(1);
  gr_set_scale(1);
  g_video_scale = 1;
  g_headless = 0;
  g_video_vsync = 0;
  g_fullscreen = 0;
  g_video_win_w = 640;
  g_video_win_w_explicit = 1;
  ::testing::internal::CaptureStdout();
  const int rc = host_window_setup("gl presenter settings", exe.c_str(), -1, -1, "keyboard", 1);
  *out = ::testing::internal::GetCapturedStdout();
  return rc == 0 && g_gl_active;
}

void close_window() {
  host_frame_shutdown();
  host_present_shutdown();
  if (sdl_window) SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  gr_set_backend(0);
  g_video_win_w = 0;
  g_video_win_w_explicit = 0;
}

}  // namespace

TEST(GlPresenterSettingsWindow, MovieFilterReachesThePresenterAndEveryCpuComposedFrame) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  const int saved = g_video_fmv_filter;
  gl_renderer_set_fmv_filter(0);
  g_video_fmv_filter = 2;  // "sharp", as settings.toml, game.toml or the launcher chose it
  std::string out;
  if (!open_gl_window(&out)) {
    close_window();
    g_video_fmv_filter = saved;
    GTEST_SKIP() << "no OpenGL context:\n" << out;
  }
  EXPECT_EQ(gl_renderer_fmv_filter(), 2) << out;

  // A 24-bit movie frame is composed on the CPU and shown with the filter in force now.
  gpu_init();
  gpu_write_gp1(0x03000000u);  // display on
  gpu_write_gp1(0x08000010u);  // 256 pixels wide, 24-bit colour
  gpu_display_info d{};
  gpu_get_display_info(&d);
  ASSERT_TRUE(d.depth24 && !d.disabled && d.width > 0 && d.height > 0);
  g_video_fmv_filter = 3;
  EXPECT_EQ(host_present_frame(), 1);
  EXPECT_EQ(gl_renderer_fmv_filter(), 3);
  close_window();
  gpu_init();
  gl_renderer_set_fmv_filter(0);
  g_video_fmv_filter = saved;
}

TEST(GlPresenterSettingsWindow, BezelArtworkAModPickedIsLoadedWithTheContext) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  const std::string dir = host_test_tmpdir();
  const std::string png = dir + "/frame.png";
  std::vector<u8> rgb(6 * 4 * 3, 0);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 0xC0;  // a red frame
  ASSERT_EQ(png_write_rgb_file(png.c_str(), rgb.data(), 6, 4), 1);
  host_test_write(dir + "/not-a-picture.png", "png");
  struct Case {
    const char *name;
    std::string artwork;
    int loaded;
    std::string line;
  };
  const Case cases[] = {
      {"a picture", png, 1, "vantrel: bezel artwork 6x4 from " + png + "\n"},
      {"a file that is no picture", dir + "/not-a-picture.png", 0,
       "vantrel: bezel artwork not loaded: " + dir + "/not-a-picture.png\n"},
      {"a missing file", dir + "/absent.png", 0, "vantrel: bezel artwork not loaded: " + dir + "/absent.png\n"},
      {"no mod on", "", 0, ""},
  };
  const std::string saved = g_mod_bezel_artwork;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_mod_bezel_artwork = c.artwork;
    std::string out;
    if (!open_gl_window(&out)) {
      close_window();
      g_mod_bezel_artwork = saved;
      GTEST_SKIP() << "no OpenGL context:\n" << out;
    }
    EXPECT_EQ(gl_renderer_has_bezel(), c.loaded) << out;
    if (c.line.empty())
      EXPECT_EQ(out.find("bezel"), std::string::npos) << out;
    else
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    close_window();
  }
  g_mod_bezel_artwork = saved;
}
