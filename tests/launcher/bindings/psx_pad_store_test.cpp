// The PlayStation gamepad mapping store: input.ini's sections, healing, profiles and the round
// trip to the running game's reader.
#include <gtest/gtest.h>

#include <SDL.h>

#include "host/input/input_map.h"
#include "launcher/bindings/psx_pad_store.h"
#include "launcher/launcher_test_support.h"

namespace {

std::string label(const std::string &path, const char *guid, int key) {
  char buf[48];
  oui_psx_pad_binds_label(path.c_str(), guid, key, buf, sizeof buf);
  return buf;
}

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
  EXPECT_EQ(text.find("\n[gamepads]"), std::string::npos);
  EXPECT_EQ(text.find("\n[mapping."), std::string::npos);
}

TEST(PsxPadStore, DpadCollisionsHealAndRewriteOnlyWhenNeeded) {
  const std::string dir = launcher_test_dir();
  const std::string healed = dir + "/healed.ini", swapped = dir + "/swapped.ini";
  launcher_test_write(healed, mapping_text("dpdown", "dpdown"));
  oui_psx_pad_binds_init(healed.c_str());
  EXPECT_EQ(label(healed, "", 0), "dpup");
  EXPECT_NE(launcher_test_read(healed).find("up        = dpup\ndown      = dpdown\n"), std::string::npos);
  // Up and down swapped is no collision; with a stick line present the file is left alone.
  launcher_test_write(swapped, mapping_text("dpdown", "dpup"));
  oui_psx_pad_binds_init(swapped.c_str());
  EXPECT_EQ(label(swapped, "", 0), "dpdown");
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
  EXPECT_EQ(text.rfind("; my notes\n[controller]\nenabled = true\ndeadzone = 4000\n[gamepads]\n", 0), 0u) << text;
  EXPECT_NE(text.find("abcdef0123456789 = Pad One\n"), std::string::npos);
  EXPECT_NE(text.find("circle    = none\ncross     = b\nsquare    = none\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping.abcdef0123456789]\ndeadzone  = 10\nname_custom = 0\n"), std::string::npos);
  // An empty per-device source shows the global one (here none, so the default).
  EXPECT_EQ(label(path, "abcdef0123456789", 6), "y");
  EXPECT_EQ(label(path, "abcdef0123456789", 5), "b");
  EXPECT_EQ(label(path, "abcdef0123456789", 24), "(unbound)");
}

TEST(PsxPadStore, ProfilesNamesAndTheSeventeenthGuid) {
  const std::string path = launcher_test_dir() + "/input.ini";
  oui_psx_pad_binds_init(path.c_str());
  oui_psx_pad_binds_remember(path.c_str(), "g0", "Gamepad", 30);
  char buf[64];
  oui_psx_pad_binds_name(path.c_str(), "g0", buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(oui_psx_pad_binds_deadzone(path.c_str(), "g0"), 30);
  oui_psx_pad_binds_rename(path.c_str(), "g0", "Mine");
  oui_psx_pad_binds_remember(path.c_str(), "g0", "Other Name", 150);
  oui_psx_pad_binds_name(path.c_str(), "g0", buf, sizeof buf);
  EXPECT_STREQ(buf, "Mine");
  EXPECT_EQ(oui_psx_pad_binds_name_is_custom(path.c_str(), "g0"), 1);
  EXPECT_EQ(oui_psx_pad_binds_deadzone(path.c_str(), "g0"), 100);
  for (int i = 1; i < 16; ++i) oui_psx_pad_binds_save_profile(path.c_str(), ("guid-long-" + std::to_string(i)).c_str(), "", 0, -1);
  EXPECT_EQ(oui_psx_pad_binds_known_count(path.c_str()), 16);
  oui_psx_pad_binds_save_profile(path.c_str(), "g17", "Seventeen", 1, 50);
  EXPECT_EQ(oui_psx_pad_binds_known_count(path.c_str()), 16);
  EXPECT_EQ(oui_psx_pad_binds_deadzone(path.c_str(), "g17"), 10);
  EXPECT_EQ(oui_psx_pad_binds_name_is_custom(path.c_str(), "g17"), 0);
  char guid[40], lab[64];
  ASSERT_EQ(oui_psx_pad_binds_known_at(path.c_str(), 1, guid, sizeof guid, lab, sizeof lab), 1);
  EXPECT_STREQ(guid, "guid-long-1");
  EXPECT_STREQ(lab, "Controller \xE2\x80\xA6" "d-long-1");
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
  oui_psx_pad_binds_set(path.c_str(), "dev", 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
  oui_psx_pad_binds_set(path.c_str(), "dev", 16, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
  oui_psx_pad_binds_set(path.c_str(), "dev", 7, 9, 0, 0);
  EXPECT_EQ(label(path, "dev", 6), "b");
  EXPECT_EQ(label(path, "dev", 16), "righty-");
  EXPECT_EQ(label(path, "dev", 7), "x");  // emptied: shows the global source
  EXPECT_NE(launcher_test_read(path).find("square    = none\n"), std::string::npos);
  oui_psx_pad_binds_reset(path.c_str(), "dev");
  EXPECT_EQ(label(path, "dev", 6), "a");
  EXPECT_EQ(label(path, "dev", 16), "lefty-");
}

// The running game reads what the launcher wrote: global and per-device sources agree.
TEST(PsxPadStore, RoundTripToTheGamesReader) {
  const std::string path = launcher_test_dir() + "/input.ini";
  oui_psx_pad_binds_init(path.c_str());
  oui_psx_pad_binds_set(path.c_str(), "03000000de280000ff11000001000000", 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  oui_psx_pad_binds_set(path.c_str(), "03000000de280000ff11000001000000", 9, 2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
  ASSERT_EQ(controller_load_input_ini(path.c_str()), 1);
  const auto it = controller_maps_by_guid.find("03000000de280000ff11000001000000");
  ASSERT_NE(it, controller_maps_by_guid.end());
  ASSERT_EQ(it->second[PE_CROSS].sources.size(), 1u);
  EXPECT_EQ(it->second[PE_CROSS].sources[0].kind, SRC_BUTTON);
  EXPECT_EQ(it->second[PE_CROSS].sources[0].code, int(SDL_CONTROLLER_BUTTON_Y));
  ASSERT_EQ(it->second[PE_L2].sources.size(), 1u);
  EXPECT_EQ(it->second[PE_L2].sources[0].kind, SRC_AXIS_POS);
  EXPECT_EQ(it->second[PE_L2].sources[0].code, int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  ASSERT_EQ(controller_map[PE_CROSS].sources.size(), 1u);
  EXPECT_EQ(controller_map[PE_CROSS].sources[0].code, int(SDL_CONTROLLER_BUTTON_A));
  controller_map_reset_defaults();
}
