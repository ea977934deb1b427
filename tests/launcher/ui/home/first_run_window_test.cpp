// A new user's first start in a real window under Xvfb (Mesa): the setup build's launcher opens
// with the first-run wizard; real X input (xdotool) picks a BIOS and a disc through the built-in
// picker, opens the settings, changes a value and presses Play, which this program (it links no
// BIOS code) refuses with the way to a product build on the page. Each page is saved as a PNG in a folder of the run (its path is
// printed) and checked by pixel probes where its key texts were drawn.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/user_settings.h"
#include "disc/disc_fixture.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "keyboard_focus_lock.h"
#include "launcher/launcher_test_support.h"
#include "launcher/ui/home/window_probe.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_script.h"

extern char **environ;

namespace fs = std::filesystem;
using startup_test::TempDir;

namespace {

using namespace window_probe;

// The driver: one step at a time, each waiting for what it needs in the frame just drawn.
struct Driver : WindowDriver {
  fs::path artefacts, bios, disc;
  std::vector<std::string> shots;
  std::vector<std::pair<std::string, Seen>> probes;  // screenshot, label drawn in it
  std::vector<std::string> log;
  bool settings_changed = false, settings_panel_drawn = false;

  void shot(LauncherPlatformWindow *w, const char *name, const std::vector<Seen> &frame,
            std::initializer_list<const char *> keys) {
    const std::string path = (artefacts / name).string();
    launcher_capture_png(path.c_str(), w->pixel_width, w->pixel_height);
    shots.push_back(path);
    for (const char *k : keys) {
      const Seen *s = seen(frame, k);
      if (s) probes.push_back({path, *s});
      else log.push_back(std::string(name) + ": label not drawn: " + k);
    }
  }
  // Whether the labelled item of the wizard's steps is in view; if not, the steps are scrolled
  // towards it with the mouse wheel (the dialog's steps scroll when the window is short).
  bool scrolled_into_view(const Seen &s) {
    const ImGuiWindow *steps = nullptr;
    for (const ImGuiWindow *win : ImGui::GetCurrentContext()->Windows)
      if (win->Active && std::strstr(win->Name, "##setup_steps")) steps = win;
    if (!steps || s.pos.y + 40 <= steps->InnerClipRect.Max.y) return true;
    if (settle % 8 == 0)
      run({"xdotool", "mousemove", "--window", window_id, std::to_string(int(steps->InnerClipRect.GetCenter().x)),
           std::to_string(int(steps->InnerClipRect.GetCenter().y)), "click", "--repeat", "4", "5"});
    return false;
  }
  void next(const char *what) {
    log.push_back(std::to_string(frames) + " (" + std::to_string(ms_since_start()) + " ms): " + what);
    ++step;
    settle = 0;
  }

  void on_frame(LauncherPlatformWindow *w, LauncherModel *m) {
    const std::vector<Seen> frame = take_frame();
    if (const std::string why = gave_up(m); !why.empty()) {
      log.push_back(why);
      shot(w, "99_gave_up.png", frame, {});
      m->result = 2;
      return;
    }
    switch (step) {
      case 0:
        if (!steady(frame, "Setup required")) return;
        shot(w, "01_first_run_wizard.png", frame, {"Setup required", "1. PlayStation BIOS (optional)", "Browse BIOS##setup"});
        click(*seen(frame, "Browse BIOS##setup"));
        return next("browse BIOS");
      case 1:
      case 4:
        if (!steady(frame, "Use selected file")) return;
        type_path(step == 1 ? bios : disc);
        return next("typed path");
      case 2:
      case 5:
        if (std::string(g_rom_picker.selected) != (step == 2 ? bios : disc).string()) return;
        if (!steady(frame, "Use selected file")) return;
        shot(w, step == 2 ? "02_bios_picker.png" : "03_disc_picker.png", frame, {"Use selected file", "Cancel"});
        click(*seen(frame, "Use selected file"));
        return next("use selected file");
      case 3:
        if (g_rom_picker.open || std::string(m->settings.bios_path) != bios.string()) return;
        if (!steady(frame, "Browse Disc##setup") || !scrolled_into_view(*seen(frame, "Browse Disc##setup"))) return;
        click(*seen(frame, "Browse Disc##setup"));
        return next("browse disc");
      case 6:
        if (g_rom_picker.open || !m->rom_set) return;
        if (m->wizard_open) {
          if (!steady(frame, "Continue to launcher")) return;
          // The wizard's button row stays in view below its steps, which scroll.
          if (seen(frame, "Continue to launcher")->pos.y + 40 > float(w->height)) {
            log.push_back("the wizard's buttons are out of the window");
            return next("wizard buttons out of view");
          }
          shot(w, "04_wizard_ready.png", frame, {"Continue to launcher", "Disc verified"});
          click(*seen(frame, "Continue to launcher"));
          return next("continue to launcher");
        }
        return next("wizard closed by itself");
      case 7:
        if (m->wizard_open || !steady(frame, "Settings")) return;
        shot(w, "05_dashboard.png", frame, {"Settings", "Disc verified", "Skip launcher on boot"});
        click(*seen(frame, "Settings"));
        return next("open settings");
      case 8:
        if (m->page != 1 || !steady(frame, "< Back")) return;
        shot(w, "06_settings.png", frame, {"< Back"});
        // The audio panel's high-quality SPU switch, when the settings panels are drawn.
        if (const Seen *spu = seen(frame, "##spuhq")) {
          settings_panel_drawn = true;
          click(*spu, 8, 8);
        } else if (const Seen *label = seen(frame, "High-quality SPU")) {
          settings_panel_drawn = true;
          (void)label;
        }
        return next("settings page");
      case 9:
        if (settings_panel_drawn && !settings_changed) {
          settings_changed = m->settings.spu_hq != 0;
          if (!settings_changed && settle++ < 60) return;
        }
        if (!steady(frame, "< Back")) return;
        click(*seen(frame, "< Back"));
        return next("back to the dashboard");
      case 10:
        // A click that the window did not take (it arrived while a frame was being drawn) is
        // given again.
        if (m->page != 0) {
          if (++settle % 40 == 0 && seen(frame, "< Back")) click(*seen(frame, "< Back"));
          return;
        }
        if (!steady(frame, "##play")) return;
        click(*seen(frame, "##play"), 100, 20);
        return next("play");
      case 11: {
        // This program links no BIOS code: Play is refused, and the page says what to do instead.
        const std::string notice = m->notice;
        if (notice.find("links no BIOS code") == std::string::npos || !steady(frame, m->notice)) {
          if (++settle % 40 == 0 && seen(frame, "##play")) click(*seen(frame, "##play"), 100, 20);
          return;
        }
        shot(w, "07_play_refused.png", frame, {m->notice});
        m->result = 2;
        return next("play refused");
      }
      default:
        return;
    }
  }
};

TEST(FirstRunWindow, ANewUserPicksBiosAndDiscThroughTheWizardChangesASettingAndIsToldWhyPlayCannotStart) {
  SDL_Quit();  // video started by an earlier test would stay on that test's display
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();
  if (!tool_present("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  SDL_Rect screen{};
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && SDL_GetDisplayBounds(0, &screen) == 0) << SDL_GetError();
  ASSERT_GE(screen.w, 1280);
  ASSERT_GE(screen.h, 800);

  // The program as a user unpacks it: the executable and its game description, nothing else.
  TempDir user;
  startup_test::write_file(user / "game", "");
  startup_test::write_file(user / "game.toml", "[game]\nname = \"Castavel\"\n\n[controller]\nmultitap_analog = false\n");
  fs::create_directories(user / "dumps");
  Driver d;
  d.bios = user / "dumps" / "SCPH1001.BIN";
  d.disc = user / "dumps" / "castavel.bin";
  startup_test::write_bytes(d.bios, std::vector<std::uint8_t>(512 * 1024));
  startup_test::write_bytes(d.disc, disc_test::make_data_track_raw(32));
  // Screenshots go to a folder of this run: runs side by side never overwrite each other's.
  d.artefacts = fs::path(launcher_test_dir());
  std::printf("screenshots: %s\n", d.artefacts.c_str());

  unsetenv("CASTAVEL_PROJECT_ROOT");
  const int status = run_handoff_driven_by(d, (user / "game").string(), (user / "game.toml").string());
  SDL_Quit();

  std::string steps;
  for (const std::string &l : d.log) steps += l + "\n";
  ASSERT_EQ(d.step, 12) << steps;
  EXPECT_EQ(status, 0) << "the launcher was closed after Play was refused\n" << steps;

  // Every page's key texts are on its screenshot.
  for (const auto &[png, label] : d.probes) EXPECT_GT(ink_pixels(png, label), 6) << png << ": " << label.text;
  EXPECT_GE(d.shots.size(), 7u);
  if (d.settings_panel_drawn) {
    EXPECT_TRUE(d.settings_changed) << steps;
  } else {
    std::printf("note: the settings panels are not drawn in this build; no setting was changed there\n");
  }
}

}  // namespace
