// A host that offers the Assist Tools page opens the launcher through its C interface in a real
// window under Xvfb; the launcher's script switches to the page and takes a screenshot, and the
// page's texts are on it, where the interface laid them out.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/home/window_probe.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"

namespace {

std::vector<window_probe::Seen> g_last_frame;  // the labels of the frame drawn last
int g_last_page = -1;

TEST(AssistToolsWindow, AHostOfferingThePageGetsItDrawnInTheLauncherWindow) {
  SDL_Quit();  // video started by an earlier test would stay on that test's display
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();

  const std::string dir = launcher_test_dir();
  const std::string shot = dir + "/assist_tools.png";
  static const char *const kShortcuts[] = {"Rewind", "Save states"};
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.media_noun = "Disc";
  cfg.offers_assist_tools = 1;
  cfg.assist_tools_note = "Infinite lives and a stage select for this game.";
  cfg.offers_assist_bindings = 1;
  cfg.assist_labels = kShortcuts;
  cfg.assist_count = 2;
  cfg.fast_forward_min = 2;
  cfg.fast_forward_max = 8;
  OrlixLauncherCSettings settings{};
  settings.assist_keys[0] = SDL_SCANCODE_F1;

  setenv("LNG_SCRIPT", ("view:assist_tools;wait:3;shot:" + shot + ";quit").c_str(), 1);
  unsetenv("LNG_SMOKE_FRAMES");
  window_probe::g_seen.clear();
  g_last_frame.clear();
  launcher_i18n_set_observer(window_probe::observe);
  launcher_after_frame_hook = [](LauncherPlatformWindow *, LauncherModel *m) {
    g_last_frame.swap(window_probe::g_seen);
    window_probe::g_seen.clear();
    g_last_page = m->page;
  };
  char out[512] = "";
  const int result = orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  unsetenv("LNG_SCRIPT");
  SDL_Quit();

  if (result == 2) GTEST_SKIP() << "no launcher window could open on this display";
  EXPECT_EQ(result, 1);  // the script's quit closes the launcher
  ASSERT_EQ(g_last_page, 5);
  for (const char *label : {"Enable Assist Tools / Cheats", "FAST-FORWARD SPEED", "ASSIST CONTROLS", "Rewind",
                            "Save states", "Reset Assist Controls"}) {
    const window_probe::Seen *s = window_probe::seen(g_last_frame, label);
    ASSERT_NE(s, nullptr) << label << " was not drawn";
    EXPECT_GT(window_probe::ink_pixels(shot, *s), 6) << label << " is not on " << shot;
  }
  // The shortcut's key is on its button (centred in it: found among the labels, not probed).
  EXPECT_NE(window_probe::seen(g_last_frame, "F1"), nullptr);
}

}  // namespace
