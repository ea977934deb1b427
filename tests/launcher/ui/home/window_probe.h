#pragma once
// What the launcher's real-window tests share: the labels the text lookup was asked for in the
// frame being drawn (with where they were drawn), a child program run from an argument vector,
// and a pixel probe that finds a label's glyphs in a screenshot.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "config/user_settings.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_config.h"
#include "keyboard_focus_lock.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"

extern char **environ;

namespace window_probe {

struct Seen {
  std::string text;
  ImVec2 pos, size;
};
inline std::vector<Seen> g_seen;  // labels looked up in the frame being drawn

inline void observe(const char *key) {
  ImGuiContext *ctx = ImGui::GetCurrentContext();
  if (!ctx || !ctx->WithinFrameScope || !ctx->CurrentWindow) return;
  g_seen.push_back({key, ImGui::GetCursorScreenPos(), ImGui::CalcTextSize(key, nullptr, true)});
}

inline const Seen *seen(const std::vector<Seen> &frame, const char *label) {
  for (const Seen &s : frame)
    if (s.text == label) return &s;
  return nullptr;
}

inline int run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool tool_present(const char *name) { return run({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0; }

// Counts the pixels of a box that stand out from the box's first pixel (glyph strokes on the
// panel behind them).
inline int ink_pixels(const std::string &png, int x, int y, int bw, int bh) {
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(png.c_str(), &w, &h);
  if (!px) return -1;
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(w, x + std::max(bw, 8)), y1 = std::min(h, y + std::max(bh, 8));
  int ink = 0;
  if (x0 < x1 && y0 < y1) {
    const unsigned char *bg = px + (size_t(y0) * w + x0) * 4;
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) {
        const unsigned char *p = px + (size_t(yy) * w + xx) * 4;
        if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 90) ++ink;
      }
  }
  launcher_image_free(px);
  return ink;
}

inline int ink_pixels(const std::string &png, const Seen &label) {
  return ink_pixels(png, int(label.pos.x), int(label.pos.y), int(label.size.x), int(label.size.y));
}

// Puts a launcher window at the size the interface is laid out for, at the display's corner, and
// returns its X11 id for xdotool (empty when it is not an X11 window).
inline std::string lay_out_for_driving(LauncherPlatformWindow *w) {
  SDL_SetWindowSize(w->window, 1280, 800);
  SDL_SetWindowPosition(w->window, 0, 0);
  launcher_platform_refresh_metrics(w);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w->window, &info) && info.subsystem == SDL_SYSWM_X11)
    return std::to_string(static_cast<unsigned long>(info.info.x11.window));
  return std::string();
}

// What the drivers of a launcher window share: the window they drive with xdotool as a player
// does, the step they are at, the frames a label has been seen in a row, and the give-up clock.
struct WindowDriver {
  std::string window_id;
  int step = 0, settle = 0, frames = 0;
  std::chrono::steady_clock::time_point started;

  void click(const Seen &s, float dx = 6, float dy = 6) {
    run({"xdotool", "mousemove", "--window", window_id, std::to_string(int(s.pos.x + dx)),
         std::to_string(int(s.pos.y + dy)), "click", "1"});
  }
  void type_path(const std::filesystem::path &p) {
    // The give-up clock does not count the wait for another test's turn at the keyboard.
    const auto asked = std::chrono::steady_clock::now();
    KeyboardFocusLock focus;
    started += std::chrono::steady_clock::now() - asked;
    run({"xdotool", "windowfocus", "--sync", window_id});
    run({"xdotool", "key", "--window", window_id, "ctrl+a"});
    run({"xdotool", "type", "--window", window_id, "--delay", "5", p.string()});
    // The keys are in SDL's queue once the window has read them: give it a moment before the
    // focus may move to another test.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // True once `label` has been drawn for a few frames in a row (windows that size themselves are
  // placed in their second frame).
  bool steady(const std::vector<Seen> &frame, const char *label) {
    if (!seen(frame, label)) {
      settle = 0;
      return false;
    }
    return ++settle >= 4;
  }
  long ms_since_start() const {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }
  // The labels looked up in the frame just drawn; the give-up clock starts with the first frame.
  std::vector<Seen> take_frame() {
    std::vector<Seen> frame = std::move(g_seen);
    g_seen.clear();
    if (frames++ == 0) started = std::chrono::steady_clock::now();
    return frame;
  }
  // Past its 90 s the driver gives up rather than hang: empty before, else what the window was at.
  std::string gave_up(const LauncherModel *m) const {
    if (std::chrono::steady_clock::now() - started <= std::chrono::seconds(90)) return "";
    return "gave up at step " + std::to_string(step) + " after " + std::to_string(frames) + " frames: picker " +
           (g_rom_picker.open ? "open" : "closed") + " error '" + g_rom_picker.error + "' image " +
           (m->rom_set ? m->rom_path : "(none)") + " wizard " + std::to_string(m->wizard_open) + " job " +
           std::to_string(m->job_busy) + " job error '" + m->job_error + "' page " + std::to_string(m->page);
  }
};

// Runs the launcher's hand-off as the program's start-up runs it, for the game "Castavel" that
// game_toml describes and the program started as argv0, with the built-in file picker and no
// script. `driver` (a WindowDriver with an on_frame(window, model)) gets the window laid out for
// driving and is called after every frame drawn, the labels looked up in it observed. The
// hand-off's status, when it returns (a hand-over replaces the process).
template <typename Driver>
int run_handoff_driven_by(Driver &driver, const std::string &argv0, const std::string &game_toml) {
  static Driver *driving = nullptr;
  driving = &driver;
  setenv("ORLIX_UI_BUILTIN_FILE_PICKER", "1", 1);
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  launcher_i18n_set_observer(observe);
  launcher_after_frame_hook = [](LauncherPlatformWindow *w, LauncherModel *m) {
    if (driving->window_id.empty()) driving->window_id = lay_out_for_driving(w);
    driving->on_frame(w, m);
  };
  StartupOptions opt;
  StartupConfig sc;
  sc.name = "Castavel";
  sc.game_toml = game_toml;
  VantrelV4::UserSettings us;
  const int status = startup_launcher_handoff(argv0.c_str(), &opt, &sc, &us);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  driving = nullptr;
  unsetenv("ORLIX_UI_BUILTIN_FILE_PICKER");
  return status;
}

}  // namespace window_probe
