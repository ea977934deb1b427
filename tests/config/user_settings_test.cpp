/*
 * Checks the reader and writer of settings.toml and the writer that puts one boolean into the
 * [controller] table of game.toml. Settings go from the file into a UserSettings struct, where a
 * _set flag tells that a usable value was given, and back by editing the text on disk, so a save
 * depends on the old file as well as on the struct. The game.toml writer is cruder with comments
 * and line ends. Tests work in a temporary folder, compare files byte for byte, and make writes
 * fail to see that the old file stays.
 */
#include "config/user_settings.h"

#include "core/atomic_file.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <unistd.h>

#include <fmt/format.h>

#include "config/config_file_write.h"
#include "config_test_util.h"
#include "core/shown_text.h"
#include "tests/full_folder.h"
#include "tests/python_reader.h"

using namespace config_test;
using namespace VantrelV4;

namespace {

class Settings : public ::testing::Test {
 protected:
  fs::path path() const { return dir.path() / "settings.toml"; }
  // The text stays on disk, and a later save edits that same file; a test that wants a fresh file
  // removes it or does not call load.
  UserSettings load(const std::string &text) {
    write_file(path(), text);
    return load_user_settings(path());
  }
  std::string save(const UserSettings &s) {
    // EXPECT and not ASSERT, because gtest's ASSERT needs a function that returns void.
    EXPECT_TRUE(save_user_settings(path(), s));
    return read_file(path());
  }
  TempDir dir;
};

// The whole content of a new file when no value is set: two comment lines and the [video] and
// [audio] tables, which a new file gets even when they are empty.
const char *kHeader =
    "# vantrel user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n[video]\n"
    "\n[audio]\n";

}  // namespace

TEST_F(Settings, MissingEmptyAndBrokenFiles) {
  // No path and no file mean that there are no settings yet, which is not a failure.
  EXPECT_FALSE(load_user_settings("").parse_failed);
  UserSettings s = load_user_settings(dir.path() / "none.toml");
  EXPECT_FALSE(s.parse_failed);
  EXPECT_FALSE(s.renderer_set);

  s = load("[video\nrenderer = 1");
  EXPECT_TRUE(s.parse_failed);
  EXPECT_FALSE(s.renderer_set);

  // The renderer line is good, but one byte that is not UTF-8 in a later key spoils the whole
  // file, so nothing before it is taken over.
  s = load("[video]\nrenderer = \"vulkan\"\nvideo = 1\n[audio]\nvolume = 50\n\"\xff\" = 1\n");
  EXPECT_TRUE(s.parse_failed);
  EXPECT_FALSE(s.renderer_set);

  // Bad bytes inside a literal string: refused before the parser sees them.
  EXPECT_TRUE(load("[netplay]\nplayer_name = 'me\xfe'\n").parse_failed);

  // Something is there but cannot be read as a file, so this is a failure, unlike the missing file
  // above.
  fs::create_directories(dir.path() / "folder.toml");
  EXPECT_TRUE(load_user_settings(dir.path() / "folder.toml").parse_failed);

  // A table name holding a plain value is ignored; the rest is still read.
  s = load("video = 5\n[audio]\nvolume = 50\n");
  EXPECT_FALSE(s.parse_failed);
  EXPECT_TRUE(s.volume_set);
  EXPECT_EQ(s.volume, 50);
}

TEST_F(Settings, RejectedValueStaysInTheFileAndANewFileIsHeaderOnly) {
  UserSettings s = load("[video]\nsupersampling = 9\n");
  EXPECT_FALSE(s.supersampling_set);
  // What the program cannot use is still the user's: a save leaves it as written.
  EXPECT_EQ(save(s), "[video]\nsupersampling = 9\n");
  // With the old text gone, the rejected 9 has no source: the struct holds the key as not set, so
  // the new file has no line for it.
  fs::remove(path());
  EXPECT_EQ(save(s), kHeader);
}

// The file is edited in place: a save that changes one value changes only its line, keeps the
// user's comments, blank lines, spelling and alignment, and puts a new key at the end of its
// table (or a new table at the end of the file).
TEST_F(Settings, SavingEditsTheFileInPlace) {
  struct Case {
    const char *name;
    std::string before;
    std::function<void(UserSettings &)> change;
    std::string after;
  };
  // Odd spacing, comments after values, a key and a table the program does not know, and a shared
  // deadzone beside one player's own: a rewrite from the struct would lose these or add lines for
  // them.
  const std::string file =
      "# my settings\n"
      "\n"
      "[video]   # picture\n"
      "renderer = \"opengl\"\n"
      "antialiasing   =   true   # smooth, please\n"
      "vsync = \"off\"\n"
      "my_own = 'kept'\n"
      "\n"
      "[controller]\n"
      "deadzone = 5000\n"
      "p2_deadzone = 100\n"
      "\n"
      "[extra]\n"
      "x = [1, 2]\n";
  // Values are compared by meaning: vsync 0 is what "off" reads as, so that line is not touched.
  // The new fast_boot line is padded to 17 characters, the writer's own width for [video], and not
  // to its neighbours' spacing. The hash inside "a # b" belongs to the string, so the comment to
  // keep is the one after the closing quote. An inline table has no line of its own for the
  // renderer, and there the file is written anew with the header.
  const Case cases[] = {
      {"nothing changed", file, [](UserSettings &) {}, file},
      {"one value", file, [](UserSettings &s) { s.antialiasing = false; },
       "# my settings\n\n[video]   # picture\nrenderer = \"opengl\"\nantialiasing   =   false   # smooth, please\n"
       "vsync = \"off\"\nmy_own = 'kept'\n\n[controller]\ndeadzone = 5000\np2_deadzone = 100\n\n[extra]\nx = [1, 2]\n"},
      {"same value in another spelling stays", file, [](UserSettings &s) { s.vsync = 0; }, file},
      {"new key joins its table", file, [](UserSettings &s) { s.volume_set = true, s.volume = 40; },
       file + "\n[audio]\nvolume = 40\n"},
      {"new key in an existing table", file, [](UserSettings &s) { s.fast_boot_set = true, s.fast_boot = true; },
       "# my settings\n\n[video]   # picture\nrenderer = \"opengl\"\nantialiasing   =   true   # smooth, please\n"
       "vsync = \"off\"\nmy_own = 'kept'\nfast_boot         = true\n\n[controller]\ndeadzone = 5000\n"
       "p2_deadzone = 100\n\n[extra]\nx = [1, 2]\n"},
      {"a key no longer set loses its line", file, [](UserSettings &s) { s.renderer_set = false; },
       "# my settings\n\n[video]   # picture\nantialiasing   =   true   # smooth, please\n"
       "vsync = \"off\"\nmy_own = 'kept'\n\n[controller]\ndeadzone = 5000\np2_deadzone = 100\n\n[extra]\nx = [1, 2]\n"},
      {"carriage returns stay", "[video]\r\nrenderer = \"opengl\"\r\n", [](UserSettings &s) { s.renderer = 0; },
       "[video]\r\nrenderer = \"software\"\r\n"},
      {"no final newline", "[audio]\nvolume = 10", [](UserSettings &s) { s.volume = 20; }, "[audio]\nvolume = 20"},
      {"quoted key and string with a hash", "[netplay]\n\"player_name\" = \"a # b\" # me\n",
       [](UserSettings &s) { s.player_name = "c"; }, "[netplay]\n\"player_name\" = \"c\" # me\n"},
      // A value the writer cannot replace on its line is written afresh rather than left stale.
      {"inline table", "video = { renderer = \"opengl\" }\n", [](UserSettings &s) { s.renderer = 2; },
       "# vantrel user settings - written by the launcher. Safe to hand-edit.\n"
       "# Overrides the bundled game.toml; the command line overrides this file.\n"
       "\n[video]\nrenderer          = \"vulkan\"\n\n[audio]\n"},
  };
  for (const Case &c : cases) {
    UserSettings s = load(c.before);
    ASSERT_FALSE(s.parse_failed) << c.name;
    c.change(s);
    EXPECT_EQ(save(s), c.after) << c.name;
    // An edit that doubled a key or broke a line would show here, as TOML refuses both.
    EXPECT_FALSE(load_user_settings(path()).parse_failed) << c.name;
  }
}

// A caller that shows values approximately writes only what the player changed.
TEST_F(Settings, UpdateWritesOnlyWhatDiffersBetweenShownAndChosen) {
  const std::string file = "[controller]\np1_deadzone = 5000\n[video]\naspect_ratio = \"5:4\"\n";
  write_file(path(), file);
  UserSettings shown = load_user_settings(path());
  // 5000 of 32767 is 15.3 %, shown as 15 %, and 15 % turned back is 4915: rounding alone would
  // change the file.
  shown.player_deadzone[0] = 4915;  // shown as 15 %
  shown.aspect_w = 4, shown.aspect_h = 3;
  UserSettings chosen = shown;
  // shown and chosen agree, so nothing is written although both differ from the file.
  ASSERT_TRUE(update_user_settings(path(), shown, chosen));
  EXPECT_EQ(read_file(path()), file);
  // 20 % of 32767. Player 1's change also writes the shared deadzone, while the aspect ratio,
  // equal in both structs, keeps the 5:4 of the file.
  chosen.player_deadzone[0] = 6553;
  ASSERT_TRUE(update_user_settings(path(), shown, chosen));
  EXPECT_EQ(read_file(path()), "[controller]\np1_deadzone = 6553\ndeadzone  = 6553\n[video]\naspect_ratio = \"5:4\"\n");
}

TEST_F(Settings, AcceptanceRules) {
  struct Case {
    const char *text;
    std::function<bool(const UserSettings &)> check;
  };
  // Unusable input is treated key by key. Some values are ignored and leave _set false, such as
  // window_width 4000 or supersampling 2.0, which is not an integer. Some move to the nearest
  // step, and a tie goes down: rewind_depth 125 lies midway between 100 and 150 and gives 100,
  // while 126 gives 150; rewind_interval 6 gives 4, not 8. Some fall back to a fixed value and
  // count as set: fullscreen 7 gives 0, disc -3 gives 1. p2_mode outweighs p2_analog, and the word
  // analog reads as 1, the same as hybrid.
  const Case cases[] = {
      {"[video]\nframe_interpolation_fps = 60", [](auto &s) { return !s.frame_interpolation_fps_set; }},
      {"[video]\nframe_interpolation_fps = 0", [](auto &s) { return s.frame_interpolation_fps_set; }},
      {"[video]\nframe_interpolation_fps = 144", [](auto &s) { return s.frame_interpolation_fps == 144; }},
      {"[video]\nwindow_width = 4000", [](auto &s) { return !s.window_width_set; }},
      {"[video]\nwindow_width = 3840", [](auto &s) { return s.window_width == 3840; }},
      {"[video]\nrewind_depth = 125", [](auto &s) { return s.rewind_depth == 100; }},
      {"[video]\nrewind_depth = 126", [](auto &s) { return s.rewind_depth == 150; }},
      {"[video]\nrewind_depth = 75", [](auto &s) { return s.rewind_depth == 50; }},
      {"[video]\nrewind_depth = -5", [](auto &s) { return s.rewind_depth == 50 && s.rewind_depth_set; }},
      {"[video]\nrewind_depth = 1000", [](auto &s) { return s.rewind_depth == 200; }},
      {"[video]\nrewind_interval = 10", [](auto &s) { return s.rewind_interval == 8; }},
      {"[video]\nrewind_interval = 2", [](auto &s) { return s.rewind_interval == 1; }},
      {"[video]\nrewind_interval = 6", [](auto &s) { return s.rewind_interval == 4; }},
      {"[video]\nrewind_interval = 14", [](auto &s) { return s.rewind_interval == 15; }},
      {"[video]\nfullscreen = true", [](auto &s) { return s.fullscreen_set && s.fullscreen == 1; }},
      {"[video]\nfullscreen = 7", [](auto &s) { return s.fullscreen_set && s.fullscreen == 0; }},
      {"[video]\nfullscreen = 2", [](auto &s) { return s.fullscreen == 2; }},
      {"[video]\nfullscreen = \"2\"", [](auto &s) { return !s.fullscreen_set; }},
      {"[video]\nvsync = \"ON\"", [](auto &s) { return !s.vsync_set; }},
      {"[video]\nvsync = \"immediate\"", [](auto &s) { return s.vsync_set && s.vsync == 0; }},
      {"[video]\nsupersampling = 2.0", [](auto &s) { return !s.supersampling_set; }},
      {"[video]\naspect_ratio = \"21:9\"", [](auto &s) { return s.aspect_w == 21 && s.aspect_h == 9; }},
      {"[video]\naspect_ratio = \"3:4\"", [](auto &s) { return !s.aspect_ratio_set; }},
      {"[tambrel_timing]\nmode = \"EaSy\"", [](auto &s) { return s.tambrel_mode == "easy"; }},
      {"[tambrel_timing]\nmode = \"hard\"", [](auto &s) { return !s.tambrel_mode_set; }},
      {"[disc]\nselected = -3", [](auto &s) { return s.disc_selected_set && s.disc_selected == 1; }},
      {"[netplay]\nplayer_name = \"\"", [](auto &s) { return !s.player_name_set; }},
      {"[audio]\nfrequency = 22050", [](auto &s) { return !s.frequency_set; }},
      {"[audio]\nfrequency = 48000", [](auto &s) { return s.frequency == 48000; }},
      {"[hotkeys]\nrewind_pad = 2098152", [](auto &s) { return !s.rewind_pad_set; }},
      {"[controller]\np2_analog = false\np2_mode = \"analog\"", [](auto &s) { return s.mode[1] == 1; }},
      {"[controller]\np3_mode = \"hybrid\"", [](auto &s) { return s.mode_set[2] && s.mode[2] == 1; }},
      {"[controller]\np4_mode = \"turbo\"", [](auto &s) { return s.mode_set[3] && s.mode[3] == 1; }},
      {"[controller]\np5_analog = false", [](auto &s) { return s.mode[4] == 2; }},
  };
  for (const Case &c : cases) EXPECT_TRUE(c.check(load(c.text))) << c.text;
}

TEST_F(Settings, SharedDeadzoneFillsUnsetPlayers) {
  const std::string file = "[controller]\ndeadzone = 5000\np2_deadzone = 100\n";
  UserSettings s = load(file);
  // Player 2 has a value of its own; the other four take the shared 5000 and still count as set.
  const std::int32_t expected[] = {5000, 100, 5000, 5000, 5000};
  for (int p = 0; p < 5; ++p) {
    EXPECT_TRUE(s.player_deadzone_set[p]);
    EXPECT_EQ(s.player_deadzone[p], expected[p]);
  }
  // Players who take the shared value gain no keys of their own.
  EXPECT_EQ(save(s), file);

  s = load("[controller]\np1_deadzone = 800\n");
  EXPECT_EQ(save(s), "[controller]\np1_deadzone = 800\n");
  // A changed value for player 1 brings the shared key with it; the unchanged save above did not
  // add one.
  s.player_deadzone[0] = 900;
  EXPECT_EQ(save(s), "[controller]\np1_deadzone = 900\ndeadzone  = 900\n");
}

TEST_F(Settings, WriterLineFormat) {
  UserSettings s;
  s.renderer_set = true, s.renderer = 2;
  s.fmv_filter_set = true, s.fmv_filter = 7;
  s.vsync_set = true, s.vsync = -1;
  s.aspect_ratio_set = true, s.aspect_w = 16, s.aspect_h = 9;
  // Set here, yet there is no line for it in the expected text: the writer drops this key.
  s.turbo_loads_set = true;
  s.skip_launcher_set = true, s.skip_launcher = true;
  s.disc_selected_set = true, s.disc_selected = 2;
  s.enable2_set = true, s.enable2 = false;
  s.mode_set[0] = true, s.mode[0] = 2;
  // Set after the mode but written before it, since the order of lines comes from the writer.
  s.device_set[0] = true, s.device[0] = "keyboard";
  s.language_set = true, s.language = "fr";
  s.tambrel_extra_late_set = true, s.tambrel_extra_late = 3;
  s.volume_set = true, s.volume = 80;
  // Numbers turn into words here: renderer 2, fmv_filter 7, vsync -1 and mode 2. Keys are padded
  // to 17 characters in [video] and to 9 in [controller]; the other tables use one blank. [video]
  // and [audio] come first, and a table without values, such as [netplay], is left out.
  EXPECT_EQ(save(s),
            "# vantrel user settings - written by the launcher. Safe to hand-edit.\n"
            "# Overrides the bundled game.toml; the command line overrides this file.\n"
            "\n[video]\n"
            "renderer          = \"vulkan\"\n"
            "fmv_filter        = \"bicubic\"\n"
            "vsync             = \"adaptive\"\n"
            "aspect_ratio      = \"16:9\"\n"
            "\n[audio]\n"
            "volume = 80\n"
            "\n[launcher]\nskip_launcher = true\n"
            "\n[disc]\nselected = 2\n"
            "\n[memcard]\nenable2 = false\n"
            "\n[controller]\np1_device = \"keyboard\"\np1_mode   = \"digital\"\n"
            "\n[localization]\nlanguage = \"fr\"\n"
            "\n[tambrel_timing]\nextra_late = 3\n");
}

TEST_F(Settings, RoundTripKeepsTheUsersTextAndDropsOnlyTheRetiredKey) {
  const std::string original =
      "# comment\n[video]\nrenderer = \"software\"\nturbo_loads = true\nunknown = 1\nframe_interpolation_fps = 30\n"
      "[audio]\nvolume = 100\nspu_hq = true\n[bios]\npath = \"/b/SCPH1001.BIN\"\n[memcard]\ndir = \"cards\"\n"
      "[controller]\np2_device = \"gamepad\"\nmultitap = false\n";
  UserSettings a = load(original);
  EXPECT_TRUE(a.turbo_loads_set);
  const std::string saved = save(a);
  // turbo_loads is retired: start-up says it is dropped at the next save. Everything else stays.
  std::string want = original;
  // Cuts out exactly that line, so a change elsewhere in the file fails the comparison.
  want.erase(want.find("turbo_loads = true\n"), std::strlen("turbo_loads = true\n"));
  EXPECT_EQ(saved, want);
  UserSettings b = load_user_settings(path());
  EXPECT_EQ(b.renderer, 0);
  EXPECT_TRUE(b.spu_hq);
  EXPECT_EQ(b.bios_path, fs::path("/b/SCPH1001.BIN"));
  EXPECT_EQ(b.memcard_dir, fs::path("cards"));
  EXPECT_EQ(b.device[1], "gamepad");
  EXPECT_FALSE(b.multitap);
  EXPECT_EQ(save(b), saved);
}

TEST_F(Settings, HostileTextsRoundTrip) {
  UserSettings s;
  // Holds a line that would read as a renderer setting if the quote or newline went out unescaped;
  // renderer_set is checked for that below. It also has a backslash, a tab, control bytes and a
  // letter of two UTF-8 bytes.
  const std::string nasty = "a \"quoted\" name\nrenderer = \"vulkan\"\\ \t\x01\x7f \xC3\xA9";
  s.player_name_set = true, s.player_name = nasty;
  s.bios_path_set = true, s.bios_path = "/tmp/bios\"\n[video]\nx=1.bin";
  s.device_set[2] = true, s.device[2] = "pad\\\"";
  save(s);
  UserSettings b = load_user_settings(path());
  ASSERT_FALSE(b.parse_failed);
  EXPECT_EQ(b.player_name, nasty);
  EXPECT_EQ(b.bios_path, s.bios_path);
  EXPECT_EQ(b.device[2], "pad\\\"");
  EXPECT_FALSE(b.renderer_set);

  // Bytes that are not UTF-8 cannot be stored in TOML: the key is not written rather than written
  // as another text, and the file still reads back.
  s.lobby_url_set = true, s.lobby_url = "http://x/\xff\xfe";
  // The file from the first save is still there, and the good values in it have to survive the one
  // that cannot be stored.
  save(s);
  b = load_user_settings(path());
  ASSERT_FALSE(b.parse_failed);
  EXPECT_FALSE(b.lobby_url_set) << b.lobby_url;
  EXPECT_EQ(b.player_name, nasty);
}

// Every path and name the program keeps in settings.toml reads back as it was chosen, with the
// program's reader and with python's tomllib; a name that is not UTF-8, which TOML cannot hold, is
// refused with a sentence that names it, and the file keeps the value it had.
TEST_F(Settings, PathsAndNamesReadBackOrAreRefusedByName) {
  // Two literals are split because a hex escape takes in the hex digits that follow: \xa8 would
  // swallow the a of arator and \xff the b of byte. The bytes e2 80 a8 are U+2028, a line
  // separator. The second name holds a backslash and the letters x1b, not an escape byte. Just the
  // last name is not valid UTF-8.
  const std::string names[] = {
      "quote\"d", "back\\slash\\x1b", "new\nline", "esc\x1b[31m", "sep\xe2\x80\xa8" "arator", "bad\xff" "byte",
  };
  struct Field {
    const char *table, *key;
    std::function<void(UserSettings &, const std::string &)> set;
    std::function<std::string(const UserSettings &)> get;
  };
  // The prefixes make the stored paths absolute, and the unset marker tells a lost key from an
  // empty value.
  const Field fields[] = {
      {"bios", "path", [](UserSettings &s, const std::string &v) { s.bios_path_set = true, s.bios_path = "/b/" + v; },
       [](const UserSettings &s) { return s.bios_path_set ? s.bios_path.string() : "<unset>"; }},
      {"disc", "path", [](UserSettings &s, const std::string &v) { s.disc_path_set = true, s.disc_path = "/d/" + v; },
       [](const UserSettings &s) { return s.disc_path_set ? s.disc_path.string() : "<unset>"; }},
      {"memcard", "dir", [](UserSettings &s, const std::string &v) { s.memcard_dir_set = true, s.memcard_dir = "/m/" + v; },
       [](const UserSettings &s) { return s.memcard_dir_set ? s.memcard_dir.string() : "<unset>"; }},
      {"memcard", "card1", [](UserSettings &s, const std::string &v) { s.card1_set = true, s.card1 = "/c/" + v; },
       [](const UserSettings &s) { return s.card1_set ? s.card1.string() : "<unset>"; }},
      {"memcard", "card2", [](UserSettings &s, const std::string &v) { s.card2_set = true, s.card2 = "/c/" + v; },
       [](const UserSettings &s) { return s.card2_set ? s.card2.string() : "<unset>"; }},
      {"netplay", "player_name", [](UserSettings &s, const std::string &v) { s.player_name_set = true, s.player_name = v; },
       [](const UserSettings &s) { return s.player_name_set ? s.player_name : "<unset>"; }},
  };
  // Values are printed as hex, so a newline or an escape byte in a name cannot break the search
  // for whole lines below.
  const std::string script =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "for t, k in [('bios','path'),('disc','path'),('memcard','dir'),('memcard','card1'),('memcard','card2'),"
      "('netplay','player_name')]:\n"
      "    v = d.get(t, {}).get(k)\n"
      "    print(t + '.' + k + '=' + ('<unset>' if v is None else v.encode('utf-8').hex()))\n";
  // What the file held before each choice: a plain value in every field.
  UserSettings plain;
  for (const Field &f : fields) f.set(plain, "plain");
  for (const std::string &name : names) {
    SCOPED_TRACE(psx_shown_text(name));
    const bool keepable = config_utf8_valid(name);
    // Puts the plain values back, so a refused name falls back to them and not to the name from
    // the round before.
    ASSERT_TRUE(save_user_settings(path(), plain));
    UserSettings chosen = load_user_settings(path());
    for (const Field &f : fields) f.set(chosen, name);
    // The save succeeds even with a name it cannot store; the old line for that key is left in
    // place.
    EXPECT_TRUE(save_user_settings(path(), chosen));
    const UserSettings back = load_user_settings(path());
    ASSERT_FALSE(back.parse_failed) << back.failure;
    int status = 0;
    const std::string python = python_reader::run(script, path().string(), &status);
    // 127 is the shell's status for a command it cannot find.
    if (status == 127) GTEST_SKIP() << "python3 is not installed: the file was not read by another program";
    EXPECT_EQ(status, 0) << python;
    for (const Field &f : fields) {
      // What both readers must find: the chosen text, or the plain one for the name that is
      // refused.
      const std::string want = keepable ? f.get(chosen) : f.get(plain);
      EXPECT_EQ(f.get(back), want) << f.table << "." << f.key;
      EXPECT_NE(python.find(std::string(f.table) + "." + f.key + "=" + python_reader::hex(want) + "\n"),
                std::string::npos)
          << f.table << "." << f.key << "\n" << python;
      const std::string refusal = user_settings_refusal("The disc image", f.get(chosen));
      if (keepable) {
        EXPECT_EQ(refusal, "");
      } else {
        EXPECT_NE(refusal.find("The disc image \"" + psx_shown_text(f.get(chosen)) + "\" cannot be remembered"),
                  std::string::npos)
            << refusal;
      }
    }
    // The chooser's own refusal: the choice goes back to the file's value, one line a value.
    std::string refused;
    UserSettings dropped = chosen;
    user_settings_drop_unkept(plain, &dropped, &refused);
    // The bad name was put into six fields, hence six lines.
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), keepable ? 0 : 6) << refused;
    EXPECT_EQ(refused.find('\x1b'), std::string::npos);
  }
}

TEST_F(Settings, FailedWriteKeepsOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  UserSettings s;
  s.volume_set = true, s.volume = 10;
  ASSERT_TRUE(save_user_settings(path(), s));
  const std::string before = read_file(path());
  ::chmod(dir.path().c_str(), 0555);
  // With mode 0555 the file itself could still be written, but no new file can be made beside it;
  // the failure shows that a save goes through the folder and does not write into the old file.
  s.volume = 20;
  EXPECT_FALSE(save_user_settings(path(), s));
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(read_file(path()), before);
  std::size_t entries = 0;
  for (auto &e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left behind
}

TEST_F(Settings, FailedRenameKeepsTargetAndLeavesNoTemporary) {
  // A folder in the way of the file: the rename fails even for root.
  fs::create_directories(path() / "inside");
  UserSettings s;
  // The target is a folder with content, which a rename cannot replace by a file, so the failure
  // comes at the last step.
  EXPECT_FALSE(save_user_settings(path(), s));
  EXPECT_TRUE(fs::is_directory(path() / "inside"));
  std::size_t entries = 0;
  for (auto &e : fs::directory_iterator(dir.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);

  std::string why;
  // The bare writer does not create parent folders and gives a reason; save_user_settings does
  // create them, as the next test shows.
  EXPECT_FALSE(psx_write_file_atomic(dir.path() / "no" / "such" / "file", "x", &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(Settings, SaveKeepsPermissionsAndCreatesFolders) {
  UserSettings s;
  // The mode is set on an existing file because a save swaps in a new one, which would have
  // default permissions unless the old ones were carried over.
  write_file(path(), "");
  ::chmod(path().c_str(), 0640);
  ASSERT_TRUE(save_user_settings(path(), s));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(save_user_settings(dir.path() / "a" / "b" / "settings.toml", s));
}

TEST(PadModeText, SettingsAndWriter) {
  // Upper and lower case are alike, and an unknown word gives back the second argument. The
  // numbers are 0 for analog, 1 for hybrid and 2 for digital.
  EXPECT_EQ(pad_mode_from_settings_string("HYBRID", 7), 1);
  EXPECT_EQ(pad_mode_from_settings_string("Digital", 7), 2);
  EXPECT_EQ(pad_mode_from_settings_string("x", 7), 7);
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

TEST(TomlQuote, Escapes) {
  EXPECT_EQ(toml_quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(toml_quote("\xC3\xA9"), "\"\xC3\xA9\"");
  // An invalid sequence gives one U+FFFD escape for each of its bytes, two for the overlong form
  // and three for the surrogate, so the result is still valid TOML.
  EXPECT_EQ(toml_quote("\xC0\x80"), "\"\\uFFFD\\uFFFD\"");  // overlong NUL
  EXPECT_EQ(toml_quote("\xED\xA0\x80"), "\"\\uFFFD\\uFFFD\\uFFFD\"");  // surrogate
}

TEST(UpsertController, Cases) {
  struct Case {
    const char *name;
    std::string before;
    const char *key;
    bool value;
    std::string after;
  };
  // The key is looked for in the plain [controller] table alone; [controller.sub] and
  // [[controller]] are other tables, and a commented line is no match. A found line is replaced
  // whole, so its indent, alignment, quotes and trailing comment go. A new line goes after the
  // last line with content in the table, before its blank lines. Unlike a settings save, this
  // turns carriage returns into plain newlines.
  const Case cases[] = {
      {"no table, no final newline", "[game]\nname = \"x\"", "multitap_analog", true,
       "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
      {"empty file", "", "multitap_analog", false, "\n[controller]\nmultitap_analog = false\n"},
      {"replace without spaces", "[controller]\nmultitap_analog=false\n", "multitap_analog", true,
       "[controller]\nmultitap_analog = true\n"},
      {"prefix key is not the key", "[controller]\nmultitap_analog = true\n", "multitap", false,
       "[controller]\nmultitap_analog = true\nmultitap = false\n"},
      {"comment mention stays", "[controller]\n# multitap_analog = false\n\n[video]\nx = 1\n", "multitap_analog", true,
       "[controller]\n# multitap_analog = false\nmultitap_analog = true\n\n[video]\nx = 1\n"},
      {"empty section", "[controller]\n[video]\n", "k", true, "[controller]\nk = true\n[video]\n"},
      {"blank section", "[controller]\n\n\n[video]\n", "k", true, "[controller]\nk = true\n\n\n[video]\n"},
      {"header last line", "[controller]", "k", true, "[controller]\nk = true"},
      {"carriage returns", "[game]\r\nname = \"x\"\r\n[controller]\r\nk = false\r\n", "k", true,
       "[game]\nname = \"x\"\n[controller]\nk = true\n"},
      {"nested header is not the table", "[controller.sub]\nk = 1\n[[controller]]\n", "k", true,
       "[controller.sub]\nk = 1\n[[controller]]\n\n[controller]\nk = true\n"},
      {"indented key", "[controller]\n  k = false # old\nz = 1\n", "k", true, "[controller]\nk = true\nz = 1\n"},
      // Keys aligned with blanks, or quoted, are the same key: a second line made the next start
      // fail with "value already exists".
      {"aligned key", "[controller]\nk      = false\nlonger = 1\n", "k", true, "[controller]\nk = true\nlonger = 1\n"},
      {"tab before =", "[controller]\nk\t= false\n", "k", true, "[controller]\nk = true\n"},
      {"quoted key", "[controller]\n\"k\" = false\n", "k", true, "[controller]\nk = true\n"},
      {"blanks in header", "[ controller ]\nk = false\n", "k", true, "[ controller ]\nk = true\n"},
  };
  TempDir dir;
  const fs::path p = dir.path() / "game.toml";
  for (const Case &c : cases) {
    write_file(p, c.before);
    EXPECT_TRUE(upsert_game_toml_controller_bool(p, c.key, c.value)) << c.name;
    EXPECT_EQ(read_file(p), c.after) << c.name;
  }
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, "", true));
  EXPECT_FALSE(upsert_game_toml_controller_bool(p, nullptr, true));

  const fs::path fresh = dir.path() / "new.toml";
  EXPECT_TRUE(upsert_game_toml_controller_bool(fresh, "k", true));
  // A file that does not exist counts as empty, so the result starts with the blank line put
  // before a new table.
  EXPECT_EQ(read_file(fresh), "\n[controller]\nk = true\n");

  // A game.toml that cannot be read is never replaced by a file holding only [controller].
  fs::create_directories(dir.path() / "dir.toml");
  std::string why;
  EXPECT_FALSE(upsert_game_toml_controller_bool(dir.path() / "dir.toml", "k", true, &why));
  EXPECT_EQ(why, "cannot read " + (dir.path() / "dir.toml").string() + ": it is a folder, not a file");
  // Root reads the file whatever its mode, so this part would not fail there. 0200 allows writing
  // and forbids reading: the writer could replace the file but must not, as it has not seen the
  // rest.
  if (::geteuid() != 0) {
    write_file(p, "[game]\nname = \"keep\"\n");
    ::chmod(p.c_str(), 0200);
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "k", true));
    ::chmod(p.c_str(), 0644);
    EXPECT_EQ(read_file(p), "[game]\nname = \"keep\"\n");
  }
}

// game.toml in a folder that is full or read-only (Play stores the multitap's analog choice in
// it): the write fails with the system's reason for Play to say, and the file keeps its bytes.
TEST(UpsertController, AWriteThatFailsSaysTheSystemsReasonAndKeepsTheFile) {
  using test_files::FullFolder;
  // Reasons are gathered, so a machine that cannot set up one kind of failure still tests the
  // other; the skip is reported at the end.
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full folder" : "read-only folder");
    TempDir dir;
    FullFolder games(dir.path() / "games");
    if (!games.ready(failure)) {
      skipped += games.why() + "\n";
      continue;
    }
    const fs::path p = games.path() / "game.toml";
    // Written while the folder still works; fail() then switches the failure on.
    write_file(p, "[game]\nname = \"keep\"\n");
    ASSERT_TRUE(games.fail(failure));
    std::string why;
    EXPECT_FALSE(upsert_game_toml_controller_bool(p, "multitap_analog", true, &why));
    EXPECT_NE(why.find(games.cause(failure)), std::string::npos) << why;
    EXPECT_EQ(read_file(p), "[game]\nname = \"keep\"\n");
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}
