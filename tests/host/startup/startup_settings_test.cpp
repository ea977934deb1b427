// settings.toml recovery, pad hotkey validation, the options file name and the game.toml
// hand-off notices.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "host/startup/startup_config.h"
#include "host/startup/startup_settings.h"
#include "host/startup/startup_test_support.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using startup_test::write_file;

// Checks the startup helpers through what a caller sees: return values, files left on disk and
// text on the standard streams. The file-based tests write TOML into a temporary folder, capture a
// stream around the call, then compare the result, the folder and the message. The helpers that
// take plain values are checked against expected results directly, with no files involved.
TEST(StartupSettings, BrokenSettingsFileIsMovedAsideAndReported) {
  TempDir t;
  const fs::path settings = t.path() / "settings.toml";
  write_file(settings, "[video\nrenderer = \"software\"\n");
  write_file(t.path() / "settings.toml.bad", "older broken file");
  ::testing::internal::CaptureStderr();
  const VantrelV4::UserSettings us = load_settings_with_recovery(settings);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The flag is clear on return even though the text had a syntax error, so a caller learns of the
  // broken file from stderr, not from the result.
  EXPECT_FALSE(us.parse_failed);
  EXPECT_FALSE(us.renderer_set);
  EXPECT_FALSE(fs::exists(settings));
  // The older broken file was deleted without a word: both are kept, the new one numbered.
  EXPECT_EQ(startup_test::read_file(t.path() / "settings.toml.bad"), "older broken file");
  EXPECT_EQ(startup_test::read_file(t.path() / "settings.toml.bad.1"), "[video\nrenderer = \"software\"\n");
  // Searching backwards from position 0 can match only at the start, so this pins the message as
  // the first thing printed.
  EXPECT_EQ(err.rfind("Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were "
                      "ignored this run",
                      0),
            0u)
      << err;
  EXPECT_NE(err.find("The broken file was preserved as:\n" + (t.path() / "settings.toml.bad.1").string() +
                     "\n\nFix the syntax error"),
            std::string::npos)
      << err;
}

// Two obstacles are tried in turn: a taken ".bad" name, which only shifts the number, and a folder
// that refuses the move altogether.
TEST(StartupSettings, BrokenSettingsFileThatCannotMoveIsNamedWhereItIs) {
  TempDir t;
  const fs::path settings = t.path() / "settings.toml";
  write_file(settings, "[video\n");
  // A non-empty folder in the way of the ".bad" name: neither removed nor replaced.
  write_file(t.path() / "settings.toml.bad" / "keep", "x");
  ::testing::internal::CaptureStderr();
  VantrelV4::UserSettings us = load_settings_with_recovery(settings);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(us.renderer_set);
  EXPECT_TRUE(fs::exists(t.path() / "settings.toml.bad" / "keep"));
  EXPECT_EQ(startup_test::read_file(t.path() / "settings.toml.bad.1"), "[video\n");
  if (::geteuid() == 0) return;  // root may write into a read-only folder
  // The first load moved the file away, so the second needs a new one.
  write_file(settings, "[video\n");
  // Without write permission the folder's entries cannot be renamed, while read and enter
  // permission still let the file be opened and parsed.
  fs::permissions(t.path(), fs::perms::owner_read | fs::perms::owner_exec);
  ::testing::internal::CaptureStderr();
  us = load_settings_with_recovery(settings);
  err = ::testing::internal::GetCapturedStderr();
  // Write permission has to come back before the temporary folder's contents can be deleted.
  fs::permissions(t.path(), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_NE(err.find("The broken file was left at:\n" + settings.string()), std::string::npos) << err;
}

TEST(StartupSettings, GoodSettingsFileIsLeftAlone) {
  TempDir t;
  const fs::path settings = t.path() / "settings.toml";
  write_file(settings, "[video]\nrenderer = \"software\"\n");
  const VantrelV4::UserSettings us = load_settings_with_recovery(settings);
  // Shows the file was really read; the broken-file tests get false here from the same renderer
  // line or none.
  EXPECT_TRUE(us.renderer_set);
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_FALSE(fs::exists(t.path() / "settings.toml.bad"));
}

// The samples sit on the edges of the accepted bands: 0 to 26, 100 to 111, and 1001 upwards.
// Values between them, such as 27, 99, 112 and 1000, and the negative -5 give the fallback passed
// as second argument.
TEST(StartupSettings, PadHotkeyValidation) {
  struct Case {
    int in, out;
  } cases[] = {{0, 0},       {1, 1},       {26, 26},     {27, 1272},   {99, 1272},   {100, 100},
               {111, 111},   {112, 1272},  {1000, 1272}, {1001, 1001}, {-5, 1272},   {5000, 5000}};
  for (const Case &c : cases) EXPECT_EQ(validate_pad_hotkey(c.in, 1272), c.out) << c.in;
  // A different fallback shows that the rejected value yields the caller's number, not a fixed
  // 1272.
  EXPECT_EQ(validate_pad_hotkey(1000, 2040), 2040);
}

// An unsuitable id is replaced whole rather than trimmed: "../../etc/x" gives "game.options", not
// "x.options". Backslashes are refused as well as slashes.
TEST(StartupSettings, OptionsFileNameStaysInsideItsFolder) {
  EXPECT_EQ(options_file_name("SLUS-00001"), "SLUS-00001.options");
  EXPECT_EQ(options_file_name(""), "game.options");
  EXPECT_EQ(options_file_name("../../etc/x"), "game.options");
  EXPECT_EQ(options_file_name(".."), "game.options");
  EXPECT_EQ(options_file_name("a\\b"), "game.options");
}

TEST(StartupSettings, MemcardDirFromCommandLineIsRelativeToTheWorkingDirectory) {
  // Path equality compares element by element, so "cards/.." must already be folded away for this
  // to match. The program's folder, /opt/game, plays no part.
  EXPECT_EQ(memcard_dir_from_cli("cards/../saves", "/opt/game/psx-runtime"), (fs::current_path() / "saves"));
  // The trailing slash counts in path equality, so an absolute folder must come back with it
  // intact.
  EXPECT_EQ(memcard_dir_from_cli("/data/cards/", "/opt/game/psx-runtime"), fs::path("/data/cards/"));
}

TEST(StartupSettings, GameTomlNoticesAndFailures) {
  TempDir t;
  fs::create_directories(t.path() / ".git");
  // Goes straight after the [game] keys, so the first three lines belong to [game] until
  // [recompiler] opens its own table.
  const std::string layout =
      "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
      "[recompiler]\nseeds = \"seeds.txt\"\n";
  struct Case {
    const char *runtime;
    const char *notice;
  } cases[] = {
      {"turbo_loads = true\n", "vantrel: game.toml [runtime] turbo_loads is DEPRECATED"},
      {"offer_turbo_loads = true\n", "vantrel: game.toml [runtime] offer_turbo_loads is DEPRECATED"},
      {"turbo_loads = true\noffer_turbo_loads = true\n",
       "vantrel: game.toml [runtime] turbo_loads / offer_turbo_loads is DEPRECATED"},
  };
  for (const Case &c : cases) {
    const fs::path toml = t.path() / "game.toml";
    write_file(toml, "[game]\nname = \"Castavel\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n" + layout + "[runtime]\n" +
                         c.runtime);
    // Fresh for each case, so the entry_pc checked below cannot be left over from an earlier pass.
    StartupConfig sc;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(handoff_game_config(toml.string(), &sc), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.notice), std::string::npos) << out;
    EXPECT_NE(out.find("vantrel: loaded game config " + toml.string() + " (Castavel, SLUS-00001)"), std::string::npos);
    EXPECT_EQ(sc.entry_pc, 0x80010000u);
  }

  const fs::path bad = t.path() / "bad.toml";
  write_file(bad, "[game\n");
  StartupConfig sc;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(handoff_game_config(bad.string(), &sc), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The prefix stops at the colon, leaving the parser's own wording free to change.
  EXPECT_EQ(err.rfind("vantrel: failed to load --game " + bad.string() + ": ", 0), 0u) << err;
}
