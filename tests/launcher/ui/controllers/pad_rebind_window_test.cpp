// Rebinding a PlayStation pad button with nothing but the gamepad, in a real launcher window under
// Xvfb, with an SDL virtual game controller attached as the first device the program sees (SDL
// instance id 0). The d-pad walks the Controller page to the Cross binding, A starts the capture,
// the pad's Square button is bound and written to input.ini; a second capture started from the
// pad ends with the pad's cancel button (B) once A is let go, binding nothing, and the cursor
// stays on the binding. While a capture listens the d-pad does not move the cursor. A capture
// whose pad is unplugged ends, and a pad plugged in afterwards binds nothing with its B; while the
// pad that started a capture still holds A, another pad's press binds nothing.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/ui/psx_launcher_setup.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/ui_run.h"
#include "launcher/ui/window_labels.h"
#include "launcher/util/net_text.h"

extern char **environ;

namespace pad_rebind_window {

constexpr const char *kListening = "[ press a button... ]";
constexpr const char *kReleaseFirst = "[ release button... ]";
constexpr int kCrossSlot = 6;

// The virtual pad: a press is the button down for one frame, up the next, and the launcher's next
// frames are left to act on it before the next press.
struct VirtualPad {
  SDL_Joystick *joystick = nullptr;
  int held = -1, settle = 0;
  void press(int button) {
    SDL_JoystickSetVirtualButton(joystick, button, 1);
    held = button;
    settle = 3;
  }
  // Presses A and keeps it down until release() (a capture started from the pad waits for it).
  void hold(int button) {
    SDL_JoystickSetVirtualButton(joystick, button, 1);
    settle = 3;
  }
  void release(int button) {
    SDL_JoystickSetVirtualButton(joystick, button, 0);
    settle = 3;
  }
  bool busy() {
    if (held >= 0) {
      SDL_JoystickSetVirtualButton(joystick, held, 0);
      held = -1;
    }
    if (settle > 0) {
      --settle;
      return true;
    }
    return false;
  }
};

bool drawn(const std::vector<Seen> &frame, const char *label) {
  for (const Seen &s : frame)
    if (s.text == label) return true;
  return false;
}

// A row's binding button: the label drawn right of the row's action name (the column widths are
// measured from the same names first, all at one place).
const Seen *binding_button(const std::vector<Seen> &frame, const std::string &row) {
  for (size_t i = 0; i + 1 < frame.size(); ++i)
    if (frame[i].text == row && std::string(frame[i].window->Name).find("cfg_binds") != std::string::npos &&
        frame[i + 1].window == frame[i].window && frame[i + 1].pos.x > frame[i].pos.x)
      return &frame[i + 1];
  return nullptr;
}

ImRect cursor_rect() {
  ImGuiContext &g = *GImGui;
  if (!g.NavWindow || g.NavId == 0) return ImRect();
  return ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[ImGuiNavLayer_Main]);
}

ImGuiWindow *child_window_at_cursor() {
  ImGuiContext &g = *GImGui;
  for (ImGuiWindow *w : g.Windows)
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == g.NavId) return w;
  return nullptr;
}

bool inside(const ImGuiWindow *w, const ImGuiWindow *outer) {
  for (; w; w = w->ParentWindow)
    if (w == outer) return true;
  return false;
}

// A line of the pad's own section of input.ini ("[mapping.<guid>]"): the Cross line by default.
std::string read_binding(const std::string &ini, const std::string &key = "cross") {
  const std::string text = launcher_test_read(ini);
  const size_t section = text.find("\n[mapping.");
  if (section == std::string::npos) return "(no section of the pad)";
  std::smatch hit;
  const std::regex line("\\n\\s*" + key + "\\s*=\\s*([^\\n\\r]*)");
  const std::string rest = text.substr(section + 1);
  const std::string own = rest.substr(0, rest.find("\n[", 1));
  return std::regex_search(own, hit, line) ? hit[1].str() : std::string("(no cross line)");
}

// Attaches a virtual game controller, with a vendor of its own when one is given (a pad of another
// make: another GUID), and opens it; null when it cannot.
SDL_Joystick *attach_virtual_pad(Uint16 vendor = 0) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = vendor;
  desc.product_id = vendor;
  const int index = vendor ? SDL_JoystickAttachVirtualEx(&desc)
                           : SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                       SDL_CONTROLLER_BUTTON_MAX, 0);
  return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

// Unplugs a virtual game controller.
void detach_virtual_pad(SDL_Joystick *joystick) {
  const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  SDL_JoystickClose(joystick);
}

// The binding a run captures: its row, its slot, its line in input.ini, and what player 1's own
// pad presses to bind it in the other-pad run, with the value that press writes. A d-pad slot also
// binds from the pad's state, not only from its button events.
struct Target {
  const char *row;
  int slot;
  const char *key;
  int other_button;
  const char *other_value;
};
constexpr Target kCross{"Cross", kCrossSlot, "cross", SDL_CONTROLLER_BUTTON_X, "x"};

struct Driver {
  enum Phase {
    kOpen, kWalk, kStarted, kNavOff, kBind, kRestart, kRestarted, kCancel, kAfterCancel,
    // a pad unplugged during its capture, and a pad plugged in after it pressing B
    kUnplugged, kPluggedIn, kAfterB,
    // another pad pressing while the capture's pad still holds A, then once A is let go
    kOtherPressed, kLetGo, kOwnPadBinds,
    kDone
  };
  // What the run shows: rebinding and cancelling, the capture's pad unplugged, or another pad's
  // press while the capture's pad holds A (player 1 plays on that other pad).
  enum Mode { kRebindAndCancel, kUnplug, kOtherPad };
  Mode mode = kRebindAndCancel;
  Target target = kCross;  // another binding in the other-pad run only
  Phase phase = kOpen;
  VirtualPad pad;    // the pad that walks the page and starts the capture
  VirtualPad other;  // the pad plugged in after it, or player 1's own pad
  std::string input_ini, failure, bound, ini_before;
  int frames = 0, waited = 0, presses = 0;
  bool dpad_tried = false;
  ImGuiID button_id = 0, nav_before = 0;
  // The d-pad buttons pressed from each item, and where they led.
  std::map<ImGuiID, std::map<int, ImGuiID>> led;
  ImGuiID from = 0;
  int last_dir = -1;

  void fail(LauncherModel *m, const std::string &why) {
    note(why);
    m->result = 2;
  }
  // A fault after which the run goes on, to show what follows from it.
  void note(const std::string &why) { failure += (failure.empty() ? "" : "\n") + why; }
  bool listening(const LauncherModel *m) const {
    return m->capture_active && m->capture_from_pad && m->capture_button == target.slot;
  }
  void next(Phase p) {
    phase = p;
    waited = 0;
  }

  // One d-pad press from the cursor towards the target, trying every direction from each item
  // before giving up.
  void walk_step(LauncherModel *m, ImVec2 at) {
    const ImRect r = cursor_rect();
    const ImGuiID id = GImGui->NavId;
    if (from != 0 || last_dir >= 0) led[from][last_dir] = id;
    const ImVec2 c = id != 0 ? r.GetCenter() : ImVec2(at.x, 0);
    const float dx = at.x - c.x, dy = at.y - c.y;
    const int v = dy > 0 ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_UP;
    const int h = dx > 0 ? SDL_CONTROLLER_BUTTON_DPAD_RIGHT : SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    const int v2 = dy > 0 ? SDL_CONTROLLER_BUTTON_DPAD_UP : SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    const int h2 = dx > 0 ? SDL_CONTROLLER_BUTTON_DPAD_LEFT : SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    const std::vector<int> order = std::abs(dy) >= std::abs(dx) ? std::vector<int>{v, h, h2, v2}
                                                                : std::vector<int>{h, v, v2, h2};
    int pick = -1;
    for (int d : order)
      if (!led[id].count(d)) {
        pick = d;
        break;
      }
    if (pick < 0)
      for (int d : order)
        if (led.count(led[id][d]) == 0 || led[led[id][d]].size() < 4) {
          pick = d;
          break;
        }
    if (pick < 0 || ++presses > 400) return fail(m, "the d-pad never reaches the Cross binding");
    from = id;
    last_dir = pick;
    pad.press(pick);
  }

  void step(LauncherModel *m, const std::vector<Seen> &frame) {
    // An idle launcher waits for an event: one each frame keeps it drawing.
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
    if (++frames > 8000) return fail(m, "the test did not end within 8000 frames");
    const bool pad_busy = pad.busy(), other_busy = other.busy();
    if (pad_busy || other_busy) return;
    const Seen *button = binding_button(frame, target.row);
    switch (phase) {
      case kOpen:
        // The player has reached the Controller page for player 1 (the dashboard's Configure).
        m->config_player = 0;
        launcher_model_set_view(m, 2);
        // Any pad button arms the interface's gamepad navigation.
        pad.press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
        next(kWalk);
        return;
      case kWalk: {
        if (!button) {
          if (++waited > 300) return fail(m, "the Cross binding is not drawn on the Controller page");
          // A binding table below the fold: the d-pad scrolls down to it.
          if (waited % 6 == 0) pad.press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
          return;
        }
        waited = 0;
        const ImVec2 at(button->pos.x + 4, button->pos.y + 4);
        if (GImGui->NavId != 0) {
          if (ImGuiWindow *child = child_window_at_cursor(); child && inside(button->window, child)) {
            if (++presses > 400) return fail(m, "A never entered the panel of the Cross binding");
            from = 0;
            last_dir = -1;
            led.clear();
            pad.press(SDL_CONTROLLER_BUTTON_A);
            return;
          }
          if (cursor_rect().Contains(at)) {
            button_id = GImGui->NavId;
            pad.hold(SDL_CONTROLLER_BUTTON_A);
            next(kStarted);
            return;
          }
        }
        return walk_step(m, at);
      }
      case kStarted:
        // The capture starts on the press and waits for the pad to be let go.
        if (!listening(m) || (!drawn(frame, kReleaseFirst) && !drawn(frame, kListening))) {
          if (++waited > 200) return fail(m, "A on the Cross binding started no pad capture");
          return;
        }
        if (mode == kOtherPad) {
          // Player 1's own pad presses while the pad that started the capture holds A.
          ini_before = launcher_test_read(input_ini);
          other.press(target.other_button);
          next(kOtherPressed);
          return;
        }
        pad.release(SDL_CONTROLLER_BUTTON_A);
        next(kNavOff);
        return;
      case kOtherPressed:
        if (++waited < 10) return;
        if (launcher_test_read(input_ini) != ini_before)
          note(std::string("another pad's press bound ") + target.row + " while the capture's pad still held A: " +
               target.key + " = " + read_binding(input_ini, target.key));
        if (!listening(m))
          return fail(m, std::string("another pad's press ended the capture of ") + target.row +
                             " while its pad still held A");
        pad.release(SDL_CONTROLLER_BUTTON_A);
        next(kLetGo);
        return;
      case kLetGo:
        // A is let go: now player 1's pad binds.
        if (!drawn(frame, kListening)) {
          if (++waited > 200) return fail(m, std::string("after A was let go the button does not show ") + kListening);
          return;
        }
        other.press(target.other_button);
        next(kOwnPadBinds);
        return;
      case kOwnPadBinds:
        if (listening(m)) {
          if (++waited > 200) return fail(m, std::string("player 1's press never bound ") + target.row +
                                                 " once A was let go");
          return;
        }
        if (read_binding(input_ini, target.key) != target.other_value)
          return fail(m, std::string("input.ini holds ") + target.key + " = " + read_binding(input_ini, target.key) +
                             " after player 1's press");
        next(kDone);
        m->result = 2;
        return;
      case kNavOff:
        if (!drawn(frame, kListening)) {
          if (++waited > 200) return fail(m, std::string("after A was let go the button does not show ") + kListening);
          return;
        }
        if (!dpad_tried) {
          // The d-pad binds nothing on the Cross slot, and must not move the cursor either.
          dpad_tried = true;
          nav_before = GImGui->NavId;
          pad.press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
          return;
        }
        if (!listening(m)) return fail(m, "a d-pad press ended the capture of the Cross binding");
        if (GImGui->NavId != nav_before) return fail(m, "the d-pad moved the cursor while the capture listened");
        if (mode == kUnplug) {
          ini_before = launcher_test_read(input_ini);
          detach_virtual_pad(pad.joystick);
          pad.joystick = nullptr;
          next(kUnplugged);
          return;
        }
        pad.press(SDL_CONTROLLER_BUTTON_X);
        next(kBind);
        return;
      case kUnplugged:
        // The capture ends with its pad, as cancelled; then another pad is plugged in.
        if (listening(m) || drawn(frame, kListening)) {
          if (++waited <= 200) return;
          note("the capture of the Cross binding still listens after its pad was unplugged");
        }
        if (launcher_test_read(input_ini) != ini_before)
          note("unplugging the pad during its capture bound Cross: cross = " + read_binding(input_ini));
        other.joystick = attach_virtual_pad();
        if (!other.joystick) return fail(m, std::string("no second virtual game controller: ") + SDL_GetError());
        next(kPluggedIn);
        return;
      case kPluggedIn:
        // Once the launcher has seen the new pad, its B is held as a person's press is.
        if (++waited < 10) return;
        other.hold(SDL_CONTROLLER_BUTTON_B);
        next(kAfterB);
        return;
      case kAfterB:
        if (++waited == 5) other.release(SDL_CONTROLLER_BUTTON_B);
        if (waited < 20) return;
        if (launcher_test_read(input_ini) != ini_before)
          note("the B of the pad plugged in after the capture's pad bound Cross: cross = " +
               read_binding(input_ini));
        if (m->capture_active) note("a capture still listens after the new pad's B");
        next(kDone);
        m->result = 2;
        return;
      case kBind:
        if (listening(m) || drawn(frame, kListening)) {
          if (++waited > 200)
            return fail(m, std::string("the pad's Square button never bound Cross: the button still shows ") +
                               kListening);
          return;
        }
        bound = read_binding(input_ini);
        if (bound != "x") return fail(m, "input.ini holds cross = " + bound + " after binding the pad's x button");
        next(kRestart);
        return;
      case kRestart:
        // The cursor is still on the binding once the pad is at rest, and A starts a capture again.
        if (++waited < 10) return;
        if (GImGui->NavId != button_id) return fail(m, "the cursor left the Cross binding after it was bound");
        pad.hold(SDL_CONTROLLER_BUTTON_A);
        next(kRestarted);
        return;
      case kRestarted:
        if (!listening(m)) {
          if (++waited > 200) return fail(m, "A on the Cross binding started no second capture");
          return;
        }
        pad.release(SDL_CONTROLLER_BUTTON_A);
        next(kCancel);
        return;
      case kCancel:
        if (!drawn(frame, kListening)) {
          if (++waited > 200) return fail(m, std::string("the second capture does not show ") + kListening);
          return;
        }
        // Held for a few frames, as a person's press is: the interface must not take it too.
        pad.hold(SDL_CONTROLLER_BUTTON_B);
        next(kAfterCancel);
        return;
      case kAfterCancel:
        if (listening(m) || drawn(frame, kListening)) {
          if (++waited > 200)
            return fail(m, std::string("the pad's cancel button did not end the capture: the button still shows ") +
                               kListening);
          return;
        }
        if (++waited == 5) pad.release(SDL_CONTROLLER_BUTTON_B);
        if (waited < 15) return;
        if (read_binding(input_ini) != "x")
          return fail(m, "cancelling bound the cancel button: cross = " + read_binding(input_ini));
        if (GImGui->NavId != button_id) return fail(m, "cancelling the capture moved the cursor off the Cross binding");
        if (m->page != 2) return fail(m, "cancelling the capture left the Controller page");
        next(kDone);
        m->result = 2;
        return;
      case kDone:
        return;
    }
  }
};

Driver *g_driver = nullptr;

// Attaches the virtual game controller; answers its SDL instance id (-1 when it cannot).
int attach_pad(Driver *d) {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return -1;
  d->pad.joystick = attach_virtual_pad();
  return d->pad.joystick ? int(SDL_JoystickInstanceID(d->pad.joystick)) : -1;
}

// SDL never hands an instance id out twice in a process: when an earlier test of this process
// had a joystick, the check runs again in a process of its own.
int run_in_fresh_process() {
  const char *self = "/proc/self/exe";
  std::string filter = std::string("--gtest_filter=") + testing::UnitTest::GetInstance()->current_test_suite()->name() +
                       "." + testing::UnitTest::GetInstance()->current_test_info()->name();
  setenv("PSX_PAD_REBIND_FRESH", "1", 1);
  char *const argv[] = {const_cast<char *>(self), filter.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
  unsetenv("PSX_PAD_REBIND_FRESH");
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Opens the launcher with player 1 on a gamepad and the driver's pad attached as the first device,
// and lets the driver run it. With `first_id`, the pad must be SDL's instance 0 (a process of
// its own runs the test again when it is not). Answers "skip: ..." when it cannot run here.
std::string drive(Driver &driver, bool first_id) {
  SDL_Quit();
  // The pad's presses count while the launcher's window has the focus, which no window manager
  // hands out on the bare test display: they count here whatever window has it.
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) return "skip: " + display.why();
  const int instance = attach_pad(&driver);
  if (instance < 0) return std::string("no virtual game controller: ") + SDL_GetError();
  if (first_id && instance != 0) {
    SDL_Quit();
    if (std::getenv("PSX_PAD_REBIND_FRESH")) return "the first pad of a fresh process is not id 0";
    return run_in_fresh_process() == 0 ? "" : "the check in a process of its own failed (its output is above)";
  }

  const std::string dir = launcher_test_dir();
  PsxLauncherSetup setup(dir, 2);
  OrlixLauncherCConfig &cfg = setup.cfg;
  OrlixLauncherCSettings &settings = setup.settings;
  settings.player_source[0] = 2;  // player 1 plays on a gamepad: the launcher ties it to the one it finds
  settings.player_source[1] = 0;
  if (driver.mode == Driver::kOtherPad) {
    // Player 1 plays on a pad of another make, plugged in second: the first one walks the page.
    driver.other.joystick = attach_virtual_pad(0x1234);
    if (!driver.other.joystick) return std::string("no second virtual game controller: ") + SDL_GetError();
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(driver.other.joystick), settings.player_device[0],
                              sizeof settings.player_device[0]);
  }
  driver.input_ini = dir + "/input.ini";
  g_driver = &driver;
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  g_seen.clear();
  launcher_i18n_set_observer(observe);
  launcher_after_frame_hook = [](LauncherPlatformWindow *, LauncherModel *m) {
    g_frame.swap(g_seen);
    g_seen.clear();
    g_driver->step(m, g_frame);
  };
  char out[512] = "";
  const int result = orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  g_driver = nullptr;
  SDL_Quit();
  unsetenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS");
  if (result == 2 && driver.frames == 0) return "skip: no launcher window could open on this display";
  if (!driver.failure.empty()) return driver.failure;
  if (driver.phase != Driver::kDone) return "the launcher closed before the run ended";
  return "";
}

TEST(PadRebindWindow, TheFirstPadRebindsCrossAndCancelsItsOwnCapture) {
  Driver driver;
  const std::string why = drive(driver, true);
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  EXPECT_EQ(why, "");
}

TEST(PadRebindWindow, ACaptureWhosePadIsUnpluggedEndsAndAPadPluggedInAfterBindsNothing) {
  Driver driver;
  driver.mode = Driver::kUnplug;
  const std::string why = drive(driver, false);
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  EXPECT_EQ(why, "");
}

// Cross binds from button events; Down, a d-pad slot, also from the state of player 1's pad.
TEST(PadRebindWindow, AnotherPadBindsNothingWhileTheCapturesPadStillHoldsItsPress) {
  const Target kDown{"Down", 1, "down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, "dpdown"};
  for (const Target &target : {kCross, kDown}) {
    SCOPED_TRACE(target.row);
    Driver driver;
    driver.mode = Driver::kOtherPad;
    driver.target = target;
    const std::string why = drive(driver, false);
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    EXPECT_EQ(why, "");
  }
}

}  // namespace pad_rebind_window
