// The built-in file picker: the pattern matcher, one folder's listing (folders first, names
// without case, links followed, dangling links left out), the starting place and the hand-over.
#include "launcher/ui/file_picker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A folder of files whose contents do not matter to the picker.
struct PickerFolder : test_files::TempDir {
  // The stream is a temporary, so it is closed and its one byte written before the call returns: a
  // listing made right after sees the file. The name must be relative, as joining an absolute path
  // would leave the temporary folder.
  void file(const std::string &name) const { std::ofstream(path() / name) << "x"; }
};

TEST(PickerMatch, PatternTable) {
  struct Case {
    std::vector<std::string> patterns;
    const char *path;
    bool match;
  };
  // The first four rows are the ways to accept every file: no pattern at all, "*", "*.*" (which
  // asks for no dot, as "noext" passes) and an empty pattern. A "*.bin" pattern compares the end
  // of the name, so "SCPH.BIN" passes and "scph.bin.bak" does not.
  const Case cases[] = {
      {{}, "/a/anything.txt", true},
      {{"*"}, "/a/x.txt", true},
      {{"*.*"}, "/a/noext", true},
      {{""}, "/a/x", true},
      {{"*.cue"}, "/games/GAME.CUE", true},
      {{"*.bin"}, "/bios/SCPH.BIN", true},
      {{"*.bin"}, "/bios/scph.bin.bak", false},
      {{"*.cue"}, "/x/cue", false},                 // shorter than the suffix
      {{"*.bin"}, "/dir.bin/readme", false},        // only the file name counts
      {{"gba_bios.bin"}, "/x/GBA_BIOS.BIN", true},  // exact name, any case
      {{"gba_bios.bin"}, "/x/my_gba_bios.bin", false},
      {{"*.iso", "*.car"}, "/x/d.CAR", true},
      {{"*.iso", "*.car"}, "/x/d.img", false},
      {{"a?c"}, "/x/abc", false},  // no other wildcard form exists
  };
  for (const Case &c : cases) EXPECT_EQ(picker_name_matches(c.patterns, c.path), c.match) << c.path;
}

TEST(PickerList, FoldersFirstThenMatchingFilesByNameWithoutCase) {
  PickerFolder t;
  fs::create_directory(t.path() / "zeta");
  fs::create_directory(t.path() / "Alpha");
  t.file("b.BIN");
  t.file("A.bin");
  t.file("ab.bin");
  t.file("notes.txt");
  t.file(".hidden.bin");
  fs::create_directory_symlink(t.path() / "zeta", t.path() / "link_to_zeta");
  // The link's own name fits "*.bin", so only its missing target can keep it out of the list;
  // "notes.txt" is dropped by the pattern instead.
  fs::create_symlink(t.path() / "missing.bin", t.path() / "dangling.bin");
  // Starts as true so that the check below proves a successful listing clears the flag, not merely
  // leaves it alone.
  bool failed = true;
  const auto entries = picker_list_folder(t.path().c_str(), {"*.bin"}, &failed);
  EXPECT_FALSE(failed);
  std::vector<std::string> names;
  for (const auto &e : entries) names.push_back((e.is_dir ? "D:" : "F:") + fs::path(e.path).filename().string());
  // Folders are listed though none fits "*.bin": patterns apply to files alone. The link counts as
  // a folder because its target is one, yet sorts under its own name. A leading dot hides nothing.
  const std::vector<std::string> want = {"D:Alpha", "D:link_to_zeta", "D:zeta",
                                         "F:.hidden.bin", "F:A.bin", "F:ab.bin", "F:b.BIN"};
  EXPECT_EQ(names, want);
}

TEST(PickerList, AFolderThatCannotBeOpenedListsEmptyAndSaysSo) {
  PickerFolder t;
  t.file("plain");
  // A path that does not exist and one that is a plain file fail alike. The list is empty in both
  // cases, as it would be for an empty folder, so the flag is what tells a failure apart.
  for (const fs::path &p : {t.path() / "nope", t.path() / "plain"}) {
    bool failed = false;
    EXPECT_TRUE(picker_list_folder(p.c_str(), {}, &failed).empty());
    EXPECT_TRUE(failed) << p;
  }
}

// Each test gets a new model and folder, but the environment and g_rom_picker belong to the whole
// process. The variables are cleared first so that a value set on the machine running the tests
// cannot move the starting folder.
struct PickerOpen : testing::Test {
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  OrlixLauncherCSettings s{};
  PickerFolder t;
  void SetUp() override {
    launcher_model_init(m.get(), &s, nullptr, nullptr);
    unsetenv("ORLIX_APPIMAGE_PATH");
    unsetenv("ORLIX_DISC_HINT");
  }
  void TearDown() override { unsetenv("ORLIX_APPIMAGE_PATH"); }
};

TEST_F(PickerOpen, AGamePickStartsAtTheChosenImageWithItSelected) {
  t.file("game.cue");
  const std::string rom = (t.path() / "game.cue").string();
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", rom.c_str());
  // The count passed is 3 and includes the null, so a null in the middle must not end the array:
  // "*.bin" after it still has to arrive.
  const char *pats[] = {"*.cue", nullptr, "*.bin"};
  open_builtin_file_picker(m.get(), kPickGameFile, "", pats, 3, "Discs", false);
  EXPECT_TRUE(g_rom_picker.open);
  EXPECT_STREQ(g_rom_picker.title, "Select game file");
  EXPECT_EQ(g_rom_picker.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));  // null entries skipped
  EXPECT_EQ(fs::path(g_rom_picker.directory), t.path());
  EXPECT_STREQ(g_rom_picker.selected, rom.c_str());
  EXPECT_TRUE(g_rom_picker.focus_file_field);
}

TEST_F(PickerOpen, TheAppImageFolderWinsOverHomeAndReopeningStartsAfresh) {
  fs::create_directory(t.path() / "app");
  // Only the folder is created, not the AppImage itself: the picker starts in the parent of the
  // path the variable holds.
  setenv("ORLIX_APPIMAGE_PATH", (t.path() / "app" / "Game.AppImage").c_str(), 1);
  open_builtin_file_picker(m.get(), kPickDiscSlot, nullptr, nullptr, 0, nullptr, true);
  EXPECT_EQ(fs::path(g_rom_picker.directory), t.path() / "app");
  EXPECT_TRUE(g_rom_picker.embedded);
  EXPECT_STREQ(g_rom_picker.selected, "");
  EXPECT_TRUE(g_rom_picker.patterns.empty());
  EXPECT_TRUE(g_rom_picker.filter_label.empty());
  // The second opening follows without closing the first, so what the first left behind must be
  // replaced, such as embedded going from true to false. The 200-character title is a temporary
  // that is gone when the next line reads it, so the test relies on the picker holding its own
  // text, cut to 95 characters.
  open_builtin_file_picker(m.get(), kPickBios, std::string(200, 'T').c_str(), nullptr, 0, nullptr, false);
  EXPECT_EQ(std::string(g_rom_picker.title).size(), 95u);
  EXPECT_FALSE(g_rom_picker.embedded);
}

TEST_F(PickerOpen, HandOverGoesByKind) {
  // The kind is set directly, without opening the picker, because the hand-over reads it from the
  // shared state to choose where the path goes. The old job error is planted to show that a new
  // toolchain archive clears it.
  g_rom_picker.kind = kPickToolchainZip;
  std::snprintf(m->job_error, sizeof m->job_error, "old");
  apply_builtin_picker_selection(m.get(), "/x/tools.zip");
  EXPECT_STREQ(m->toolchain_zip_path, "/x/tools.zip");
  EXPECT_STREQ(m->job_error, "");
  // A disc pick without a target changes no disc and still resets the target.
  g_rom_picker.kind = kPickDiscSlot;
  g_disc_slot_target = -1;
  apply_builtin_picker_selection(m.get(), "/x/disc2.cue");
  EXPECT_EQ(g_disc_slot_target, -1);
  apply_builtin_picker_selection(nullptr, "/x/a");  // nothing happens
  t.file("g.cue");
  g_rom_picker.kind = 9;  // unknown kinds choose the game file
  apply_builtin_picker_selection(m.get(), (t.path() / "g.cue").c_str());
  EXPECT_STREQ(launcher_model_rom_path(m.get()), (t.path() / "g.cue").c_str());
}

}  // namespace
