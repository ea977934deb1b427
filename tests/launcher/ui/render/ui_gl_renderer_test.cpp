// The renderer in a real window under Xvfb: where the window shows a rectangle of its back
// buffer without a swap, a frame that changed a little is drawn by damage, and that picture is
// the picture of the same frame drawn whole.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"

namespace {

struct Pictures {
  std::vector<unsigned char> still, damaged, whole;
  int frame = 0;
  int width = 0, height = 0;
};
Pictures g_pics;

std::vector<unsigned char> read_back(const LauncherPlatformWindow *w) {
  std::vector<unsigned char> px(size_t(w->pixel_width) * size_t(w->pixel_height) * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w->pixel_width, w->pixel_height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  return px;
}

// Frame 6 is kept still; the pointer then moves over the Settings button, frame 8 draws the hover
// by damage and frame 9 draws the same frame whole.
void after_frame(LauncherPlatformWindow *w, LauncherModel *) {
  ++g_pics.frame;
  g_pics.width = w->pixel_width;
  g_pics.height = w->pixel_height;
  SDL_Event tick{};
  tick.type = SDL_USEREVENT;
  if (g_pics.frame == 6) {
    g_pics.still = read_back(w);
    SDL_WarpMouseInWindow(w->window, w->width - 60, 40);
  } else if (g_pics.frame == 8) {
    g_pics.damaged = read_back(w);
    ui_backend_invalidate();
  } else if (g_pics.frame == 9) {
    g_pics.whole = read_back(w);
  }
  SDL_PushEvent(&tick);
}

TEST(LauncherRenderer, AFrameDrawnByDamageIsTheFrameDrawnWhole) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  LauncherPlatformWindow w{};
  if (!launcher_platform_open(&w, "renderer test", 640, 480)) GTEST_SKIP() << "no OpenGL 3.3 window";
  if (!launcher_platform_can_present_rect(&w)) {
    launcher_platform_close(&w);
    GTEST_SKIP() << "this GL cannot show part of its back buffer";
  }
  std::unique_ptr<LauncherModel> m(new LauncherModel);
  OrlixLauncherCSettings s{};
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  const LauncherTheme theme = launcher_theme_for_id("psx");
  g_pics = Pictures{};
  launcher_after_frame_hook = after_frame;
  setenv("LNG_SMOKE_FRAMES", "9", 1);
  launcher_backend_run(&w, m.get(), &theme);
  unsetenv("LNG_SMOKE_FRAMES");
  launcher_after_frame_hook = nullptr;
  launcher_platform_close(&w);
  ASSERT_EQ(g_pics.frame, 9);
  ASSERT_EQ(g_pics.damaged.size(), g_pics.whole.size());
  ASSERT_EQ(g_pics.still.size(), g_pics.whole.size());

  // The hover changed pixels; a software rasteriser may round a channel by one or two
  // differently when it fills a part of the window rather than all of it.
  size_t hovered = 0, off = 0;
  int worst = 0;
  for (size_t i = 0; i < g_pics.whole.size(); ++i) {
    if (g_pics.still[i] != g_pics.whole[i]) ++hovered;
    const int d = std::abs(int(g_pics.damaged[i]) - int(g_pics.whole[i]));
    if (d > 2) ++off;
    worst = std::max(worst, d);
  }
  EXPECT_GT(hovered, 100u) << "the pointer over the button changes it";
  EXPECT_EQ(off, 0u) << "largest difference " << worst;
}

}  // namespace
