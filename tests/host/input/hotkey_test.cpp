// Hotkey map: defaults, config.ini parsing, modifier matching and labels.
#include <gtest/gtest.h>

#include <SDL.h>

#include "host/input/hotkeys.h"
#include "host/host_test_support.h"

TEST(HotkeyMap, Defaults) {
  // A null path selects the built-in map, whatever an earlier test loaded.
  host_keymap_load(nullptr);
  struct Case {
    int action;
    SDL_Keycode key;
    SDL_Scancode sc;
    int mods;
  } cases[] = {
      {HK_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT},
      {HK_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT},
      {HK_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL},
      {HK_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0},
      {HK_VOLUME_UP, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, KMOD_NUM},
      {HK_VOLUME_DOWN, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0},
      {HK_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0},
      {HK_REWIND, SDLK_F8, SDL_SCANCODE_F8, 0},
      {HK_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0},
      {HK_RUNTIME_MENU, SDLK_F1, SDL_SCANCODE_F1, 0},
      {HK_SWAP_CONTROLLER_PORTS, SDLK_F6, SDL_SCANCODE_F6, 0},
  };
  // The rows show that either Alt key satisfies an Alt binding and that Num Lock, being on, does
  // not block keypad plus.
  for (const Case &c : cases) EXPECT_TRUE(host_keymap_match_event(c.action, c.key, c.sc, c.mods)) << c.action;
  // Ctrl+F is not triggered by Ctrl+Shift+F, and plain F is not triggered by Ctrl+F.
  EXPECT_FALSE(host_keymap_match_event(HK_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL | KMOD_LSHIFT));
  EXPECT_FALSE(host_keymap_match_event(HK_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL));
  // The action count used as an action number matches no event.
  EXPECT_FALSE(host_keymap_match_event(HK_ACTION_COUNT, SDLK_f, SDL_SCANCODE_F, 0));
  char label[64];
  // Fullscreen also has Ctrl+F, but the label names just one binding, Alt+RETURN.
  EXPECT_STREQ(host_keymap_label(HK_FULLSCREEN, label, sizeof label), "Alt+RETURN");
  EXPECT_STREQ(host_keymap_label(HK_VOLUME_UP, label, sizeof label), "KEYPAD +");
  // Polling takes an array indexed by scancode, with the modifiers passed separately; holding
  // Shift stops the plain Tab binding.
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_TAB] = 1;
  EXPECT_TRUE(host_keymap_down(HK_TURBO, keys, 0));
  EXPECT_FALSE(host_keymap_down(HK_TURBO, keys, KMOD_LSHIFT));
}

TEST(HotkeyMap, ConfigIniSection) {
  const std::string dir = host_test_tmpdir();
  const std::string path = dir + "/config.ini";
  host_test_write(path,
                  "[Launcher]\nTurbo = F2\n"
                  "[keymap]\n"
                  "  Turbo = A, B, C, D, E\n"
                  "SaveStateMenu = None\n"
                  "fullscreen = shift+ctrl+G, Nosuchkey\n"
                  "VolumeUp = =\n"
                  "Bogus = F3\n");
  ::testing::internal::CaptureStderr();
  // The warning about an unknown key goes to stderr, so the capture has to surround the load.
  host_keymap_load(path.c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("host_keymap: unknown key 'Nosuchkey'"), std::string::npos);
  // Five keys are listed and four are kept: D still matches and E does not. The Turbo line under
  // [Launcher] adds nothing.
  EXPECT_EQ(host_keymap_action(HK_TURBO)->count, 4);
  EXPECT_TRUE(host_keymap_match_event(HK_TURBO, SDLK_d, SDL_SCANCODE_D, 0));
  EXPECT_FALSE(host_keymap_match_event(HK_TURBO, SDLK_e, SDL_SCANCODE_E, 0));
  // "None" leaves the default F7 in place here; it does not unbind the action.
  EXPECT_TRUE(host_keymap_match_event(HK_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0));
  // Left Shift with right Ctrl satisfies "shift+ctrl+G": the side does not matter, but both
  // modifiers must be held.
  EXPECT_TRUE(host_keymap_match(HK_FULLSCREEN, SDLK_g, KMOD_LSHIFT | KMOD_RCTRL));
  EXPECT_FALSE(host_keymap_match(HK_FULLSCREEN, SDLK_g, KMOD_LSHIFT));
  char label[64];
  // The label puts Ctrl before Shift although the file has them the other way round, and the
  // unknown second key leaves the first one usable.
  EXPECT_STREQ(host_keymap_label(HK_FULLSCREEN, label, sizeof label), "Ctrl+Shift+G");
  // "VolumeUp = =" is split at its first equals sign, which leaves the second one as the key.
  EXPECT_STREQ(host_keymap_label(HK_VOLUME_UP, label, sizeof label), "EQUAL");
  // The map is shared by the whole process, so the defaults are restored for later tests.
  host_keymap_load(nullptr);
}
