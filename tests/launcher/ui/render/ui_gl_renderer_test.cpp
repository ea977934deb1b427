// The renderer in a real window under Xvfb: where the window shows a rectangle of its back
// buffer without a swap, a frame that changed a little is drawn by damage, and that picture is
// the picture of the same frame drawn whole, and of the same frame drawn whole and swapped where
// the window cannot show a part of its buffer; and neither drawing small triangles of several kinds
// in one draw call nor leaving out what a modal dialog hides changes a pixel.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/render/ui_gl_renderer.h"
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

struct RunPictures {
  bool ok = false;
  Pictures pics;
};

// Nine frames of the dashboard in a fresh window; `swap` turns off showing a part of the buffer.
RunPictures run_frames(bool swap) {
  RunPictures r;
  if (swap) setenv("LNG_PRESENT_SWAP", "1", 1);
  LauncherPlatformWindow w{};
  if (launcher_platform_open(&w, "renderer test", 640, 480)) {
    r.ok = launcher_platform_can_present_rect(&w) != swap;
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
    if (r.ok) launcher_backend_run(&w, m.get(), &theme);
    unsetenv("LNG_SMOKE_FRAMES");
    launcher_after_frame_hook = nullptr;
    launcher_platform_close(&w);
    r.pics = g_pics;
  }
  unsetenv("LNG_PRESENT_SWAP");
  return r;
}

// Channels further apart than a software rasteriser's rounding (it may round a channel by one or
// two differently when it fills a part of the window rather than all of it).
size_t channels_apart(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
  size_t off = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 2) ++off;
  return off + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

TEST(LauncherRenderer, AFrameDrawnByDamageIsTheFrameDrawnWholeOrSwapped) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const RunPictures kept = run_frames(false);
  if (!kept.ok) GTEST_SKIP() << "this GL cannot show part of its back buffer";
  const Pictures &p = kept.pics;
  ASSERT_EQ(p.frame, 9);
  ASSERT_FALSE(p.whole.empty());
  size_t hovered = 0;
  for (size_t i = 0; i < p.whole.size() && i < p.still.size(); ++i) hovered += p.still[i] != p.whole[i];
  EXPECT_GT(hovered, 100u) << "the pointer over the button changes it";
  EXPECT_EQ(channels_apart(p.damaged, p.whole), 0u);

  const RunPictures swapped = run_frames(true);
  ASSERT_TRUE(swapped.ok) << "LNG_PRESENT_SWAP=1 turns showing a part off";
  ASSERT_EQ(swapped.pics.frame, 9);
  EXPECT_EQ(channels_apart(p.damaged, swapped.pics.damaged), 0u);
}

struct WholeFrame {
  std::vector<unsigned char> pixels;
  int draws = 0;
};
WholeFrame g_whole;

// The first-run wizard over the dashboard (panels, their edges, text, pictures, the dimmed
// backdrop), every frame drawn whole. The dimming fades in over a fraction of a second of the
// interface's clock, which moves a fixed step a frame: the frame a second in shows the same moment
// in every run, however long the frames took to draw.
constexpr float kFrameStepSeconds = 0.05f;
constexpr int kKeptFrame = 20;

WholeFrame wizard_frame(float promote_area, bool occlude) {
  g_whole = WholeFrame{};
  ui_gl_set_promote_area(promote_area);
  ui_gl_set_occlusion(occlude);
  LauncherPlatformWindow w{};
  if (launcher_platform_open(&w, "renderer runs test", 1280, 800)) {
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    OrlixLauncherCSettings s{};
    OrlixLauncherCConfig cfg{};
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.setup_mode = true;
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    const LauncherTheme theme = launcher_theme_for_id("psx");
    static int frames;
    frames = 0;
    ui_backend_set_frame_step(kFrameStepSeconds);
    launcher_after_frame_hook = [](LauncherPlatformWindow *pw, LauncherModel *pm) {
      if (++frames == kKeptFrame) {
        g_whole = {read_back(pw), ui_gl_draw_calls()};
        pm->result = 2;
      }
      ui_backend_invalidate();
      SDL_Event tick{};
      tick.type = SDL_USEREVENT;
      SDL_PushEvent(&tick);
    };
    launcher_backend_run(&w, m.get(), &theme);
    launcher_after_frame_hook = nullptr;
    ui_backend_set_frame_step(0);
    launcher_platform_close(&w);
  }
  ui_gl_set_promote_area(-1);
  ui_gl_set_occlusion(true);
  return g_whole;
}

TEST(LauncherRenderer, JoinedRunsAndTheDialogsHiddenPartLeftOutDrawTheSamePixelsInFewerDrawCalls) {
  // A display of its own: the shared one has the size of the first test that asked for it.
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();
  const WholeFrame apart = wizard_frame(0, false), joined = wizard_frame(-1, true);
  ASSERT_FALSE(apart.pixels.empty()) << "no window";
  ASSERT_EQ(apart.pixels.size(), joined.pixels.size());
  size_t differ = 0;
  for (size_t i = 0; i < apart.pixels.size(); ++i) differ += apart.pixels[i] != joined.pixels[i];
  EXPECT_EQ(differ, 0u);
  EXPECT_LT(joined.draws, apart.draws) << joined.draws << " draw calls joined, " << apart.draws << " apart";
}

}  // namespace
