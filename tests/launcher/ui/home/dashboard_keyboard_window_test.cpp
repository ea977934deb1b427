// The dashboard with the keyboard alone, in a real launcher window under Xvfb: the arrows bring
// the cursor to the panels, one Space enters them, and from there the arrows reach every control
// of every panel (the disc, each player's pad mode, input source and Configure, each memory
// card's buttons), which Space then presses. Keys go through SDL's event queue, as a keyboard's
// do, a press and its release in different frames.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/ui/psx_launcher_setup.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/window_labels.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"

namespace {

// A control to reach and press: the label drawn at it, the panel (child window) it is drawn in,
// and what the press does to the model.
struct Target {
  const char *label;
  const char *panel;
  std::function<bool(const LauncherModel *)> pressed;
  const char *within = nullptr;  // an entry of the list this control opens, to press in turn
};

int g_card_browse = 0, g_card_new = 0;
bool fake_pick(const char *, const char *const *, int, const char *, char *, int) {
  ++g_card_browse;
  return false;
}
bool fake_pick_save(const char *, const char *const *, int, const char *, char *, int) {
  ++g_card_new;
  return false;
}

// The keyboard: each press is a key down in one frame and its release in the next; the cursor is
// read in the frame after, once Dear ImGui has moved it.
struct Keyboard {
  SDL_Scancode held = SDL_SCANCODE_UNKNOWN;
  int settle = 0;
  static void push(Uint32 type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
  }
  void press(SDL_Scancode sc) {
    push(SDL_KEYDOWN, sc);
    held = sc;
    settle = 2;
  }
  // True while a press is still under way (this frame is spent on it).
  bool busy() {
    if (held != SDL_SCANCODE_UNKNOWN) {
      push(SDL_KEYUP, held);
      held = SDL_SCANCODE_UNKNOWN;
    }
    if (settle > 0) {
      --settle;
      return true;
    }
    return false;
  }
};

// Walks the cursor with the arrows towards each target in turn and presses it with Space. From
// each item it tries the arrows towards the target first, then the others; it gives up when every
// arrow has been pressed from every item it reached. A target drawn in a panel the cursor is on as
// a whole is entered with Space once (the panels); a second time is a failure.
struct Walker {
  std::vector<Target> targets;
  size_t next = 0;
  int enter_presses = 0, presses = 0, frames = 0, waiting = 0;
  bool awaiting_press = false, in_list = false;
  std::string failure;
  Keyboard keys;
  ImGuiID from = 0;
  bool from_valid = false;
  SDL_Scancode last_dir = SDL_SCANCODE_UNKNOWN;
  std::map<ImGuiID, std::map<SDL_Scancode, ImGuiID>> led;  // arrows pressed from each item: where they led

  static ImRect cursor_rect() {
    ImGuiContext &g = *GImGui;
    if (!g.NavWindow || g.NavId == 0) return ImRect();
    return ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[ImGuiNavLayer_Main]);
  }
  // The child window the cursor is on as a whole (a place Space enters), if it is on one.
  static ImGuiWindow *child_window_at_cursor() {
    ImGuiContext &g = *GImGui;
    for (ImGuiWindow *w : g.Windows)
      if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == g.NavId) return w;
    return nullptr;
  }
  static bool inside(const ImGuiWindow *w, const ImGuiWindow *outer) {
    for (; w; w = w->ParentWindow)
      if (w == outer) return true;
    return false;
  }

  // A press or a scroll changes what the arrows lead to.
  void forget() {
    led.clear();
    from_valid = false;
  }
  void fail(LauncherModel *m, const std::string &why) {
    failure = why;
    m->result = 2;
  }

  void step(LauncherModel *m, const std::vector<Seen> &frame) {
    // Wakes the launcher for the next frame: an idle launcher waits for an event.
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
    if (++frames > 6000) return fail(m, "the walk did not end within 6000 frames");
    if (keys.busy()) return;
    if (next == targets.size()) {
      m->result = 2;
      return;
    }
    const Target &t = targets[next];
    if (awaiting_press) {
      // The press has reached the model, or a list opened by it shows the entry to pick.
      if (t.pressed(m)) {
        awaiting_press = in_list = false;
        forget();
        presses = 0;
        ++next;
      } else if (t.within && !in_list) {
        in_list = true;
        awaiting_press = false;
        forget();
      } else if (++waiting > 200) {
        return fail(m, std::string("pressing ") + t.label + " with Space did nothing");
      }
      return;
    }
    const char *label = in_list ? t.within : t.label;
    const Seen *s = find_seen(frame, label, in_list ? std::string("##Combo") : "/" + std::string(t.panel) + "_");
    if (!s) {
      // A panel out of view draws nothing: the arrows scroll the panels down, then up.
      if (++waiting > 200) return fail(m, std::string(label) + " is not drawn");
      if (waiting % 4 == 0) {
        forget();
        keys.press(waiting < 40 ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP);
      }
      return;
    }
    waiting = 0;
    const ImVec2 at(s->pos.x + 4, s->pos.y + 4);
    const ImRect r = cursor_rect();
    const ImGuiID id = GImGui->NavId;
    if (id != 0) {
      if (ImGuiWindow *child = child_window_at_cursor(); child && inside(s->window, child)) {
        // Entering the panels takes one Space; from there the arrows must do.
        if (enter_presses > 0)
          return fail(m, std::string("the cursor is on a panel around ") + label +
                             ", not on it, after Space entered the panels");
        ++enter_presses;
        keys.press(SDL_SCANCODE_SPACE);
        return;
      }
      if (r.Contains(at)) {
        awaiting_press = true;
        waiting = 0;
        keys.press(SDL_SCANCODE_SPACE);
        return;
      }
    }
    if (from_valid) led[from][last_dir] = id;
    // Arrows towards the target first, then the others; from an item whose every arrow has been
    // pressed, one that leads to an item with an arrow still to try.
    const ImVec2 c = id != 0 ? r.GetCenter() : ImVec2(at.x, 0);
    const float dx = at.x - c.x, dy = at.y - c.y;
    const SDL_Scancode v = dy > 0 ? SDL_SCANCODE_DOWN : SDL_SCANCODE_UP;
    const SDL_Scancode h = dx > 0 ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT;
    const SDL_Scancode v2 = dy > 0 ? SDL_SCANCODE_UP : SDL_SCANCODE_DOWN;
    const SDL_Scancode h2 = dx > 0 ? SDL_SCANCODE_LEFT : SDL_SCANCODE_RIGHT;
    const std::vector<SDL_Scancode> order = std::abs(dy) >= std::abs(dx) ? std::vector<SDL_Scancode>{v, h, h2, v2}
                                                                          : std::vector<SDL_Scancode>{h, v, v2, h2};
    SDL_Scancode pick = SDL_SCANCODE_UNKNOWN;
    for (SDL_Scancode d : order)
      if (!led[id].count(d)) {
        pick = d;
        break;
      }
    if (pick == SDL_SCANCODE_UNKNOWN)
      for (SDL_Scancode d : order)
        if (led.count(led[id][d]) == 0 || led[led[id][d]].size() < 4) {
          pick = d;
          break;
        }
    if (pick == SDL_SCANCODE_UNKNOWN || ++presses > 400)
      return fail(m, std::string("the arrows never reach ") + label);
    from = id;
    from_valid = true;
    last_dir = pick;
    keys.press(pick);
  }
};

Walker *g_walker = nullptr;

// Opens the launcher on a display of the given size and walks the targets; returns why it failed.
std::string walk(const char *screen, std::vector<Target> targets) {
  SDL_Quit();
  const XvfbScreenScope display(screen);
  if (!display.why().empty()) return "skip: " + display.why();
  const std::string dir = launcher_test_dir();
  PsxLauncherSetup setup(dir, 2);
  OrlixLauncherCConfig &cfg = setup.cfg;
  OrlixLauncherCSettings &settings = setup.settings;
  settings.player_source[0] = settings.player_source[1] = 0;
  settings.memcard1_enabled = settings.memcard2_enabled = 1;
  std::snprintf(settings.memcard1_path, sizeof settings.memcard1_path, "%s/card1.mcd", dir.c_str());
  std::snprintf(settings.memcard2_path, sizeof settings.memcard2_path, "%s/card2.mcd", dir.c_str());

  Walker walker;
  walker.targets = std::move(targets);
  g_walker = &walker;
  const UiPickers saved = g_ui_pickers;
  g_ui_pickers.pick_file = fake_pick;
  g_ui_pickers.pick_save_file = fake_pick_save;
  g_card_browse = g_card_new = 0;
  g_rom_picker = BuiltinRomPicker{};
  setenv("ORLIX_UI_BUILTIN_FILE_PICKER", "1", 1);
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  g_seen.clear();
  launcher_i18n_set_observer(observe);
  launcher_after_frame_hook = [](LauncherPlatformWindow *, LauncherModel *m) {
    g_frame.swap(g_seen);
    g_seen.clear();
    g_walker->step(m, g_frame);
  };
  char out[512] = "";
  const int result = orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  unsetenv("ORLIX_UI_BUILTIN_FILE_PICKER");
  g_ui_pickers = saved;
  g_walker = nullptr;
  SDL_Quit();
  if (result == 2 && walker.frames == 0) return "skip: no launcher window could open on this display";
  if (!walker.failure.empty()) return walker.failure;
  if (walker.next != walker.targets.size()) return "the launcher closed before every control was pressed";
  return "";
}

// The two display sizes the launcher is met on: its window is smaller on the smaller one.
const char *const kScreens[] = {"1280x800x24", "1920x1080x24"};

TEST(DashboardKeyboard, TheArrowsReachAndSpacePressesEveryControlOfThePanels) {
  for (const char *screen : kScreens) {
    SCOPED_TRACE(screen);
    // Each walk ends at a control that leaves the dashboard (a page or a dialog).
    const std::vector<std::vector<Target>> walks = {
        {
            {"D-Pad", "player0", [](const LauncherModel *m) { return m->settings.pad_mode[0] == 2; }},
            {"Analog", "player0", [](const LauncherModel *m) { return m->settings.pad_mode[0] == 1; }},
            {"D-Pad", "player1", [](const LauncherModel *m) { return m->settings.pad_mode[1] == 2; }},
            {"Enabled", "mcp0", [](const LauncherModel *m) { return m->settings.memcard1_enabled == 0; }},
            {"Browse", "mcp0", [](const LauncherModel *) { return g_card_browse == 1; }},
            {"New", "mcp0", [](const LauncherModel *) { return g_card_new == 1; }},
            {"Enabled", "mcp1", [](const LauncherModel *m) { return m->settings.memcard2_enabled == 0; }},
            {"Browse", "mcp1", [](const LauncherModel *) { return g_card_browse == 2; }},
            {"New", "mcp1", [](const LauncherModel *) { return g_card_new == 2; }},
            {"##src", "player0", [](const LauncherModel *m) { return m->settings.player_source[0] == 1; }, "Keyboard"},
            {"Configure", "player1", [](const LauncherModel *m) { return m->page == 2 && m->config_player == 1; }},
        },
        {
            {"Browse For Disc", "game", [](const LauncherModel *) { return g_rom_picker.open; }},
        },
    };
    for (const auto &targets : walks) {
      const std::string why = walk(screen, targets);
      if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
      EXPECT_EQ(why, "");
    }
  }
}

}  // namespace
