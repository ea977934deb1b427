// Typing into a mod option's integer field in a real launcher window under Xvfb: the mouse goes
// through the X pointer and SDL's event queue, keys and text through SDL's event queue, a press
// and its release in different frames. The field takes digits and BackSpace, the launcher goes
// on, and the value typed is sent once, when the field is left, clamped to the option's range and
// snapped down to its step grid anchored at the minimum.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "tests/launcher/ui/mods/mods_fixture.h"

namespace {

// What is typed into the field after clicking it (a click selects the whole text): '\b' is a
// BackSpace press, every other character a text input event.
struct TypedCase {
  const char *keys;
  const char *sent;
};

struct Driver {
  FakeMods *fake = nullptr;
  std::vector<TypedCase> cases;
  size_t next = 0;
  size_t key = 0;
  int frames = 0, settle = 0;
  enum Phase { kFindHeading, kProbe, kClickDown, kClickUp, kCheckActive, kType, kKeyUp, kLeaveDown, kLeaveUp, kCheckSent };
  Phase phase = kFindHeading;
  ImVec2 heading{}, field{};
  float probe_y = 0;
  size_t calls_before = 0;
  std::string failure;
  LauncherPlatformWindow *window = nullptr;
  std::vector<std::string> seen, frame_seen;
  std::vector<ImVec2> seen_pos, frame_pos;

  void fail(LauncherModel *m, const std::string &why) {
    failure = why;
    m->result = 2;
  }
  void move(float x, float y) {
    SDL_WarpMouseInWindow(window->window, int(x), int(y));
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window->window);
    e.motion.x = int(x);
    e.motion.y = int(y);
    SDL_PushEvent(&e);
  }
  void button(Uint32 type, ImVec2 at) {
    SDL_Event b{};
    b.type = type;
    b.button.windowID = SDL_GetWindowID(window->window);
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = 1;
    b.button.x = int(at.x);
    b.button.y = int(at.y);
    SDL_PushEvent(&b);
  }
  static void backspace(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    e.key.keysym.sym = SDLK_BACKSPACE;
    SDL_PushEvent(&e);
  }
  static void text(char c) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.text[0] = c;
    SDL_PushEvent(&e);
  }
  bool field_is_being_typed_in() const {
    const ImGuiContext &g = *GImGui;
    return g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId;
  }

  void step(LauncherModel *m) {
    // Wakes the launcher for the next frame: an idle launcher waits for an event.
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
    if (++frames > 4000) return fail(m, "the typing did not end within 4000 frames");
    if (settle > 0) {
      --settle;
      return;
    }
    switch (phase) {
      case kFindHeading:
        m->page = 4;
        m->mods_view = 0;
        for (size_t i = 0; i < frame_seen.size(); ++i)
          if (frame_seen[i] == "From") {
            heading = frame_pos[i];
            probe_y = heading.y;
            phase = kProbe;
            settle = 2;
          }
        if (frames > 600) return fail(m, "the feature's detail was never drawn");
        return;
      case kProbe:
        // The field starts 260 pixels into the option's row, below the feature's "From" line and
        // the options' separator: the first place below that line where the mouse rests on an
        // item is the field.
        if (GImGui->HoveredId != 0 && probe_y > heading.y + 4) {
          field = ImVec2(heading.x + 300, probe_y + 4);
          phase = kClickDown;
          return;
        }
        probe_y += 3;
        if (probe_y > heading.y + 200) return fail(m, "no field below the feature's heading");
        move(heading.x + 300, probe_y);
        return;
      case kClickDown:
        if (next == cases.size()) {
          m->result = 2;
          return;
        }
        key = 0;
        calls_before = fake->calls.size();
        move(field.x, field.y);
        button(SDL_MOUSEBUTTONDOWN, field);
        phase = kClickUp;
        return;
      case kClickUp:
        button(SDL_MOUSEBUTTONUP, field);
        phase = kCheckActive;
        settle = 1;
        return;
      case kCheckActive:
        if (!field_is_being_typed_in()) return fail(m, "a click on the integer field did not start typing in it");
        phase = kType;
        return;
      case kType: {
        if (!field_is_being_typed_in()) return fail(m, "the field stopped taking text while typing");
        const char *keys = cases[next].keys;
        if (!keys[key]) {
          phase = kLeaveDown;
          return;
        }
        const char c = keys[key++];
        if (c == '\b') {
          backspace(SDL_KEYDOWN);
          phase = kKeyUp;
        } else {
          text(c);
        }
        return;
      }
      case kKeyUp:
        backspace(SDL_KEYUP);
        phase = kType;
        return;
      case kLeaveDown:
        if (fake->calls.size() != calls_before) return fail(m, "a value was sent while typing");
        // Leaves the field with a click on the "From" line, which is no item.
        move(heading.x + 2, heading.y + 2);
        button(SDL_MOUSEBUTTONDOWN, ImVec2(heading.x + 2, heading.y + 2));
        phase = kLeaveUp;
        return;
      case kLeaveUp:
        button(SDL_MOUSEBUTTONUP, ImVec2(heading.x + 2, heading.y + 2));
        phase = kCheckSent;
        settle = 2;
        return;
      case kCheckSent: {
        const std::string want = std::string("fset p/opts level=") + cases[next].sent;
        const std::vector<std::string> sent(fake->calls.begin() + long(calls_before), fake->calls.end());
        if (sent != std::vector<std::string>{want}) {
          std::string got;
          for (const std::string &s : sent) got += " [" + s + "]";
          return fail(m, std::string("typed \"") + cases[next].keys + "\": sent" + got + ", not [" + want + "]");
        }
        ++next;
        phase = kClickDown;
        settle = 2;
        return;
      }
    }
  }
};

Driver *g_driver = nullptr;

void observe_for_driver(const char *key) {
  ImGuiContext *ctx = ImGui::GetCurrentContext();
  if (!g_driver || !ctx || !ctx->WithinFrameScope || !ctx->CurrentWindow) return;
  g_driver->seen.emplace_back(key);
  g_driver->seen_pos.push_back(ImGui::GetCursorScreenPos());
}

TEST(ModOptionTyping, DigitsAndBackSpaceEditTheIntegerFieldAndTheValueIsClampedAndSnapped) {
  SDL_Quit();
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();
  const std::string dir = launcher_test_dir();

  FakeMods fake;
  fake.add_package("p", "Pack");
  OrlixLauncherCModFeature &f = fake.add_feature("p", "opts", "Tuning", "", 1);
  f.option_count = 1;
  OrlixLauncherCModOption o{};
  std::snprintf(o.id, sizeof o.id, "level");
  std::snprintf(o.label, sizeof o.label, "Level");
  std::snprintf(o.value, sizeof o.value, "55");
  o.type = 2;
  o.min = 5;
  o.max = 95;
  o.step = 10;
  fake.options.push_back(o);

  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.media_noun = "Disc";
  cfg.mod_provider = &fake.table;
  OrlixLauncherCSettings settings{};

  Driver driver;
  driver.fake = &fake;
  driver.cases = {
      {"473\b", "45"},   // 47, snapped down to the grid 5, 15, ... 95
      {"250", "95"},     // above the maximum
      {"-5", "5"},       // below the minimum
      {"\b86\b5", "85"}, // on the grid
  };
  g_driver = &driver;
  setenv("ORLIX_UI_BUILTIN_FILE_PICKER", "1", 1);
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  launcher_i18n_set_observer(observe_for_driver);
  launcher_after_frame_hook = [](LauncherPlatformWindow *w, LauncherModel *m) {
    g_driver->window = w;
    g_driver->frame_seen.swap(g_driver->seen);
    g_driver->frame_pos.swap(g_driver->seen_pos);
    g_driver->seen.clear();
    g_driver->seen_pos.clear();
    g_driver->step(m);
  };
  char out[512] = "";
  const int result = orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  unsetenv("ORLIX_UI_BUILTIN_FILE_PICKER");
  g_driver = nullptr;
  SDL_Quit();
  if (result == 2 && driver.frames == 0) GTEST_SKIP() << "no launcher window could open on this display";
  EXPECT_EQ(driver.failure, "");
  EXPECT_EQ(driver.next, driver.cases.size()) << "the launcher closed before every value was typed";
}

}  // namespace
