// The run loop's input-capture routing with synthetic SDL events: while a capture listens no
// event but a key's release reaches the interface; Escape ends every capture; assist bindings take buttons, chords
// and stick directions but not Select alone; a PlayStation pad binding takes only the player's
// own pad and the d-pad button its slot expects.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/bindings/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

SDL_Event key_down(SDL_Scancode sc) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  return e;
}
SDL_Event pad_button(int which, int button) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.which = which;
  e.cbutton.button = Uint8(button);
  return e;
}
SDL_Event pad_axis(int which, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = which;
  e.caxis.axis = Uint8(axis);
  e.caxis.value = Sint16(value);
  return e;
}

struct Routing : testing::Test {
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  OrlixLauncherCSettings s{};
  OrlixLauncherCConfig cfg{};
  LauncherPlatformWindow w{};
  test_files::TempDir temp{"psx-capture"};
  fs::path dir = temp.path();
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.players = 2;
    static const char *const kAssist[] = {"Rewind", "Save state menu"};
    cfg.assist_labels = kAssist;
    cfg.assist_count = 2;
    cfg.offers_assist_bindings = 1;
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    // Bindings go to files in the test's own folder.
    launcher_binds_load(m.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
  }
  bool route(const SDL_Event &e) { return launcher_route_event(&w, m.get(), e); }
};

TEST_F(Routing, WithoutACaptureEventsReachTheInterface) {
  EXPECT_TRUE(route(key_down(SDL_SCANCODE_A)));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  EXPECT_TRUE(route(quit));
  EXPECT_TRUE(w.close_requested);
}

TEST_F(Routing, EscapeEndsEveryCapture) {
  launcher_model_begin_hk_capture(m.get(), 0);
  ASSERT_TRUE(m->hotkey_capture_active);
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_ESCAPE)));
  EXPECT_FALSE(m->hotkey_capture_active);
  launcher_model_begin_capture(m.get(), 3);
  ASSERT_TRUE(m->capture_active);
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_ESCAPE)));
  EXPECT_FALSE(m->capture_active);
}

// The press that starts a capture reached the interface; its release must too, or the interface
// takes the key for held and the next press of it does nothing. A release binds nothing.
TEST_F(Routing, AKeyReleasedWhileACaptureListensReachesTheInterfaceAndBindsNothing) {
  SDL_Event up = key_down(SDL_SCANCODE_SPACE);
  up.type = SDL_KEYUP;
  const auto begin_hotkey = [](LauncherModel *m) { launcher_model_begin_hk_capture(m, 1); };
  const auto begin_binding = [](LauncherModel *m) { launcher_model_begin_capture(m, 4); };
  for (const auto &begin : {+begin_hotkey, +begin_binding}) {
    begin(m.get());
    const char before = m->hotkey_labels[1][0];
    EXPECT_TRUE(route(up));
    EXPECT_TRUE(m->hotkey_capture_active || m->capture_active) << "a release ended the capture";
    EXPECT_EQ(m->hotkey_labels[1][0], before);
    EXPECT_FALSE(route(key_down(SDL_SCANCODE_ESCAPE)));
    EXPECT_FALSE(m->hotkey_capture_active || m->capture_active);
  }
}

TEST_F(Routing, AHotkeyCaptureSkipsModifiersAndTakesTheNextKey) {
  launcher_model_begin_hk_capture(m.get(), 1);
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_LSHIFT)));
  EXPECT_TRUE(m->hotkey_capture_active);
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_F5)));
  EXPECT_FALSE(m->hotkey_capture_active);
}

TEST_F(Routing, AssistPadCaptureTakesButtonsChordsAndSticksButNotSelectAlone) {
  ASSERT_TRUE(m->offers_assist_bindings);
  launcher_model_begin_assist_capture(m.get(), 0, 1);
  EXPECT_FALSE(route(pad_button(3, SDL_CONTROLLER_BUTTON_BACK)));
  EXPECT_TRUE(m->capture_active);  // Select alone waits for a chord
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_B)));
  EXPECT_TRUE(m->capture_active);  // keys are dropped
  EXPECT_FALSE(route(pad_button(3, SDL_CONTROLLER_BUTTON_A)));
  EXPECT_FALSE(m->capture_active);
  EXPECT_EQ(m->settings.assist_pads[0], SDL_CONTROLLER_BUTTON_A + 1);
  launcher_model_begin_assist_capture(m.get(), 0, 1);
  EXPECT_FALSE(route(pad_axis(3, 1, 19999)));
  EXPECT_TRUE(m->capture_active);
  EXPECT_FALSE(route(pad_axis(3, 1, 25000)));
  EXPECT_EQ(m->settings.assist_pads[0], 100 + 2 * 1 + 1);
  launcher_model_begin_assist_capture(m.get(), 0, 0);
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_K)));
  EXPECT_EQ(m->settings.assist_keys[0], int(SDL_SCANCODE_K));
}

TEST_F(Routing, PlayStationPadCaptureTakesOnlyThePlayersPadAndTheExpectedDpadButton) {
  m->config_player = 0;
  // SDL numbers pads from 0: the first pad it sees is as much a pad as a later one.
  for (const int own : {0, 5}) {
    SCOPED_TRACE(own);
    const int other = own + 1;
    m->pad_device_id[0] = LauncherPadId{own};
    launcher_model_begin_pad_capture(m.get(), 0);  // slot 0: d-pad up
    ASSERT_TRUE(m->capture_active);
    EXPECT_FALSE(route(pad_button(other, SDL_CONTROLLER_BUTTON_DPAD_UP)));  // another player's pad
    EXPECT_TRUE(m->capture_active);
    EXPECT_FALSE(route(pad_button(own, SDL_CONTROLLER_BUTTON_A)));  // Cross
    EXPECT_TRUE(m->capture_active);
    EXPECT_FALSE(route(pad_button(own, SDL_CONTROLLER_BUTTON_DPAD_DOWN)));
    EXPECT_TRUE(m->capture_active);
    EXPECT_FALSE(route(pad_button(own, SDL_CONTROLLER_BUTTON_DPAD_UP)));
    EXPECT_FALSE(m->capture_active);
    // Slot 5 refuses the d-pad and the sticks, and takes a trigger.
    launcher_model_begin_pad_capture(m.get(), 5);
    EXPECT_FALSE(route(pad_button(own, SDL_CONTROLLER_BUTTON_DPAD_LEFT)));
    EXPECT_FALSE(route(pad_axis(own, SDL_CONTROLLER_AXIS_LEFTX, 30000)));
    EXPECT_TRUE(m->capture_active);
    EXPECT_FALSE(route(pad_axis(own, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)));
    EXPECT_FALSE(m->capture_active);
  }
  // A player without a pad takes no pad's input, the first one's included.
  m->pad_device_id[0] = kLauncherNoPad;
  launcher_model_begin_pad_capture(m.get(), 5);
  EXPECT_FALSE(route(pad_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)));
  EXPECT_FALSE(route(pad_axis(-1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)));
  EXPECT_TRUE(m->capture_active);
}

TEST_F(Routing, AKeyboardBindingEndsTheCaptureAndNeverReachesTheInterface) {
  launcher_model_begin_capture(m.get(), 4);
  ASSERT_TRUE(m->capture_active);
  SDL_Event up{};
  up.type = SDL_MOUSEBUTTONUP;
  up.button.button = SDL_BUTTON_LEFT;
  EXPECT_FALSE(route(up));
  EXPECT_TRUE(m->capture_active);
  EXPECT_FALSE(route(key_down(SDL_SCANCODE_J)));
  EXPECT_FALSE(m->capture_active);
}

}  // namespace
