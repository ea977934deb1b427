// The launcher binding model: store dispatch, labels, hotkeys, the SNES order and the
// PlayStation gamepad profiles.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>

#include "launcher/bindings/binding_model.h"
#include "launcher/bindings/hotkeys_config.h"
#include "launcher/bindings/psx_pad_store.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_test_support.h"
#include "full_folder.h"

namespace {

struct Env {
  std::string dir = launcher_test_dir();
  LauncherSystemProfile profile{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  Env(const char *system, const std::string &config_text = "") {
    std::memset(m.get(), 0, sizeof *m);
    profile.id = system;
    m->profile = &profile;
    // Eight players on the multitap, all taken into account by the gamepad matching.
    m->player_count = 8;
    m->settings.multitap = 1;
    if (!config_text.empty()) launcher_test_write(config(), config_text);
  }
  std::string config() const { return dir + "/config.ini"; }
  std::string keybinds() const { return dir + "/keybinds.ini"; }
  void load() { launcher_binds_load(m.get(), config().c_str(), keybinds().c_str()); }
  void gamepad(int index, const char *guid, const char *name = "Gamepad") {
    launcher_model_set_source(m.get(), index, LAUNCHER_SOURCE_GAMEPAD, kLauncherNoPad, name, guid);
  }
};

LauncherPadListEntry pad(int id, const char *name, const char *guid) {
  LauncherPadListEntry e{};
  e.instance_id = LauncherPadId{id};
  std::snprintf(e.name, sizeof e.name, "%s", name);
  std::snprintf(e.guid, sizeof e.guid, "%s", guid);
  return e;
}

}  // namespace

TEST(BindingModel, PsxLabelsAndPlayersBeyondTheKeyboardStore) {
  Env env("psx");
  env.load();
  EXPECT_EQ(std::string(psx_input_ini_path()), env.dir + "/input.ini");
  EXPECT_STREQ(env.m->key_labels[0][0][6], "X");
  EXPECT_STREQ(env.m->key_labels[0][1][6], "(unbound)");
  EXPECT_STREQ(env.m->pad_labels[0][6], "a");  // no GUID: the global mapping
  launcher_binds_set_button_slot(env.m.get(), 1, 6, 1, 515);
  EXPECT_STREQ(env.m->key_labels[0][1][6], "Mouse3");
  // Player 6 has no keyboard bindings: its label changes but nothing is stored.
  launcher_binds_set_button(env.m.get(), 6, 6, int(SDL_SCANCODE_K));
  EXPECT_STREQ(env.m->key_labels[5][0][6], "K");
  launcher_binds_refresh(env.m.get());
  EXPECT_STREQ(env.m->key_labels[5][0][6], "(unbound)");
  // Without a GUID binding a gamepad control changes nothing.
  launcher_binds_set_pad_button(env.m.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  EXPECT_STREQ(env.m->pad_labels[0][6], "a");
  // With one, the device's profile changes; resetting that player resets the profile only.
  env.gamepad(0, "guid0001aaaa");
  launcher_binds_set_pad_button(env.m.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  EXPECT_STREQ(env.m->pad_labels[0][6], "y");
  launcher_binds_reset_player(env.m.get(), 1);
  EXPECT_STREQ(env.m->pad_labels[0][6], "a");
  EXPECT_STREQ(env.m->key_labels[0][1][6], "Mouse3");
}

TEST(BindingModel, KeybindsPathWithoutFolderGivesInputIniInTheWorkingFolder) {
  Env env("snes");
  launcher_binds_load(env.m.get(), nullptr, "keys.ini");
  EXPECT_STREQ(psx_input_ini_path(), "input.ini");
  EXPECT_STREQ(launcher_config_path(), "config.ini");
}

TEST(BindingModel, PsxGamepadProfiles) {
  Env env("psx");
  env.load();
  // Two gamepad players, one gamepad: both end up on its GUID.
  launcher_model_set_source(env.m.get(), 0, LAUNCHER_SOURCE_GAMEPAD, kLauncherNoPad, nullptr, nullptr);
  launcher_model_set_source(env.m.get(), 1, LAUNCHER_SOURCE_GAMEPAD, kLauncherNoPad, nullptr, nullptr);
  const LauncherPadListEntry one[1] = {pad(7, "Pad Seven", "0300aaaabbbbcccc")};
  launcher_binds_sync_psx_pad_sources(env.m.get(), one, 1);
  EXPECT_STREQ(env.m->settings.player_device[0], "0300aaaabbbbcccc");
  EXPECT_STREQ(env.m->settings.player_device[1], "0300aaaabbbbcccc");
  launcher_binds_sync_psx_pad_sources(env.m.get(), one, 1);
  EXPECT_EQ(env.m->pad_device_id[0].value, 7);
  EXPECT_STREQ(env.m->pad_device_name[0], "Pad Seven");
  // The pad's own name is remembered in input.ini once it differs from the shown one.
  char name[64];
  oui_psx_pad_binds_name(psx_input_ini_path(), "0300aaaabbbbcccc", name, sizeof name);
  EXPECT_STREQ(name, "");
  env.m->pad_device_name[0][0] = 0;
  launcher_binds_sync_psx_pad_sources(env.m.get(), one, 1);
  oui_psx_pad_binds_name(psx_input_ini_path(), "0300aaaabbbbcccc", name, sizeof name);
  EXPECT_STREQ(name, "Pad Seven");
  // "Gamepad" never replaces a better name; unplugged, the player keeps its GUID and the name.
  const LauncherPadListEntry generic[1] = {pad(8, "Gamepad", "0300aaaabbbbcccc")};
  launcher_binds_sync_psx_pad_sources(env.m.get(), generic, 1);
  EXPECT_STREQ(env.m->pad_device_name[0], "Pad Seven");
  launcher_binds_sync_psx_pad_sources(env.m.get(), nullptr, 0);
  EXPECT_STREQ(env.m->settings.player_device[0], "0300aaaabbbbcccc");
  EXPECT_FALSE(env.m->pad_device_id[0].present());
  EXPECT_STREQ(env.m->pad_device_name[0], "Pad Seven");
  // Found again as SDL's first pad (id 0), it is connected.
  const LauncherPadListEntry first[1] = {pad(0, "Pad Seven", "0300aaaabbbbcccc")};
  launcher_binds_sync_psx_pad_sources(env.m.get(), first, 1);
  EXPECT_TRUE(env.m->pad_device_id[0].present());
  EXPECT_EQ(env.m->pad_device_id[0].value, 0);
  // A GUID without a profile falls back to "Controller …<last 8>".
  env.gamepad(2, "0300ffffeeee1234abcd");
  launcher_binds_sync_psx_pad_sources(env.m.get(), nullptr, 0);
  EXPECT_STREQ(env.m->pad_device_name[2], "Controller \xE2\x80\xA6" "1234abcd");
  // Renamed: the user's name wins over what the pad reports.
  launcher_binds_rename_psx_gamepad(env.m.get(), 1, "Living Room");
  launcher_binds_sync_psx_pad_sources(env.m.get(), one, 1);
  EXPECT_STREQ(env.m->pad_device_name[0], "Living Room");
  EXPECT_EQ(launcher_binds_psx_name_is_custom("0300aaaabbbbcccc"), 1);
  // Deleting switches every player on that GUID to the keyboard, before and after the deleter.
  launcher_binds_delete_psx_gamepad(env.m.get(), 2);
  EXPECT_EQ(env.m->settings.player_source[0], LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_EQ(env.m->settings.player_source[1], LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_STREQ(env.m->settings.player_device[0], "");
  EXPECT_EQ(env.m->settings.player_source[2], LAUNCHER_SOURCE_GAMEPAD);
  // Play with a gamepad player without a profile creates it with the player's dead zone.
  env.m->settings.deadzone_pct[2] = 25;
  launcher_binds_prepare_psx_launch(env.m.get(), nullptr, 0);
  EXPECT_EQ(oui_psx_pad_binds_deadzone(psx_input_ini_path(), "0300ffffeeee1234abcd"), 25);
  EXPECT_NE(launcher_test_read(psx_input_ini_path()).find("[mapping.0300ffffeeee1234abcd]\ndeadzone  = 25\n"),
            std::string::npos);
}

TEST(BindingModel, PsxGamepadMatchingStopsAtThePlayersTheMultitapShows) {
  Env env("psx");
  env.load();
  env.m->settings.multitap = 0;  // two players on the console's own ports
  launcher_model_set_source(env.m.get(), 1, LAUNCHER_SOURCE_GAMEPAD, kLauncherNoPad, nullptr, nullptr);
  launcher_model_set_source(env.m.get(), 2, LAUNCHER_SOURCE_GAMEPAD, kLauncherNoPad, nullptr, nullptr);
  const LauncherPadListEntry pads[2] = {pad(3, "Pad Three", "0300aaaa00000003"), pad(4, "Pad Four", "0300aaaa00000004")};
  launcher_binds_sync_psx_pad_sources(env.m.get(), pads, 2);
  EXPECT_STREQ(env.m->settings.player_device[1], "0300aaaa00000003");
  EXPECT_STREQ(env.m->pad_device_name[1], "Pad Three");
  EXPECT_STREQ(env.m->settings.player_device[2], "");
  env.m->settings.multitap = 1;
  launcher_binds_sync_psx_pad_sources(env.m.get(), pads, 2);
  EXPECT_STREQ(env.m->settings.player_device[2], "0300aaaa00000004");
}

TEST(BindingModel, HotkeysInConfigIni) {
  Env env("psx", "# mine\n[KeyMap]\nRewind = F9 # quick rewind\nBogus = X\n\n[Other]\nk = v\n");
  env.load();
  EXPECT_STREQ(env.m->hotkey_labels[14], "F9");
  EXPECT_STREQ(env.m->hotkey_labels[0], "Alt+Return");
  EXPECT_STREQ(env.m->hotkey_labels[5], "");
  launcher_binds_set_hotkey(env.m.get(), 0, SDLK_RETURN, KMOD_LALT | KMOD_LGUI);
  launcher_binds_set_hotkey(env.m.get(), 4, 0, 0);
  EXPECT_STREQ(env.m->hotkey_labels[4], "(unbound)");
  launcher_binds_set_hotkey(env.m.get(), 16, SDLK_a, 0);
  EXPECT_EQ(launcher_test_read(env.config()),
            "# mine\n[KeyMap]\nRewind = F9 # quick rewind\nBogus = X\nFullscreen = Alt+Return\nTurbo = \n\n[Other]\nk = v\n");
  launcher_hotkeys_load_labels(env.m.get());
  EXPECT_STREQ(env.m->hotkey_labels[4], "");
}

TEST(BindingModel, SnesGamepadOrder) {
  Env env("snes", "[GamepadMap]\nControls = A, , B,Y\n");
  env.load();
  char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS];
  snes_gamepad_read_config_order(0, slots);
  EXPECT_STREQ(slots[0], "A");
  EXPECT_STREQ(slots[1], "B");
  EXPECT_STREQ(slots[2], "Y");
  EXPECT_STREQ(slots[3], "DpadRight");
  EXPECT_STREQ(env.m->pad_labels[0][0], "A");
  EXPECT_STREQ(env.m->pad_labels[0][3], "D-Pad Right");
  // Left trigger with a negative direction binds nothing; with a positive one L2 goes into the
  // slot of launcher button L (config slot 10), and all twelve are written.
  launcher_binds_set_pad_button(env.m.get(), 1, 8, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1);
  EXPECT_EQ(launcher_test_read(env.config()), "[GamepadMap]\nControls = A, , B,Y\n");
  launcher_binds_set_pad_button(env.m.get(), 1, 8, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  EXPECT_STREQ(env.m->pad_labels[0][8], "L2");
  EXPECT_EQ(launcher_test_read(env.config()),
            "[GamepadMap]\nControls = A, B, Y, DpadRight, Back, Start, B, A, Y, X, L2, Rb\n");
  launcher_binds_reset_player(env.m.get(), 2);
  EXPECT_EQ(launcher_test_read(env.config()),
            "[GamepadMap]\nControls = A, B, Y, DpadRight, Back, Start, B, A, Y, X, L2, Rb\n"
            "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
  char label[32];
  snes_gamepad_label("rb", label);
  EXPECT_STREQ(label, "R1");
}

// Every PlayStation binding change the launcher makes, with keybinds.ini and input.ini in a folder
// that is full or closed: both files keep their bytes, and the launcher's notice, where the player
// is looking, says that the binding was not saved and why.
TEST(BindingModel, PsxChangesThatCannotBeSavedAreSaidOnTheNotice) {
  using test_files::FullFolder;
  constexpr const char *kGuid = "030000005e0400008e02000014010000";
  struct Case {
    const char *name;
    void (*change)(LauncherModel *m);
    const char *file;  // the file the notice names
  };
  const Case cases[] = {
      {"key", [](LauncherModel *m) { launcher_binds_set_button_slot(m, 1, 6, 0, int(SDL_SCANCODE_K)); }, "keybinds.ini"},
      {"alternate key", [](LauncherModel *m) { launcher_binds_set_button_slot(m, 2, 6, 1, 515); }, "keybinds.ini"},
      {"keyboard reset", [](LauncherModel *m) { launcher_binds_reset_player(m, 2); }, "keybinds.ini"},
      {"pad button", [](LauncherModel *m) { launcher_binds_set_pad_button(m, 1, 6, 1, SDL_CONTROLLER_BUTTON_X, 0); },
       "input.ini"},
      {"pad reset", [](LauncherModel *m) { launcher_binds_reset_player(m, 1); }, "input.ini"},
      {"pad rename", [](LauncherModel *m) { launcher_binds_rename_psx_gamepad(m, 1, "Sofa pad"); }, "input.ini"},
      {"pad profile", [](LauncherModel *m) { launcher_binds_save_psx_gamepad(m, 1); }, "input.ini"},
      {"pad forgotten", [](LauncherModel *m) { launcher_binds_delete_psx_gamepad(m, 1); }, "input.ini"},
      {"play", [](LauncherModel *m) { launcher_binds_prepare_psx_launch(m, nullptr, 0); }, "input.ini"},
  };
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (failure == FullFolder::kFull ? ", full folder" : ", read-only folder"));
      Env env("psx");
      FullFolder folder(env.dir + "/closed");
      if (!folder.ready(failure)) {
        skipped += folder.why() + "\n";
        continue;
      }
      env.dir = folder.path().string();
      env.load();
      env.gamepad(0, kGuid, "Pad");
      launcher_binds_save_psx_gamepad(env.m.get(), 1);
      ASSERT_STREQ(env.m->notice, "");
      const std::string keys = launcher_test_read(env.keybinds()), pads = launcher_test_read(env.dir + "/input.ini");
      ASSERT_NE(pads.find(kGuid), std::string::npos) << pads;
      ASSERT_TRUE(folder.fail(failure));
      testing::internal::CaptureStderr();
      c.change(env.m.get());
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(launcher_test_read(env.keybinds()), keys);
      EXPECT_EQ(launcher_test_read(env.dir + "/input.ini"), pads);
      const std::string notice = env.m->notice;
      EXPECT_EQ(notice.rfind(std::string("The bindings could not be saved to ") + c.file + ": ", 0), 0u) << notice;
      EXPECT_NE(notice.find(folder.cause(failure)), std::string::npos) << notice;
      EXPECT_NE(err.find(notice), std::string::npos) << err;
    }
  }
  // Opening the launcher where neither file can be made says so too.
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    Env env("psx");
    FullFolder folder(env.dir + "/closed");
    if (!folder.ready(failure)) continue;
    env.dir = folder.path().string();
    ASSERT_TRUE(folder.fail(failure));
    testing::internal::CaptureStderr();
    env.load();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(env.keybinds()));
    EXPECT_NE(std::string(env.m->notice).find(folder.cause(failure)), std::string::npos) << env.m->notice;
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}
