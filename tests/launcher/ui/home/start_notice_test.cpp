// The notice the launcher opens with when the disc chosen last time cannot be played, as the
// player reads it: the host's text for a cue sheet whose track is a folder, drawn with the shipped
// fonts at the top of the dashboard and of the first-run wizard, and read back line by line from
// the glyphs drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/handoff/startup_launcher.h"
#include "launcher/ui/drawn_lines.h"
#include "launcher/ui/ui_harness.h"
#include "launcher/ui/ui_run.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

// A track of a cue sheet that is there but is a folder, named in Japanese from one character to
// two lines' worth: the notice says the track is a folder (never that it is not next to the
// sheet), shows the name whole, and no line of it is a quote mark alone, on the dashboard nor in
// the wizard.
TEST(StartNotice, ATrackThatIsAFolderIsNamedSoWithNoQuoteAloneOnALine) {
  const LauncherFontPaths fonts = launcher_font_paths(PSX_TEST_BINARY_DIR);
  if (!fs::exists(fonts.main) || !fs::exists(fonts.japanese))
    GTEST_SKIP() << fonts.main << " or " << fonts.japanese
                 << " is missing (tools/install_deps.sh installs the fonts; the build links them)";
  // 長い名前のゲーム
  const std::string kana[] = {"\xE9\x95\xB7", "\xE3\x81\x84", "\xE5\x90\x8D", "\xE5\x89\x8D",
                              "\xE3\x81\xAE", "\xE3\x82\xB2", "\xE3\x83\xBC", "\xE3\x83\xA0"};
  int lone_quotes = 0;
  for (const bool wizard : {false, true}) {
    UiHarness h(false);
    // The notice tops the dashboard, and the first-run wizard of a setup build over it.
    h.cfg.setup_mode = wizard ? 1 : 0;
    h.cfg.open_setup_wizard = wizard ? 1 : 0;
    h.init_model();
    launcher_build_fonts(fonts, h.theme.font_size);
    for (int length = 1; length <= 72; ++length) {
      SCOPED_TRACE(std::string(wizard ? "wizard, " : "dashboard, ") + std::to_string(length) + " characters");
      std::string japanese;
      for (int k = 0; k < length; ++k) japanese += kana[k % 8];
      const std::string track = japanese + " (Track 01).bin";
      test_files::TempDir d;
      fs::create_directory(d.path() / track);
      const fs::path cue = d.path() / "a120.cue";
      std::ofstream(cue) << "FILE \"" << track << "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
      const std::string notice = launcher_remembered_disc_notice(cue.string());
      const std::string named = "The disc image \"" + track + "\" can't be read: it is a folder, not a file.";
      ASSERT_NE(notice.find(named), std::string::npos) << notice;
      launcher_model_set_notice(h.m.get(), notice.c_str());
      h.frames(2);
      ASSERT_EQ(h.m->wizard_open, wizard ? 1 : 0);
      const std::vector<std::string> lines = lines_drawn_in(h.theme.warn);
      std::string shown;
      for (const std::string &line : lines) {
        shown += line + "\n";
        if (line == "\"") ++lone_quotes;
      }
      EXPECT_NE(drawn_without_blanks(shown).find(drawn_without_blanks(named)), std::string::npos) << shown;
      for (const std::string &line : lines) EXPECT_NE(line, "\"") << "a quote alone on a line of\n" << shown;
    }
  }
  EXPECT_EQ(lone_quotes, 0);
}
