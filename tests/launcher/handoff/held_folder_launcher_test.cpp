// The launcher with a player's folder that does not answer: every call the program makes there is
// held (tests/folder_seam.h) once its window is up. Each of the launcher's own writes, its reads
// of the files the player chooses, and Play's read of the disc keeps the window drawing and saying
// what it waits for, and the close button (or a stop signal) still ends the program within the
// stop's deadline, naming what was not written.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/stop_deadline.h"
#include "disc/disc_fixture.h"
#include "folder_seam.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "x_window_grab.h"

namespace {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using Clock = std::chrono::steady_clock;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Sends every top-level window whose title ends in " - Launcher" what a window manager sends when
// the user presses its close button. The display is this test's own: such a window is the
// program's.
bool press_close_button() {
  const std::string tail = " - Launcher";
  return x_close_windows_titled(
      [&](const std::string &title) {
        return title.size() >= tail.size() && title.compare(title.size() - tail.size(), tail.size(), tail) == 0;
      },
      false);
}

// What the launcher's "watch:" file says after its latest frame.
struct Watched {
  long frames = -1;
  bool files_read = false;  // the files the launcher opened on have answered
  std::string notice, text;
};
Watched read_watch(const fs::path &p) {
  Watched w;
  w.text = startup_test::read_file(p);
  std::istringstream in(w.text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frames: ", 0) == 0) w.frames = std::atol(line.c_str() + 8);
    if (line == "files read: 1") w.files_read = true;
    if (line.rfind("notice: ", 0) == 0) w.notice = line.substr(8);
  }
  return w;
}

// The program as "game" in a folder of its own. A hard link (else a copy) rather than a symbolic
// link: the choice files go beside the program's own image.
bool place_program(const fs::path &program, const fs::path &game) {
  std::error_code ec;
  fs::create_hard_link(program, game / "game", ec);
  if (ec) fs::copy_file(program, game / "game", ec);
  if (ec) return false;
  // Its fonts and pictures, as beside the built program.
  const fs::path assets = program.parent_path() / "assets";
  if (fs::exists(assets)) fs::create_directory_symlink(assets, game / "assets", ec);
  return true;
}

enum class Road { CloseButton, StopSignal };

// One run: the launcher opens, the seam holds every call in `held`, the script's `commands` run,
// and once the notice has said `waits_for` and the window has drawn on, the road ends the
// program. What the run showed.
struct HeldRun {
  int reached = 0;  // 1 held, 2 the wait said, 3 the window drew on, 4 the stop asked for
  std::string notice, watch_text;
  long long ms_after_stop = -1;
  std::vector<std::string> main_thread_calls;
  RunResult r;
};

HeldRun run_held(const std::vector<std::string> &argv, const fs::path &held, const std::string &commands,
                 const std::string &waits_for, Road road, const std::vector<std::string> &env, const fs::path &work,
                 bool held_from_start = false) {
  HeldRun h;
  folder_seam::FolderSeam seam;
  if (!seam.built()) {
    ADD_FAILURE() << "gcc could not build the folder seam";
    return h;
  }
  const fs::path watch = work / "watch.txt", go = work / "go";
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
  // One command a frame; the last wait keeps the window open until the stop.
  o.env = {"LNG_SCRIPT=watch:" + watch.string() + ";await:" + go.string() + ";" + commands + ";wait:100000000",
           "SDL_AUDIODRIVER=dummy"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  for (const std::string &kv : seam.env({held})) o.env.push_back(kv);
  long seen_frames = 0;
  Clock::time_point stop_at{};
  o.term_when = [&] {
    const Watched w = read_watch(watch);
    if (h.reached == 0 && w.frames > 0 && (w.files_read || held_from_start)) {
      // The window is up and has read what it opened on: from now on every call in the folder is
      // held, and the script goes on.
      seam.arm();
      startup_test::write_file(go, "");
      h.reached = 1;
    }
    if (h.reached == 1 && has(w.notice, waits_for + ": the folder has not answered for ")) {
      h.notice = w.notice;
      seen_frames = w.frames;
      h.reached = 2;
    }
    // Thirty frames more: the window answers while the folder holds the call.
    if (h.reached == 2 && w.frames >= seen_frames + 30) h.reached = 3;
    h.watch_text = w.text;
    if (h.reached == 3 && road == Road::CloseButton && press_close_button()) {
      stop_at = Clock::now();
      h.reached = 4;
    }
    if (h.reached == 3 && road == Road::StopSignal) {
      h.reached = 4;
      return true;
    }
    return false;
  };
  o.term_signal = SIGTERM;
  if (held_from_start) seam.arm();
  // Only bounds a hang: a launcher that froze on the folder never draws the wait, and the old
  // code left the program hanging until the folder answered.
  o.timeout_ms = 180000;
  h.r = startup_test::run_program(argv, work, o);
  if (road == Road::CloseButton && h.reached == 4)
    h.ms_after_stop = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_at).count();
  if (road == Road::StopSignal) h.ms_after_stop = h.r.ms_after_term;
  h.main_thread_calls = seam.calls_on_main_thread();
  return h;
}

using startup_test::kStopBoundMs;

fs::path plain_program() { return fs::path(startup_test::binary_dir()) / "psx-runtime"; }

void check_run(const HeldRun &h, const std::string &waits_for, const std::string &not_written) {
  ASSERT_GE(h.reached, 2) << "the notice never said \"" << waits_for
                          << ": the folder has not answered for N s\" (reached " << h.reached << ")\nlast frame:\n"
                          << h.watch_text << both(h.r);
  ASSERT_GE(h.reached, 3) << "the window stopped drawing while the folder held the call\n" << h.watch_text;
  ASSERT_EQ(h.reached, 4) << "the stop was never asked for\n" << both(h.r);
  EXPECT_NE(h.r.status, 137) << "killed: the program did not end after the stop\n" << both(h.r);
  EXPECT_GE(h.ms_after_stop, 0) << both(h.r);
  std::printf("[ held ] %s: the program ended %lld ms after the stop\n", waits_for.c_str(), h.ms_after_stop);
  EXPECT_LE(h.ms_after_stop, kStopBoundMs) << both(h.r);
  if (!not_written.empty()) {
    EXPECT_TRUE(has(h.r.err, "not written as the game ended: ") && has(h.r.err, not_written))
        << "the stop did not name " << not_written << "\n"
        << both(h.r);
  }
  EXPECT_TRUE(h.main_thread_calls.empty()) << "calls on the held folder made on the main thread:\n"
                                           << ::testing::PrintToString(h.main_thread_calls);
}

}  // namespace

// Every write the launcher itself makes, with its folder held for good: the new memory card, a
// hotkey (config.ini), the BIOS choice (the choice files beside the program), the bindings
// (keybinds.ini) and the set-up's own copies of the choices (in the project).
TEST(HeldFolderLauncher, EveryLauncherWriteKeepsTheWindowAnsweringAndTheStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class Build { Plain, Setup };
  const struct Row {
    const char *name;
    Build build;
    bool hold_project;  // the set-up's project folder, else the program's own
    const char *commands;  // "{game}" and "{work}" stand for the folders
    const char *waits_for;
    const char *not_written;
    Road road;
  } rows[] = {
      {"card New", Build::Plain, false, "newcard:0,{game}/fresh.mcd", "Saving fresh.mcd", "fresh.mcd", Road::CloseButton},
      {"hotkey", Build::Plain, false, "caphk:0;wait:2;key:f", "Saving config.ini", "config.ini", Road::CloseButton},
      {"bindings", Build::Plain, false, "view:controller;wait:2;capbtn:6;wait:2;key:k", "Saving keybinds.ini",
       "keybinds.ini", Road::CloseButton},
      {"bindings, stop signal", Build::Plain, false, "view:controller;wait:2;capbtn:6;wait:2;key:k",
       "Saving keybinds.ini", "keybinds.ini", Road::StopSignal},
      {"BIOS choice", Build::Setup, false, "bios:{work}/bios.bin", "Saving the BIOS and disc choices",
       "the BIOS and disc choices", Road::CloseButton},
      {"set-up's choice files", Build::Setup, true, "bios:{work}/bios.bin", "Saving the BIOS and disc choices",
       "the BIOS and disc choices", Road::CloseButton},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir base, work;
    const fs::path game = base / "game", project = base / "project";
    fs::create_directories(game);
    ASSERT_TRUE(place_program(plain_program(), game));
    startup_test::write_file(game / "config.ini", "[KeyMap]\nFullscreen = Alt+Return\n");
    startup_test::write_bytes(work / "bios.bin", std::vector<std::uint8_t>(524288));
    std::vector<std::string> env = {"HOME=" + base.path().string()};
    if (row.build == Build::Setup) {
      // A project whose sources are generated: the set-up build opens its launcher on it and is
      // kept from handing over to the product it would build.
      startup_test::write_file(project / "game.toml", "[game]\nname = \"Castavel\"\n");
      fs::create_directories(project / "vantrel");
      fs::copy_file(fs::path(PSX_TEST_SOURCE_DIR) / "vantrel" / "vantrel_cli.py", project / "vantrel" / "vantrel_cli.py");
      startup_test::write_file(project / "generated" / "psx_bios_registry.cpp", "// generated\n");
      env.push_back("CASTAVEL_PROJECT_ROOT=" + project.string());
      env.push_back("VANTREL_NO_FORWARD=1");
    }
    std::string commands = row.commands;
    for (const auto &[mark, value] : {std::pair<std::string, std::string>{"{game}", game.string()}, {"{work}", work.path().string()}})
      for (size_t at; (at = commands.find(mark)) != std::string::npos;) commands.replace(at, mark.size(), value);
    const HeldRun h = run_held({(game / "game").string()}, row.hold_project ? project : game, commands, row.waits_for,
                               row.road, env, work.path());
    check_run(h, row.waits_for, row.not_written);
  }
}

// Play with the program's folder held, the disc in it: the launcher stays, says what Play waits
// for and keeps drawing, and the close button or a stop signal ends the program within the stop's
// deadline.
TEST(HeldFolderLauncher, PlayWithTheProgramsFolderHeldSaysWhatItWaitsForAndClosesInTime) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  for (const Road road : {Road::CloseButton, Road::StopSignal}) {
    SCOPED_TRACE(road == Road::CloseButton ? "close button" : "stop signal");
    TempDir base, work;
    const fs::path game = base / "game";
    fs::create_directories(game);
    fs::create_symlink(demo / "psx-runtime-demo", game / "demo");
    const disc_test::TwoTrackDisc disc = disc_test::make_two_track_disc(game, "disc", 32, 150 + 20);
    const HeldRun h =
        run_held({(game / "demo").string(), "--bios", (demo / "demo.rom").string(), "--disc", disc.cue.string()}, game,
                 "play", "Play waits for the disc disc.cue", road, {"HOME=" + base.path().string()}, work.path());
    check_run(h, "Play waits for the disc disc.cue", "");
    EXPECT_FALSE(has(h.r.out, "vantrel runtime: executing from PC=")) << both(h.r);
  }
}

// Every read the launcher makes of a file the player chose, with that file's folder held for good:
// the BIOS chosen (judged before it is taken), the memory card chosen with Browse (its blocks
// read) and the built-in picker's listing of a folder. The window keeps drawing and says what it
// waits for, and the close button or a stop signal ends the program within the stop's deadline.
TEST(HeldFolderLauncher, EveryReadOfAChosenFileKeepsTheWindowAnsweringAndTheStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct Row {
    const char *name;
    const char *commands;  // "{away}" stands for the held folder
    const char *waits_for;
    Road road;
  } rows[] = {
      {"BIOS chosen", "bios:{away}/bios.bin", "Reading the BIOS bios.bin", Road::CloseButton},
      {"BIOS chosen, stop signal", "bios:{away}/bios.bin", "Reading the BIOS bios.bin", Road::StopSignal},
      {"card Browse", "card:0,{away}/old.mcd", "Reading memory card 1, old.mcd", Road::CloseButton},
      {"picker listing", "pickdir:{away}", "Reading the folder away", Road::CloseButton},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir base, work;
    const fs::path game = base / "game", away = base / "away";
    fs::create_directories(game);
    fs::create_directories(away);
    ASSERT_TRUE(place_program(plain_program(), game));
    startup_test::write_bytes(away / "bios.bin", std::vector<std::uint8_t>(524288));
    startup_test::write_bytes(away / "old.mcd", std::vector<std::uint8_t>(131072));
    std::string commands = row.commands;
    for (size_t at; (at = commands.find("{away}")) != std::string::npos;) commands.replace(at, 6, away.string());
    const HeldRun h = run_held({(game / "game").string()}, away, commands, row.waits_for, row.road,
                               {"HOME=" + base.path().string(), "ORLIX_UI_BUILTIN_FILE_PICKER=1"}, work.path());
    check_run(h, row.waits_for, "");
  }
}

// The launcher opens on memory cards kept in a folder of their own that does not answer: the
// window is up and draws the wait, says which file it waits for, and the close button or a stop
// signal ends the program within the stop's deadline.
TEST(HeldFolderLauncher, OpeningOnAFolderThatDoesNotAnswerDrawsTheWaitAndClosesInTime) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Road road : {Road::CloseButton, Road::StopSignal}) {
    SCOPED_TRACE(road == Road::CloseButton ? "close button" : "stop signal");
    TempDir base, work;
    const fs::path game = base / "game", away = base / "away";
    fs::create_directories(game);
    fs::create_directories(away);
    ASSERT_TRUE(place_program(plain_program(), game));
    startup_test::write_bytes(away / "card1.mcd", std::vector<std::uint8_t>(131072));
    startup_test::write_file(game / "settings.toml", "[memcard]\ncard1 = \"" + (away / "card1.mcd").string() + "\"\n");
    const HeldRun h = run_held({(game / "game").string()}, away, "wait:1", "Reading memory card 1, card1.mcd", road,
                               {"HOME=" + base.path().string()}, work.path(), true);
    check_run(h, "Reading memory card 1, card1.mcd", "");
  }
}
