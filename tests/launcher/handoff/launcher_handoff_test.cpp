// The launcher hand-off: the host's BIOS and disc verdicts, the pad-hotkey repair, the settings
// block round trip, and a first start with nothing beside the program under Xvfb.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"
#include "launcher/handoff/startup_launcher.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "launcher/model/launcher_model.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

TEST(LauncherHandoff, BiosVerdicts) {
  TempDir t;
  OrlixLauncherCBiosVerify r;
  EXPECT_EQ(ul_bios_verify("", nullptr), 0);
  ASSERT_EQ(ul_bios_verify("", &r), 1);
  // This build links no translated BIOS: the open one is generated on Generate & rebuild.
  EXPECT_EQ(r.ok, 1);
  EXPECT_STREQ(r.message,
               "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses build-release/ "
               "after rebuild.");
  ASSERT_EQ(ul_bios_verify((t / "none.bin").c_str(), &r), 1);
  EXPECT_EQ(r.ok, 0);
  EXPECT_STREQ(r.message, "BIOS file not found.");
  startup_test::write_bytes(t / "short.bin", std::vector<std::uint8_t>(1000));
  ASSERT_EQ(ul_bios_verify((t / "short.bin").c_str(), &r), 1);
  EXPECT_STREQ(r.message, "BIOS must be exactly 512 KiB (got 1000). Use SCPH1001.BIN.");
  startup_test::write_bytes(t / "zeros.bin", std::vector<std::uint8_t>(524288));
  ASSERT_EQ(ul_bios_verify((t / "zeros.bin").c_str(), &r), 1);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.warning, 1);
  EXPECT_EQ(r.needs_rebuild, 0);
  EXPECT_EQ(std::string(r.message).rfind("CRC32 ", 0), 0u) << r.message;
  EXPECT_NE(std::string(r.message).find("(validated dump is SCPH1001 CRC32 37157331)."), std::string::npos);
}

TEST(LauncherHandoff, DiscVerdicts) {
  TempDir t;
  OrlixLauncherCDiscVerify r;
  EXPECT_EQ(ul_disc_verify("", &r), 0);
  EXPECT_EQ(ul_disc_verify("x", nullptr), 0);
  ASSERT_EQ(ul_disc_verify((t / "missing.bin").c_str(), &r), 1);
  EXPECT_EQ(r.verdict, 3);
  const fs::path disc = t / "game.bin";
  startup_test::write_bytes(disc, disc_test::make_data_track_raw(32));
  ASSERT_EQ(ul_disc_verify(disc.c_str(), &r), 1);
  EXPECT_EQ(r.iso_header_found, 1);
  EXPECT_EQ(r.verdict, 1);
  EXPECT_EQ(r.netplay_ok, 1);
}

TEST(LauncherHandoff, PadHotkeysAndSettingsRoundTrip) {
  const struct {
    int in, rewind, menu;
  } cases[] = {{50, 1272, 2040}, {105, 105, 105}, {2000, 2000, 2000}, {0, 0, 0}, {27, 1272, 2040}};
  for (const auto &c : cases) {
    EXPECT_EQ(launcher_sanitize_pad_hotkey(c.in, 1272), c.rewind) << c.in;
    EXPECT_EQ(launcher_sanitize_pad_hotkey(c.in, 2040), c.menu) << c.in;
  }
  VantrelV4::UserSettings us;
  us.window_width = 1600;
  us.fmv_filter = 2;
  us.aspect_w = 21;
  us.aspect_h = 9;
  us.player_deadzone[0] = 3277;
  us.rewind_pad = 50;
  StartupConfig sc;
  sc.writable_dir = "/saves";
  sc.language = "en";
  sc.language_codes = {"en", "fr", "de"};
  us.language = "fr";
  us.language_set = true;
  OrlixLauncherCSettings b;
  launcher_settings_from_user(us, sc, &b);
  EXPECT_EQ(b.window_scale, 4);
  EXPECT_EQ(b.fmv_filter, 3);
  EXPECT_EQ(b.view_mode, 2);
  EXPECT_EQ(b.deadzone_pct[0], 10);
  EXPECT_EQ(b.renderer, 1);
  EXPECT_EQ(b.assist_pads[0], 1272);
  EXPECT_STREQ(b.memcard1_path, "/saves/card1.mcd");
  EXPECT_EQ(b.language, 1);
  b.language = 2;
  b.fmv_filter = 4;
  b.view_mode = 1;
  b.player_source[0] = 1;
  VantrelV4::UserSettings back;
  launcher_settings_to_user(b, sc, &back);
  EXPECT_EQ(back.fmv_filter, 3);
  EXPECT_EQ(back.aspect_w, 16);
  EXPECT_EQ(back.device[0], "keyboard");
  EXPECT_EQ(back.mode[0], 2);
  EXPECT_EQ(back.rewind_pad, 1272);
  EXPECT_TRUE(back.player_name_set);
  EXPECT_EQ(back.language, "de");
}

TEST(LauncherHandoff, FirstStartStateBiosOptionalDiscRequired) {
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.offers_bios_panel = 1;
  cfg.setup_mode = 1;
  cfg.bios_verify = ul_bios_verify;
  cfg.disc_verify = ul_disc_verify;
  cfg.open_setup_wizard = 1;
  OrlixLauncherCSettings s{};
  std::unique_ptr<LauncherModel> m(new LauncherModel);
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  EXPECT_TRUE(m->wizard_open);
  EXPECT_TRUE(m->bios_ok);   // the open BIOS will do
  EXPECT_FALSE(m->rom_set);  // but a disc must be chosen
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
}

TEST(LauncherHandoff, AStartWithoutOptionsOpensTheLauncherAndClosingEndsTheProgram) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  ASSERT_TRUE(fs::exists(program));
  TempDir t;
  fs::create_symlink(program, t / "game");
  const fs::path shot = t / "first.png";
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=wait:2;shot:" + shot.string() + ";quit"};
  const RunResult r = startup_test::run_program({(t / "game").string()}, t.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.out.find("vantrel: launcher closed; exiting.\n"), std::string::npos) << both(r);
  EXPECT_NE(r.err.find("[dbg] script: 3 commands"), std::string::npos) << both(r);
  EXPECT_TRUE(fs::exists(shot)) << both(r);
  // Nothing was started and no settings were written by a closed launcher.
  EXPECT_FALSE(fs::exists(t / "settings.toml"));
}

TEST(LauncherHandoff, BootTimingMarksFollowTheFirstVariableThatIsSet) {
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  TempDir t;
  const struct {
    std::vector<std::string> env;
    bool on;
  } cases[] = {{{"PSX_LAUNCHER_BOOT_TIMING=0", "LNG_BOOT_TIMING=1"}, false},
               {{"PSX_LAUNCHER_BOOT_TIMING=", "LNG_BOOT_TIMING=yes"}, true},
               {{"LNG_BOOT_TIMING=1"}, true},
               {{}, false}};
  for (const auto &c : cases) {
    RunOptions o;
    o.unset = {"PSX_LAUNCHER_BOOT_TIMING", "LNG_BOOT_TIMING"};
    o.env = c.env;
    const RunResult r = startup_test::run_program({program.string(), "--help"}, t.path(), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("[boot-timing] +") != std::string::npos, c.on) << both(r);
    if (c.on) {
      EXPECT_NE(r.err.find("host:main_enter\n"), std::string::npos) << both(r);
    }
  }
}

// A setup build started from anywhere, with the project named by its environment variable:
// without generated sources it opens its launcher in setup mode; once the product is built it
// forwards to it with "--launcher".
TEST(LauncherHandoff, SetupBuildOpensItsLauncherThenForwardsToTheBuiltProduct) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  TempDir project, user;
  startup_test::write_file(project / "game.toml", "[game]\nname = \"Castavel\"\n");
  fs::create_directories(project / "vantrel");
  fs::copy_file(fs::path(PSX_TEST_SOURCE_DIR) / "vantrel" / "vantrel_cli.py", project / "vantrel" / "vantrel_cli.py");
  fs::create_symlink(program, user / "game");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "VANTREL_NO_FORWARD", "CASTAVEL_FORCE_SETUP"};
  o.env = {"CASTAVEL_PROJECT_ROOT=" + project.path().string(), "LNG_SCRIPT=shot:" + (user / "setup.png").string() + ";quit"};
  RunResult r = startup_test::run_program({(user / "game").string()}, user.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.out.find("vantrel: launcher closed; exiting."), std::string::npos) << both(r);
  EXPECT_TRUE(fs::exists(user / "setup.png"));

  startup_test::write_file(project / "generated" / "psx_bios_registry.cpp", "// generated\n");
  const fs::path args = project / "args.txt";
  fs::create_directories(project / "build-release");
  startup_test::write_file(project / "build-release" / "Castavel",
                           "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\n");
  fs::permissions(project / "build-release" / "Castavel", fs::perms::owner_all, fs::perm_options::add);
  r = startup_test::run_program({(user / "game").string(), "--disc", "x.cue"}, user.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_NE(r.err.find("vantrel-codegen: setup host forwarding to product build:"), std::string::npos) << both(r);
  EXPECT_EQ(startup_test::read_file(args), "--disc\nx.cue\n--launcher\n");
}

// What settings.toml says comes back from the launcher unchanged: the file is read, shown,
// committed by Play and written again, as the start-up hand-off does.
TEST(LauncherHandoff, SettingsFileRoundTripThroughTheLauncherKeepsEveryOfferedValue) {
  const struct {
    const char *text;
    const char *want;
  } cases[] = {
      {"[video]\nantialiasing = true\n", "antialiasing      = true"},
      {"[video]\nantialiasing = false\n", "antialiasing      = false"},
      {"[video]\nrewind_interval = 30\n", "rewind_interval   = 30"},
      {"[video]\nrewind_interval = 12\n", "rewind_interval   = 12"},
      {"[video]\nrewind_interval = 1\n", "rewind_interval   = 1"},
  };
  for (const auto &c : cases) {
    TempDir t;
    startup_test::write_file(t / "settings.toml", c.text);
    VantrelV4::UserSettings us = VantrelV4::load_user_settings(t / "settings.toml");
    StartupConfig sc;
    sc.writable_dir = t.path().string();
    OrlixLauncherCSettings b{};
    launcher_settings_from_user(us, sc, &b);
    OrlixLauncherCConfig cfg{};
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.offers_antialiasing = cfg.offers_rewind = 1;
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    launcher_model_init(m.get(), &b, &cfg, nullptr);
    launcher_model_commit(m.get(), &b);
    launcher_settings_to_user(b, sc, &us);
    ASSERT_TRUE(VantrelV4::save_user_settings(t / "settings.toml", us));
    const std::string back = startup_test::read_file(t / "settings.toml");
    EXPECT_NE(back.find(c.want), std::string::npos) << c.text << "\n" << back;
  }
}

// Ctrl+C or a TERM from a service manager closes the open launcher as its close button does,
// whether it is drawing or asleep waiting for input, and the program ends cleanly.
TEST(LauncherHandoff, AStopSignalClosesTheOpenLauncherAndTheProgramEndsCleanly) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  const struct {
    int sig;
    int delay_ms;  // after the first frame: at once, or once the idle launcher sleeps
  } cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGTERM, 2500}};
  for (const auto &c : cases) {
    TempDir t;
    fs::create_symlink(program, t / "game");
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT",
               "PSX_LAUNCHER_BOOT_TIMING"};
    o.env = {"LNG_BOOT_TIMING=1"};
    o.term_after_err = "oui:first_swap";
    o.term_delay_ms = c.delay_ms;
    o.term_signal = c.sig;
    // Only bounds a hang: a loaded machine has taken over twenty seconds to draw the launcher's
    // first frame (SDL, GL and the font atlas start on a software rasteriser).
    o.timeout_ms = 120000;
    const RunResult r = startup_test::run_program({(t / "game").string()}, t.path(), o);
    EXPECT_EQ(r.status, 0) << c.sig << " " << c.delay_ms
                           << (r.status == 137 ? " (killed: no first frame and end within 120 s)" : "") << "\n"
                           << both(r);
    EXPECT_NE(r.out.find("vantrel: launcher closed; exiting.\n"), std::string::npos) << both(r);
    // The watcher looks every 50 ms; a loaded machine gets a generous margin over that.
    EXPECT_GE(r.ms_after_term, 0);
    EXPECT_LT(r.ms_after_term, 3000) << c.sig << " " << c.delay_ms;
  }
}

// What keeps a start from going as the player expects is named when the launcher opens: a
// settings file set aside, a remembered disc that is gone (naming the missing file), a folder
// the program cannot write, and a program that cannot play at all.
TEST(LauncherHandoff, TheLauncherOpensWithANoticeNamingWhatWentWrong) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "psx-runtime";
  struct Case {
    const char *name;
    void (*prepare)(const fs::path &dir);
    int uid;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"corrupt settings", [](const fs::path &d) { startup_test::write_file(d / "settings.toml", "[video\nx = = 1\n"); },
       -1, {"settings.toml has a TOML syntax error", "settings.toml.bad"}},
      {"cue whose track is gone",
       [](const fs::path &d) {
         startup_test::write_file(d / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
         startup_test::write_file(d / "settings.toml", "[disc]\npath = \"" + (d / "game.cue").string() + "\"\n");
       },
       -1, {"The disc chosen last time cannot be opened: ", "game.bin, which is missing"}},
      {"image that is gone",
       [](const fs::path &d) {
         startup_test::write_file(d / "settings.toml", "[disc]\npath = \"" + (d / "gone.bin").string() + "\"\n");
       },
       -1, {"The disc chosen last time is missing: ", "gone.bin"}},
      {"read-only folder", [](const fs::path &d) { fs::permissions(d, fs::perms(0555)); }, 65534,
       {"Choices cannot be saved: the folder ", "cannot be written"}},
      {"plain build", [](const fs::path &) {}, -1, {"links no BIOS code", "-DPSX_PRODUCT_BIOS=path/to/bios.bin"}},
  };
  for (const Case &c : cases) {
    TempDir t;
    fs::permissions(t.path(), fs::perms(0755));
    fs::create_symlink(program, t / "game");
    c.prepare(t.path());
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
    o.env = {"LNG_SCRIPT=wait:2;quit", "HOME=" + t.path().string()};
    o.uid = c.uid;
    const RunResult r = startup_test::run_program({(t / "game").string()}, t.path(), o);
    fs::permissions(t.path(), fs::perms(0755));
    EXPECT_EQ(r.status, 0) << c.name << "\n" << both(r);
    const size_t at = r.err.find("vantrel: the launcher opens with this notice:\n");
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << both(r);
    for (const std::string &w : c.want) EXPECT_NE(r.err.find(w, at), std::string::npos) << c.name << ": " << w << "\n" << both(r);
  }
}

// tools/run.sh with no arguments: the demo program opens its launcher with the demo boot ROM
// chosen and no setup wizard in the way, and Play starts it. The launcher gets a display of its
// own, large enough for its whole window, so that the click lands on Play.
TEST(LauncherHandoff, TheDemoOpensItsLauncherWithItsBootRomAndPlayStartsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  pid_t server = 0;
  int display = 0;
  for (int n = 400 + int(getpid() % 200); n < 1400 && !server; n += 200) server = xvfb_start_on(display = n, "1920x1080x24");
  ASSERT_NE(server, 0) << "no display for the demo";
  TempDir t;
  fs::create_symlink(demo_dir / "psx-runtime-demo", t / "demo");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
  // Play sits at the bottom right of the launcher's 1100 x 880 window.
  o.env = {"LNG_SCRIPT=wait:3;click:970,818;wait:600", "SDL_AUDIODRIVER=dummy", "DISPLAY=:" + std::to_string(display)};
  o.term_after_out = "vantrel runtime: executing from PC=";
  o.timeout_ms = 120000;  // only bounds a hang: the launcher alone may take twenty seconds under load
  const RunResult r =
      startup_test::run_program({(t / "demo").string(), "--bios", (demo_dir / "demo.rom").string()}, t.path(), o);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(r.status, 0) << (r.status == 137 ? "killed: the game did not start from the launcher within 120 s\n" : "")
                          << both(r);
  EXPECT_NE(r.out.find("vantrel runtime: executing from PC="), std::string::npos) << both(r);
  EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << both(r);
}
