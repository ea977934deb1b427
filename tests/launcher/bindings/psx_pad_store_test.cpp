// The PlayStation gamepad mapping store: input.ini's sections, healing, profiles and the round
// trip to the running game's reader.
#include <gtest/gtest.h>

#include <SDL.h>

#include "core/shown_text.h"
#include "host/input/input_ini.h"
#include "host/input/input_map.h"
#include "launcher/bindings/psx_pad_store.h"
#include "launcher/launcher_test_support.h"
#include "tests/python_reader.h"

namespace {

// An empty guid asks for the global mapping, any other for that device's own. The label is copied
// out of a local buffer, so the caller owns the result.
std::string label(const std::string &path, const char *guid, int key) {
  char buf[48];
  oui_psx_pad_binds_label(path.c_str(), guid, key, buf, sizeof buf);
  return buf;
}

// The ls_up line is there on purpose: a mapping that has a stick line needs no rewrite on that
// account, so only the two D-pad values decide whether the file changes.
std::string mapping_text(const char *up, const char *down) {
  return std::string("[mapping]\nup = ") + up + "\ndown = " + down + "\nls_up = lefty-\n";
}

}  // namespace

TEST(PsxPadStore, MissingFileGetsHeadAndDefaultMapping) {
  const std::string path = launcher_test_dir() + "/input.ini";
  oui_psx_pad_binds_init(path.c_str());
  const std::string text = launcher_test_read(path);
  EXPECT_EQ(text.rfind("; Vantrel input mapping. PSX buttons are active when any listed\n", 0), 0u);
  EXPECT_NE(text.find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\nup        = dpup\n"),
            std::string::npos);
  EXPECT_NE(text.find("rs_right  = rightx+\n\n"), std::string::npos);
  // The leading newline ties the match to the start of a line, so a mention inside a comment would
  // not count. No device is known yet, so neither section is written.
  EXPECT_EQ(text.find("\n[gamepads]"), std::string::npos);
  EXPECT_EQ(text.find("\n[mapping."), std::string::npos);
}

TEST(PsxPadStore, DpadCollisionsHealAndRewriteOnlyWhenNeeded) {
  const std::string dir = launcher_test_dir();
  const std::string healed = dir + "/healed.ini", swapped = dir + "/swapped.ini";
  // Both directions on dpdown is the collision: up goes back to its default dpup, down keeps its
  // value, and the file is rewritten with aligned keys.
  launcher_test_write(healed, mapping_text("dpdown", "dpdown"));
  oui_psx_pad_binds_init(healed.c_str());
  EXPECT_EQ(label(healed, "", 0), "dpup");
  EXPECT_NE(launcher_test_read(healed).find("up        = dpup\ndown      = dpdown\n"), std::string::npos);
  // Up and down swapped is no collision; with a stick line present the file is left alone.
  launcher_test_write(swapped, mapping_text("dpdown", "dpup"));
  oui_psx_pad_binds_init(swapped.c_str());
  EXPECT_EQ(label(swapped, "", 0), "dpdown");
  // A rewrite would pad the keys into columns, so an identical text shows that nothing was
  // written.
  EXPECT_EQ(launcher_test_read(swapped), mapping_text("dpdown", "dpup"));
}

TEST(PsxPadStore, KeepsForeignLinesAndOnlyTheFirstSource) {
  const std::string path = launcher_test_dir() + "/input.ini";
  launcher_test_write(path,
                      "; my notes\n\n[controller]\nenabled = true\n\ndeadzone = 4000\n"
                      "[mapping]\ncross = b, x\ncircle = none\nsquare = DISABLED\n"
                      "[mapping.ABCDEF0123456789]\ncross = y\ncircle =\nname = Pad One\n");
  oui_psx_pad_binds_init(path.c_str());
  const std::string text = launcher_test_read(path);
  // The player's comment and the controller's own values survive the rewrite; the blank lines
  // between them do not.
  EXPECT_EQ(text.rfind("; my notes\n[controller]\nenabled = true\ndeadzone = 4000\n[gamepads]\n", 0), 0u) << text;
  EXPECT_NE(text.find("abcdef0123456789 = Pad One\n"), std::string::npos);
  // Only the first source of "b, x" is kept, and DISABLED is written back as none.
  EXPECT_NE(text.find("circle    = none\ncross     = b\nsquare    = none\n"), std::string::npos);
  // The device's guid is turned to lower case and its name moves to [gamepads]. The settings it
  // lacked are filled in: deadzone 10 and name_custom 0, as the player did not type the name.
  EXPECT_NE(text.find("[mapping.abcdef0123456789]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos);
  // An empty per-device source shows the global one (here none, so the default).
  EXPECT_EQ(label(path, "abcdef0123456789", 6), "y");
  EXPECT_EQ(label(path, "abcdef0123456789", 5), "b");
  EXPECT_EQ(label(path, "abcdef0123456789", 24), "(unbound)");
}

TEST(PsxPadStore, ProfilesNamesAndTheSeventeenthGuid) {
  const std::string path = launcher_test_dir() + "/input.ini";
  oui_psx_pad_binds_init(path.c_str());
  // "Gamepad" says nothing about which pad it is, so the name stays empty, while the deadzone of
  // 30 is kept.
  oui_psx_pad_binds_remember(path.c_str(), "g0", "Gamepad", 30);
  char buf[64];
  oui_psx_pad_binds_name(path.c_str(), "g0", buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(oui_psx_pad_binds_deadzone(path.c_str(), "g0"), 30);
  oui_psx_pad_binds_rename(path.c_str(), "g0", "Mine");
  // A name the player gave is not replaced by the one the device reports. The deadzone is still
  // updated, with 150 cut to the limit of 100.
  oui_psx_pad_binds_remember(path.c_str(), "g0", "Other Name", 150);
  oui_psx_pad_binds_name(path.c_str(), "g0", buf, sizeof buf);
  EXPECT_STREQ(buf, "Mine");
  EXPECT_EQ(oui_psx_pad_binds_name_is_custom(path.c_str(), "g0"), 1);
  EXPECT_EQ(oui_psx_pad_binds_deadzone(path.c_str(), "g0"), 100);
  // Fifteen more profiles beside g0 fill the store to its limit of 16.
  for (int i = 1; i < 16; ++i) oui_psx_pad_binds_save_profile(path.c_str(), ("guid-long-" + std::to_string(i)).c_str(), "", 0, -1);
  EXPECT_EQ(oui_psx_pad_binds_known_count(path.c_str()), 16);
  // The seventeenth is not stored: asking for it gives the defaults, deadzone 10 and no custom
  // name, instead of the 50 and 1 passed here.
  oui_psx_pad_binds_save_profile(path.c_str(), "g17", "Seventeen", 1, 50);
  EXPECT_EQ(oui_psx_pad_binds_known_count(path.c_str()), 16);
  EXPECT_EQ(oui_psx_pad_binds_deadzone(path.c_str(), "g17"), 10);
  EXPECT_EQ(oui_psx_pad_binds_name_is_custom(path.c_str(), "g17"), 0);
  char guid[40], lab[64];
  // Profiles are listed in the order they were added, so index 1 is the first one after g0.
  ASSERT_EQ(oui_psx_pad_binds_known_at(path.c_str(), 1, guid, sizeof guid, lab, sizeof lab), 1);
  EXPECT_STREQ(guid, "guid-long-1");
  // A profile without a name is labelled with the last eight characters of its guid. The literal
  // is split because the d that follows would otherwise be read as part of the hex escape.
  EXPECT_STREQ(lab, "Controller \xE2\x80\xA6" "d-long-1");
  // Valid indexes run from 0 to 15, so 16 is the first one past the end.
  EXPECT_EQ(oui_psx_pad_binds_known_at(path.c_str(), 16, guid, sizeof guid, lab, sizeof lab), 0);
  // Reloaded from the file, everything is as it was.
  oui_psx_pad_binds_init(path.c_str());
  EXPECT_EQ(oui_psx_pad_binds_known_count(path.c_str()), 16);
  oui_psx_pad_binds_name(path.c_str(), "g0", buf, sizeof buf);
  EXPECT_STREQ(buf, "Mine");
  oui_psx_pad_binds_delete(path.c_str(), "g0");
  EXPECT_EQ(oui_psx_pad_binds_known_count(path.c_str()), 15);
}

TEST(PsxPadStore, BindingAndResettingADevice) {
  const std::string path = launcher_test_dir() + "/input.ini";
  oui_psx_pad_binds_init(path.c_str());
  // The arguments after the guid are the key, the kind (1 a button, 2 an axis), the SDL code and
  // the axis direction.
  oui_psx_pad_binds_set(path.c_str(), "dev", 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
  oui_psx_pad_binds_set(path.c_str(), "dev", 16, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
  // Kind 9 is neither a button nor an axis, so the bind is emptied rather than left as it was.
  oui_psx_pad_binds_set(path.c_str(), "dev", 7, 9, 0, 0);
  EXPECT_EQ(label(path, "dev", 6), "b");
  EXPECT_EQ(label(path, "dev", 16), "righty-");
  EXPECT_EQ(label(path, "dev", 7), "x");  // emptied: shows the global source
  // The global square is x, so this line can only come from the device's section: the file says
  // none although the label shows the global source.
  EXPECT_NE(launcher_test_read(path).find("square    = none\n"), std::string::npos);
  // Resetting the device brings back the defaults for the button and the stick alike.
  oui_psx_pad_binds_reset(path.c_str(), "dev");
  EXPECT_EQ(label(path, "dev", 6), "a");
  EXPECT_EQ(label(path, "dev", 16), "lefty-");
}

// The running game reads what the launcher wrote: global and per-device sources agree.
TEST(PsxPadStore, RoundTripToTheGamesReader) {
  const std::string path = launcher_test_dir() + "/input.ini";
  oui_psx_pad_binds_init(path.c_str());
  // Key 6 is read by the game as PE_CROSS, and key 9 below as PE_L2. These numbers have to stay in
  // step with the game's names.
  oui_psx_pad_binds_set(path.c_str(), "03000000de280000ff11000001000000", 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  oui_psx_pad_binds_set(path.c_str(), "03000000de280000ff11000001000000", 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
  // Fills the game's own tables, controller_map for the global mapping and controller_maps_by_guid
  // for the devices. The checks below read those and not the launcher's store.
  ASSERT_EQ(controller_load_input_ini(path.c_str()), 1);
  const auto it = controller_maps_by_guid.find("03000000de280000ff11000001000000");
  ASSERT_NE(it, controller_maps_by_guid.end());
  // Exactly one source means the new bind replaced the default instead of joining it.
  ASSERT_EQ(it->second[PE_CROSS].sources.size(), 1u);
  EXPECT_EQ(it->second[PE_CROSS].sources[0].kind, SRC_BUTTON);
  EXPECT_EQ(it->second[PE_CROSS].sources[0].code, int(SDL_CONTROLLER_BUTTON_Y));
  ASSERT_EQ(it->second[PE_L2].sources.size(), 1u);
  EXPECT_EQ(it->second[PE_L2].sources[0].kind, SRC_AXIS_POS);
  EXPECT_EQ(it->second[PE_L2].sources[0].code, int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  // The device's binds must not leak into the global mapping, where cross is still A.
  ASSERT_EQ(controller_map[PE_CROSS].sources.size(), 1u);
  EXPECT_EQ(controller_map[PE_CROSS].sources[0].code, int(SDL_CONTROLLER_BUTTON_A));
  // The game's mapping is global to the process, so it is put back for the tests that follow.
  controller_map_reset_defaults();
}

// A pad's name reads back as the player typed it, with the program's reader and with python's
// configparser; a name input.ini cannot hold (not UTF-8, a line break) is refused by name and the
// old name stays. A device's own name of that kind is kept with the offending bytes replaced.
TEST(PsxPadStore, PadNamesReadBackOrAreRefusedByName) {
  const std::string path = launcher_test_dir() + "/input.ini";
  // The names are printed as hex so that escape characters and line separators reach the test
  // unchanged. Interpolation is off so that configparser gives the raw values.
  const std::string script =
      "import sys, configparser\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.read(sys.argv[1], encoding='utf-8')\n"
      "print('g0=' + c['gamepads']['g0'].encode('utf-8').hex())\n"
      "print('g1=' + c['gamepads']['g1'].encode('utf-8').hex())\n";
  // Some literals are split after a hex escape because the next letter, such as the b of "byte",
  // is a hex digit too. In the last row 62 letters and a two-byte character make 64 bytes, one
  // more than a 64-byte buffer holds beside its terminator, so the whole character is dropped.
  const struct {
    std::string name;
    bool kept;
    std::string from_device;  // as the device's own name is kept
  } cases[] = {
      {"quote\"d", true, "quote\"d"},
      {"back\\slash\\x1b", true, "back\\slash\\x1b"},
      {"esc\x1b[31m", true, "esc\x1b[31m"},
      {"sep\xe2\x80\xa8" "arator", true, "sep\xe2\x80\xa8" "arator"},
      {"new\nline", false, "new line"},
      {"cr\rin", false, "cr in"},
      {"bad\xff" "byte", false, "bad?byte"},
      // Longer than a profile holds: cut between characters, never inside one.
      {std::string(62, 'x') + "\xc3\xa9", true, std::string(62, 'x')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(psx_shown_text(c.name));
    // Without this the names saved by the previous row would still be in the file.
    std::remove(path.c_str());
    oui_psx_pad_binds_init(path.c_str());
    oui_psx_pad_binds_remember(path.c_str(), "g1", c.name.c_str(), 30);
    // Gives g0 a known name first, so that a refused rename can be seen to leave it in place.
    ASSERT_EQ(oui_psx_pad_binds_rename(path.c_str(), "g0", "Before"), 1);
    // Capturing starts only now, so the text holds what this rename prints and nothing from the
    // set-up above.
    testing::internal::CaptureStderr();
    const int renamed = oui_psx_pad_binds_rename(path.c_str(), "g0", c.name.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(renamed, c.kept ? 1 : 0) << err;
    // A name that is kept may still be cut to length, so the expected text is the from_device
    // column rather than the name as typed.
    const std::string want = c.kept ? c.from_device : "Before";
    if (c.kept) {
      EXPECT_EQ(err, "");
    } else {
      // The whole output is compared: one line with the reason, and nothing else printed.
      EXPECT_EQ(err, "vantrel: " + input_ini_name_refusal(c.name) + "\n");
      EXPECT_NE(err.find("the pad name \"" + psx_shown_text(c.name) + "\" cannot be kept in input.ini: "),
                std::string::npos);
    }
    // The program's own reader, from the file.
    oui_psx_pad_binds_init(path.c_str());
    char buf[64];
    oui_psx_pad_binds_name(path.c_str(), "g0", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), want);
    // The device's own name is never refused; "new\nline", for example, is kept as "new line".
    oui_psx_pad_binds_name(path.c_str(), "g1", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.from_device);
    int status = 0;
    const std::string python = python_reader::run(script, path, &status);
    // 127 is the shell's status for a command it cannot find. Skipping leaves the test at once, so
    // the remaining rows do not run either.
    if (status == 127) GTEST_SKIP() << "python3 is not installed: the file was not read by another program";
    EXPECT_EQ(status, 0) << python << launcher_test_read(path);
    EXPECT_EQ(python, "g0=" + python_reader::hex(want) + "\ng1=" + python_reader::hex(c.from_device) + "\n");
  }
}
