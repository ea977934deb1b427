// The headless harness itself: it records the labels a frame looks up and its clicks reach the
// item placed at a label.
#include <gtest/gtest.h>

#include "launcher/ui/ui_harness.h"
#include "tests/temp_dir.h"

namespace {

TEST(UiHarness, RecordsLabelsAndClicksTheirItems) {
  UiHarness h;
  h.frame();
  ASSERT_TRUE(h.saw("Settings"));
  EXPECT_EQ(h.find("Settings")->window, "##launcher");
  EXPECT_FALSE(h.saw("< Back"));
  ASSERT_TRUE(h.click("Settings"));
  EXPECT_EQ(h.m->page, 1);
  h.frame();
  EXPECT_TRUE(h.saw("< Back"));
  ASSERT_TRUE(h.click("< Back"));
  EXPECT_EQ(h.m->page, 0);
  EXPECT_FALSE(h.click("No such label"));
}

}  // namespace

// A file whose path is longer than the launcher keeps is refused in the built-in picker as too
// long; it is never cut to a shorter path and then turned away as the wrong kind of file.
TEST(UiHarness, TheBuiltInPickerRefusesAPathLongerThanTheLauncherKeeps) {
  UiHarness h;
  const test_files::TempDir temp("psx-long-path");
  ASSERT_FALSE(temp.path().empty());
  std::filesystem::path dir = temp.path();
  for (int i = 0; i < 6; ++i) dir /= std::string(100, char('a' + i));
  std::filesystem::create_directories(dir);
  const std::filesystem::path disc = dir / "game.cue";
  std::FILE *f = std::fopen(disc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_GT(disc.string().size(), 511u);
  const char *const patterns[] = {"*.cue"};
  request_file_picker(h.m.get(), kPickGameFile, "Select disc", patterns, 1, "Discs", false);
  ASSERT_TRUE(g_rom_picker.open);
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", disc.c_str());
  ASSERT_TRUE(h.click_last("Use selected file"));
  EXPECT_FALSE(h.m->rom_set);
  EXPECT_NE(std::string(g_rom_picker.error).find("path is too long"), std::string::npos) << g_rom_picker.error;
}
