// The single-key INI writer keeps every other line of a hand-edited file.
#include <gtest/gtest.h>

#include "config/ini_text.h"
#include "launcher/launcher_test_support.h"

// A key is replaced where it stands, even when commented out. A new one goes after the section's
// last line with text, so Pause lands before the two blank lines ahead of [Other]. A missing
// section is added at the end of the file.
TEST(IniKvWrite, Cases) {
  struct Case {
    const char *name;
    const char *before;  // null: no file
    const char *section, *key, *value;
    const char *after;
  } cases[] = {
      {"missing file", nullptr, "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
      {"other case, no blanks", "# top\n[Video]\nTurbo = X\n[keymap]\nturbo=F\nPause = P\n", "KeyMap", "Turbo", "Tab",
       "# top\n[Video]\nTurbo = X\n[keymap]\nTurbo = Tab\nPause = P\n"},
      {"commented out", "[KeyMap]\n# Turbo = F\n", "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n"},
      {"longer key is no match", "[KeyMap]\nPauseDimmed = X\n\n\n[Other]\na = 1\n", "KeyMap", "Pause", "P",
       "[KeyMap]\nPauseDimmed = X\nPause = P\n\n\n[Other]\na = 1\n"},
      {"no newline, no section", "[A]\nx = 1", "KeyMap", "Turbo", "Tab", "[A]\nx = 1\n\n[KeyMap]\nTurbo = Tab\n"},
      {"CRLF becomes LF", "[KeyMap]\r\nTurbo = F\r\nReset = R\r\n", "KeyMap", "Turbo", "Tab",
       "[KeyMap]\nTurbo = Tab\nReset = R\n"},
      {"null value", "", "KeyMap", "Turbo", nullptr, "[KeyMap]\nTurbo = \n"},
      {"empty section", "[KeyMap]\n\n[B]\n", "KeyMap", "Turbo", "Tab", "[KeyMap]\nTurbo = Tab\n\n[B]\n"},
      {"first section of the name only", "[KeyMap]\na = 1\n[KeyMap]\nTurbo = F\n", "KeyMap", "Turbo", "Tab",
       "[KeyMap]\na = 1\nTurbo = Tab\n[KeyMap]\nTurbo = F\n"},
  };
  const std::string dir = launcher_test_dir();
  int n = 0;
  for (const Case &c : cases) {
    // Each row gets its own file, config0.ini, config1.ini and so on, so the row without a file
    // finds none left by another.
    const std::string path = dir + "/config" + std::to_string(n++) + ".ini";
    if (c.before) launcher_test_write(path, c.before);
    EXPECT_TRUE(ini_kv_write(path.c_str(), c.section, c.key, c.value)) << c.name;
    // Comparing the whole text also catches changes to neighbouring lines and blank lines.
    EXPECT_EQ(launcher_test_read(path), c.after) << c.name;
  }
}

TEST(IniKvWrite, UnwritableFolderLeavesNothingAndReportsIt) {
  // The folder "missing" is not created first, so the file cannot be opened and the writer has to
  // return false.
  const std::string path = launcher_test_dir() + "/missing/config.ini";
  EXPECT_FALSE(ini_kv_write(path.c_str(), "KeyMap", "Turbo", "Tab"));
}

TEST(IniSectionEntries, ValuesEndAtHashAndSectionsMatchIgnoringCase) {
  // Unlike the writer, which edits only the first section of a name, the reader gathers entries
  // from both matching sections in file order. Turbo = Q belongs to [Other] and is left out.
  const auto e = ini_section_entries("[keymap]\n  Rewind = F9 # quick rewind\r\n; x = 1\n[Other]\nTurbo = Q\n[KEYMAP]\nTurbo=Tab\n",
                                     "KeyMap");
  // Stops here on a wrong count, since the checks below index the list.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].first, "Rewind");
  EXPECT_EQ(e[0].second, "F9");
  EXPECT_EQ(e[1].first, "; x");  // ";" is no comment mark in config.ini
  EXPECT_EQ(e[2].first, "Turbo");
  EXPECT_EQ(e[2].second, "Tab");
}
