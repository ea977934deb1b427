// The interface's run loop in a real window under Xvfb: the smoke limit draws exactly N frames
// and answers closed, a model already decided runs no frame, and the missing fonts and images
// beside the test program fall back to the default font without a crash.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>

#include "host/xvfb_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"

namespace {

struct WindowRun : testing::Test {
  LauncherPlatformWindow w{};
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  OrlixLauncherCSettings s{};
  LauncherTheme theme = launcher_theme_for_id("psx");
  bool opened = false;

  void SetUp() override {
    const std::string why = xvfb_ensure_display();
    if (!why.empty()) GTEST_SKIP() << why;
    opened = launcher_platform_open(&w, "ui test", 640, 480);
    if (!opened) GTEST_SKIP() << "no OpenGL 3.3 window on this display";
    OrlixLauncherCConfig cfg{};
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.credits_text = "Made by the test.";
    launcher_model_init(m.get(), &s, &cfg, nullptr);
  }
  void TearDown() override {
    unsetenv("LNG_SMOKE_FRAMES");
    if (opened) launcher_platform_close(&w);
  }
};

TEST_F(WindowRun, SmokeLimitDrawsExactlyThatManyFramesAndAnswersClosed) {
  for (int page : {0, 6}) {
    m->page = page;
    m->result = 0;
    setenv("LNG_SMOKE_FRAMES", "3", 1);
    EXPECT_EQ(launcher_backend_run(&w, m.get(), &theme), 2) << page;
    EXPECT_EQ(launcher_backend_frames_drawn(), 3) << page;
    EXPECT_EQ(m->result, 2);
  }
}

TEST_F(WindowRun, AModelAlreadyDecidedRunsNoFrame) {
  setenv("LNG_SMOKE_FRAMES", "3", 1);
  m->result = 1;
  EXPECT_EQ(launcher_backend_run(&w, m.get(), &theme), 1);
  EXPECT_EQ(launcher_backend_frames_drawn(), 0);
}

TEST_F(WindowRun, ACloseRequestEndsTheLoopAsClosed) {
  setenv("LNG_SMOKE_FRAMES", "50", 1);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_EQ(launcher_backend_run(&w, m.get(), &theme), 2);
  EXPECT_EQ(launcher_backend_frames_drawn(), 1);  // the frame that saw the event is still drawn
  EXPECT_TRUE(w.close_requested);
}

}  // namespace
