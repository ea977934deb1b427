// The launcher with a player's folder that does not answer: every call the program makes there is
// held (tests/folder_seam.h) once its window is up. Each of the launcher's own writes, its reads
// of the files the player chooses, and Play's read of the disc keeps the window drawing and saying
// what it waits for, and the close button (or a stop signal) still ends the program within the
// stop's deadline, naming what was not written. The reads of the chosen files meet a folder that
// crawls and one that refuses at once as well: the answer is shown right when it comes, and a
// refusal is said where the window has words for it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/stop_deadline.h"
#include "disc/disc_fixture.h"
#include "folder_seam.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"
#include "host/launcher_watch.h"
#include "host/xvfb_support.h"
#include "x_window_grab.h"

namespace {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using Clock = std::chrono::steady_clock;
using launcher_watch::read_watch;
using launcher_watch::Watched;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Sends every top-level window whose title ends in " - Launcher" what a window manager sends when
// the user presses its close button. The display is this test's own: such a window is the
// program's.
bool press_close_button(const std::string &tail = " - Launcher") {
  return x_close_windows_titled(
      [&](const std::string &title) {
        return title.size() >= tail.size() && title.compare(title.size() - tail.size(), tail.size(), tail) == 0;
      },
      false);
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
const char *road_name(Road road) { return road == Road::CloseButton ? "close button" : "stop signal"; }

// text with every `mark` in it replaced by value.
std::string replaced(std::string text, const std::string &mark, const std::string &value) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  return text;
}

// A row's folders: the program's own ("game"), one away from it, and the test's work folder.
struct Folders {
  TempDir base, work;
  fs::path game = base / "game", away = base / "away";
  Folders() {
    fs::create_directories(game);
    fs::create_directories(away);
  }
  // The built demo as "demo" in the program's folder, with a disc there: the command that starts it.
  std::vector<std::string> demo_with_disc(const fs::path &demo) const {
    fs::create_symlink(demo / "psx-runtime-demo", game / "demo");
    const disc_test::TwoTrackDisc disc = disc_test::make_two_track_disc(game, "disc", 32, 150 + 20);
    return {(game / "demo").string(), "--bios", (demo / "demo.rom").string(), "--disc", disc.cue.string()};
  }
  // Memory card 1 kept in the folder away, as settings.toml names it.
  void card_away() const {
    startup_test::write_bytes(away / "card1.mcd", std::vector<std::uint8_t>(131072));
    startup_test::write_file(game / "settings.toml", "[memcard]\ncard1 = \"" + (away / "card1.mcd").string() + "\"\n");
  }
};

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

// The launcher's run with its script: it writes the watch file after every frame, waits for `go`,
// runs `commands` one a frame, and its last wait keeps the window open until the stop.
RunOptions script_run(const fs::path &work, const std::string &commands, const std::vector<std::string> &env) {
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=watch:" + (work / "watch.txt").string() + ";await:" + (work / "go").string() + ";" + commands +
               ";wait:100000000",
           "SDL_AUDIODRIVER=dummy"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  return o;
}

HeldRun run_held(const std::vector<std::string> &argv, const fs::path &held, const std::string &commands,
                 const std::string &waits_for, Road road, const std::vector<std::string> &env, const fs::path &work,
                 bool held_from_start = false, const std::string &window = " - Launcher") {
  HeldRun h;
  folder_seam::FolderSeam seam;
  if (!seam.built()) {
    ADD_FAILURE() << "gcc could not build the folder seam";
    return h;
  }
  const fs::path watch = work / "watch.txt", go = work / "go";
  RunOptions o = script_run(work, commands, env);
  for (const std::string &kv : seam.env({held})) o.env.push_back(kv);
  long seen_frames = 0;
  Clock::time_point stop_at{};
  o.term_when = [&] {
    const Watched w = read_watch(watch);
    if (h.reached == 0 && w.frames > 0 && ((w.files_read && !w.writes_waiting) || held_from_start)) {
      // The window is up, has read what it opened on and written what it writes as it opens: from
      // now on every call in the folder is held, and the script goes on.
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
    if (h.reached == 3 && road == Road::CloseButton && press_close_button(window)) {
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
    EXPECT_TRUE(has(h.r.err, "not confirmed written as the game ended: ") && has(h.r.err, not_written))
        << "the stop did not name " << not_written << "\n"
        << both(h.r);
    // A file the stop could not write is a loss, said in the status as the game's stop says it.
    EXPECT_EQ(h.r.status, kExitSavesNotWritten) << both(h.r);
  }
  EXPECT_TRUE(h.main_thread_calls.empty()) << "calls on the held folder made on the main thread:\n"
                                           << ::testing::PrintToString(h.main_thread_calls);
}

// How the folder of a chosen file behaves once the window is up: it holds every call for good, it
// answers each call after a long pause, or it refuses at once.
enum class FolderIs { Held, Crawling, Refusing };

// A read on a folder that crawls or refuses: the launcher opens, the folder turns so, and the
// script's commands run; the run goes on until the window shows the answer, and ten frames after
// it the close button ends the program. What the run showed.
struct ReadRun {
  long first_wait_frames = -1;  // when the notice first said what the read waits for
  bool drew_while_waiting = false;  // the wait said again ten frames or more later
  long answer_frames = -1;          // when the window first showed the answer
  bool closed = false;
  long long ms_after_stop = -1;
  std::string watch_text;
  std::vector<std::string> main_thread_calls;
  RunResult r;
};

ReadRun run_read(const std::vector<std::string> &argv, const fs::path &away, const std::string &commands,
                 const std::string &waits_for, FolderIs folder, int refusal, const std::string &refused_calls,
                 const std::function<bool(const std::string &)> &answered, const std::vector<std::string> &env,
                 const fs::path &work) {
  ReadRun run;
  folder_seam::FolderSeam seam;
  if (!seam.built()) {
    ADD_FAILURE() << "gcc could not build the folder seam";
    return run;
  }
  const fs::path watch = work / "watch.txt", go = work / "go";
  RunOptions o = script_run(work, commands, env);
  // A crawling folder answers each call after a second and a half, a pause no healthy disk makes.
  seam.fail_with = folder == FolderIs::Refusing ? refusal : 0;
  for (const std::string &kv :
       seam.env({away}, folder == FolderIs::Crawling ? 1500 : 0, "", folder == FolderIs::Refusing ? refused_calls : ""))
    o.env.push_back(kv);
  bool armed = false;
  long refused_at = -1;  // the frame by which the refusing folder had refused a call
  Clock::time_point stop_at{};
  o.term_when = [&] {
    const Watched w = read_watch(watch);
    run.watch_text = w.text;
    if (!armed && w.frames > 0) {
      seam.arm();
      startup_test::write_file(go, "");
      armed = true;
    }
    const std::string wait = waits_for + ": the folder has not answered for ";
    // Each call of a crawling folder answers in the end, and its answer starts the count again:
    // the window has drawn on through the wait when it says it again ten frames later.
    if (armed && run.answer_frames < 0 && has(w.notice, wait)) {
      if (run.first_wait_frames < 0)
        run.first_wait_frames = w.frames;
      else if (w.frames > run.first_wait_frames + 10)
        run.drew_while_waiting = true;
    }
    if (armed && run.answer_frames < 0 && answered(w.text)) run.answer_frames = w.frames;
    if (folder == FolderIs::Refusing && refused_at < 0 && seam.held()) refused_at = w.frames;
    // A refusal is answered within the frames after it; a window that never shows it is closed
    // after many more, so that the row fails rather than waits for the hang's bound.
    const bool given_up = run.answer_frames < 0 && refused_at >= 0 && w.frames > refused_at + 600;
    // Ten frames more: the window answers after the answer too.
    if (!run.closed && (given_up || (run.answer_frames >= 0 && w.frames >= run.answer_frames + 10)) &&
        press_close_button()) {
      stop_at = Clock::now();
      run.closed = true;
    }
    return false;
  };
  o.term_signal = SIGTERM;
  // Only bounds a hang: the crawling reads take some twenty calls of a second and a half.
  o.timeout_ms = 180000;
  run.r = startup_test::run_program(argv, work, o);
  if (run.closed)
    run.ms_after_stop = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_at).count();
  run.main_thread_calls = seam.calls_on_main_thread();
  return run;
}

void check_read(const ReadRun &run, FolderIs folder, const std::string &waits_for) {
  if (folder == FolderIs::Crawling) {
    ASSERT_GE(run.first_wait_frames, 0) << "the notice never said \"" << waits_for
                                        << ": the folder has not answered for N s\"\nlast frame:\n"
                                        << run.watch_text << both(run.r);
    EXPECT_TRUE(run.drew_while_waiting) << "the window did not go on drawing while the folder crawled\n"
                                        << run.watch_text;
    EXPECT_GT(run.answer_frames, run.first_wait_frames) << run.watch_text;
  }
  ASSERT_GE(run.answer_frames, 0) << "the window never showed the answer\nlast frame:\n" << run.watch_text << both(run.r);
  ASSERT_TRUE(run.closed) << "the window stopped drawing after the answer\n" << run.watch_text << both(run.r);
  EXPECT_NE(run.r.status, 137) << "killed: the program did not end after the close button\n" << both(run.r);
  EXPECT_GE(run.ms_after_stop, 0) << both(run.r);
  EXPECT_LE(run.ms_after_stop, kStopBoundMs) << both(run.r);
  EXPECT_TRUE(run.main_thread_calls.empty()) << "calls on the folder made on the main thread:\n"
                                             << ::testing::PrintToString(run.main_thread_calls);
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
    const Folders f;
    const TempDir &base = f.base, &work = f.work;
    const fs::path &game = f.game, project = base / "project";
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
    const std::string commands = replaced(replaced(row.commands, "{game}", game.string()), "{work}", work.path().string());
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
    SCOPED_TRACE(road_name(road));
    const Folders f;
    const HeldRun h = run_held(f.demo_with_disc(demo), f.game, "play", "Play waits for the disc disc.cue", road,
                               {"HOME=" + f.base.path().string()}, f.work.path());
    check_run(h, "Play waits for the disc disc.cue", "");
    EXPECT_FALSE(has(h.r.out, "vantrel runtime: executing from PC=")) << both(h.r);
  }
}

// Every read the launcher makes of a file the player chose, the BIOS chosen (judged before it is
// taken), the memory card chosen with Browse (its blocks read) and the built-in picker's listing
// of a folder, with that file's folder held for good, crawling, or refusing at once. Held: the
// window keeps drawing and says what it waits for, and the close button or a stop signal ends the
// program within the stop's deadline. Crawling: the same while it crawls, and the answer, when it
// comes, is taken and shown as a healthy folder's would be. Refusing (a file or folder that cannot
// be read, a broken disk): the window says the cause where it has one to say, and takes nothing it
// could not read.
TEST(HeldFolderLauncher, EveryReadOfAChosenFileKeepsTheWindowAnsweringAndTheStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  // Read-only calls refused: the folder's entries are there, their contents cannot be read.
  const char *unreadable = "open list read";
  const struct Row {
    const char *name;
    FolderIs folder;
    const char *commands;  // "{away}" stands for the folder
    const char *waits_for;
    Road road;
    std::vector<std::string> shown = {};  // lines the window shows once the answer is taken
    std::vector<std::string> never = {};  // and lines it never shows then
    int refusal = 0;                 // the errno a refusing folder gives
    const char *refused_calls = "";  // the kinds of call it refuses ("" for all)
  } rows[] = {
      {"BIOS chosen, held", FolderIs::Held, "bios:{away}/bios.bin", "Reading the BIOS bios.bin", Road::CloseButton},
      {"BIOS chosen, held, stop signal", FolderIs::Held, "bios:{away}/bios.bin", "Reading the BIOS bios.bin",
       Road::StopSignal},
      {"card Browse, held", FolderIs::Held, "card:0,{away}/old.mcd", "Reading memory card 1, old.mcd",
       Road::CloseButton},
      {"picker listing, held", FolderIs::Held, "pickdir:{away}", "Reading the folder away", Road::CloseButton},
      // The zero-filled file's own verdict, the one a healthy disk gives.
      {"BIOS chosen, crawling", FolderIs::Crawling, "bios:{away}/bios.bin", "Reading the BIOS bios.bin",
       Road::CloseButton, {"bios path: {away}/bios.bin\n", "bios refused: 0\n", "bios message: CRC32 75660AAC "}},
      {"card Browse, crawling", FolderIs::Crawling, "card:0,{away}/old.mcd", "Reading memory card 1, old.mcd",
       Road::CloseButton, {"card 1: {away}/old.mcd; read 1, formatted 1, used 0046\n"}},
      {"picker listing, crawling", FolderIs::Crawling, "pickdir:{away}", "Reading the folder away", Road::CloseButton,
       {"picker entry: bios.bin\n", "picker entry: old.mcd\n", "picker error: \n"}},
      {"BIOS chosen, unreadable", FolderIs::Refusing, "bios:{away}/bios.bin", "", Road::CloseButton,
       {"bios message: The BIOS \"{away}/bios.bin\" can't be read: Permission denied.\n", "bios path: \n",
        "bios refused: 1\n"},
       {},
       EACCES,
       unreadable},
      {"card Browse, unreadable", FolderIs::Refusing, "card:0,{away}/old.mcd", "", Road::CloseButton,
       {"notice: Memory card 1 \"{away}/old.mcd\" can't be read: Permission denied.",
        "card 1: {away}/old.mcd; read 1, formatted 0, used 0000\n"},
       {},
       EACCES,
       unreadable},
      // A folder the player may not read lists as empty, without a word; one that cannot be opened
      // for another cause says so.
      {"picker listing, unreadable", FolderIs::Refusing, "pickdir:{away}", "", Road::CloseButton,
       {"picker folder: {away}\n", "picker error: \n"},
       {"picker entry: ", "picker error: Unable"},
       EACCES,
       unreadable},
      {"picker listing, broken disk", FolderIs::Refusing, "pickdir:{away}", "", Road::CloseButton,
       {"picker folder: {away}\n", "picker error: Unable to open this folder.\n"},
       {"picker entry: "},
       EIO},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const Folders f;
    const TempDir &base = f.base, &work = f.work;
    const fs::path &game = f.game, &away = f.away;
    ASSERT_TRUE(place_program(plain_program(), game));
    startup_test::write_bytes(away / "bios.bin", std::vector<std::uint8_t>(524288));
    // A formatted card whose blocks 2, 3 and 7 are in use.
    std::vector<std::uint8_t> card(131072);
    card[0] = 'M';
    card[1] = 'C';
    for (const int block : {2, 3, 7}) card[size_t(block) * 128] = 0x51;
    startup_test::write_bytes(away / "old.mcd", card);
    const auto with_away = [&](const std::string &text) { return replaced(text, "{away}", away.string()); };
    const std::vector<std::string> env = {"HOME=" + base.path().string(), "ORLIX_UI_BUILTIN_FILE_PICKER=1"};
    if (row.folder == FolderIs::Held) {
      const HeldRun h = run_held({(game / "game").string()}, away, with_away(row.commands), row.waits_for, row.road,
                                 env, work.path());
      check_run(h, row.waits_for, "");
      continue;
    }
    const auto answered = [&](const std::string &text) {
      for (const std::string &line : row.shown)
        if (!has(text, with_away(line))) return false;
      return true;
    };
    const ReadRun run = run_read({(game / "game").string()}, away, with_away(row.commands), row.waits_for, row.folder,
                                 row.refusal, row.refused_calls, answered, env, work.path());
    check_read(run, row.folder, row.waits_for);
    for (const std::string &line : row.never) EXPECT_FALSE(has(run.watch_text, line)) << run.watch_text;
  }
}

// The launcher opens on memory cards kept in a folder of their own that does not answer: the
// window is up and draws the wait, says which file it waits for, and the close button or a stop
// signal ends the program within the stop's deadline.
TEST(HeldFolderLauncher, OpeningOnAFolderThatDoesNotAnswerDrawsTheWaitAndClosesInTime) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Road road : {Road::CloseButton, Road::StopSignal}) {
    SCOPED_TRACE(road_name(road));
    const Folders f;
    ASSERT_TRUE(place_program(plain_program(), f.game));
    f.card_away();
    const HeldRun h = run_held({(f.game / "game").string()}, f.away, "wait:1", "Reading memory card 1, card1.mcd", road,
                               {"HOME=" + f.base.path().string()}, f.work.path(), true);
    check_run(h, "Reading memory card 1, card1.mcd", "");
  }
}

// The launcher opens on a disc or a BIOS kept in a folder that does not answer from the start (a
// share gone away): the window comes first and draws the wait naming the file, with nothing of
// that folder asked on the start's thread, and the close button or a stop signal ends the program
// within the stop's deadline.
TEST(HeldFolderLauncher, OpeningOnADiscOrBiosInAFolderThatDoesNotAnswerDrawsTheWaitFirst) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const struct Row {
    const char *name;
    const char *settings;  // settings.toml; "{away}" stands for the folder
    bool disc_on_command_line;
    const char *waits_for;
    Road road;
  } rows[] = {
      {"disc remembered", "[disc]\npath = \"{away}/disc.cue\"\n", false, "Reading the disc disc.cue",
       Road::CloseButton},
      {"disc remembered, stop signal", "[disc]\npath = \"{away}/disc.cue\"\n", false, "Reading the disc disc.cue",
       Road::StopSignal},
      {"disc on the command line", "", true, "Reading the disc disc.cue", Road::CloseButton},
      {"BIOS remembered", "[bios]\npath = \"{away}/bios.bin\"\n", false, "Reading the BIOS bios.bin",
       Road::CloseButton},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const Folders f;
    const TempDir &base = f.base, &work = f.work;
    const fs::path &game = f.game, &away = f.away;
    ASSERT_TRUE(place_program(plain_program(), game));
    const disc_test::TwoTrackDisc disc = disc_test::make_two_track_disc(away, "disc", 32, 150 + 20);
    startup_test::write_bytes(away / "bios.bin", std::vector<std::uint8_t>(524288));
    const std::string settings = replaced(row.settings, "{away}", away.string());
    if (!settings.empty()) startup_test::write_file(game / "settings.toml", settings);
    std::vector<std::string> argv = {(game / "game").string()};
    if (row.disc_on_command_line) argv.insert(argv.end(), {"--disc", disc.cue.string(), "--launcher"});
    const HeldRun h = run_held(argv, away, "wait:1", row.waits_for, row.road, {"HOME=" + base.path().string()},
                               work.path(), true);
    check_run(h, row.waits_for, "");
  }
}

// Play with memory card 1 kept in a folder that stops answering once the launcher has read it: a
// window stays up between the launcher and the game, says which card the start waits for and keeps
// drawing, and its close button or a stop signal ends the program within the stop's deadline, the
// game never started.
TEST(HeldFolderLauncher, PlayWithTheCardFolderHeldKeepsAWindowUpThatSaysSoAndCloses) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path demo = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  for (const Road road : {Road::CloseButton, Road::StopSignal}) {
    SCOPED_TRACE(road_name(road));
    const Folders f;
    f.card_away();
    const std::string waits_for = "Waiting for memory card 1, card1.mcd";
    const HeldRun h = run_held(f.demo_with_disc(demo), f.away, "play", waits_for, road, {"HOME=" + f.base.path().string()},
                               f.work.path(), false, " - Starting");
    check_run(h, waits_for, "");
    EXPECT_FALSE(has(h.r.out, "vantrel runtime: executing from PC=")) << both(h.r);
    EXPECT_TRUE(has(h.r.err, "vantrel: the game did not start: memory card 1 was not read before")) << both(h.r);
  }
}

// The chosen disc's image is being read for its CRC-32 (game.toml gives one to compare) when its
// folder stops answering: the window goes on drawing, and the close button or a stop signal ends
// the program within the stop's deadline, naming the reading it left as the cause.
TEST(HeldFolderLauncher, ADiscImageHeldWhileItsChecksumIsReadClosesInTimeAndNamesTheReading) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Road road : {Road::CloseButton, Road::StopSignal}) {
    SCOPED_TRACE(road == Road::CloseButton ? "close button" : "stop signal");
    TempDir base, work;
    const fs::path game = base / "game", away = base / "away", image = away / "disc.bin";
    fs::create_directories(game);
    fs::create_directories(away);
    ASSERT_TRUE(place_program(plain_program(), game));
    // A data track, then unwritten sectors up to nearly a whole CD: its reading is under way for
    // hundreds of its chunks, which the test has ample polls to see.
    startup_test::write_bytes(image, disc_test::make_data_track_raw(32));
    fs::resize_file(image, 440000ull * 2352);
    startup_test::write_file(game / "game.toml", "[game]\nname = \"Held\"\nid = \"SLUS-90731\"\nexe = \"NONE.EXE\"\n"
                                                   "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                                                   "disc_crc = \"12345678\"\n[recompiler]\nseeds = \"s.txt\"\n");
    startup_test::write_file(game / "settings.toml", "[disc]\npath = \"" + image.string() + "\"\n");
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "gcc could not build the folder seam";
    RunOptions o = script_run(work.path(), "wait:1", {"HOME=" + base.path().string()});
    // Only the reads: the folder is held once the image is being read.
    for (const std::string &kv : seam.env({away}, 0, "", "read")) o.env.push_back(kv);
    const fs::path watch = work / "watch.txt";
    const auto checking = [](const std::string &text, std::string *progress) {
      const size_t at = text.find("disc checking: 1 ");
      if (at == std::string::npos) return false;
      *progress = text.substr(at + 17, text.find('\n', at) - at - 17);
      return true;
    };
    int reached = 0;  // 1 armed, 2 a read held, 3 the reading stood still for 30 frames, 4 the stop
    long held_frames = 0;
    std::string held_progress, last_text;
    Clock::time_point stop_at{};
    o.term_when = [&] {
      const Watched w = read_watch(watch);
      last_text = w.text;
      std::string progress;
      const bool reading = checking(w.text, &progress);
      if (reached == 0 && w.frames > 0 && w.files_read && reading) {
        seam.arm();
        startup_test::write_file(work / "go", "");
        reached = 1;
      }
      // The image's reading stands still from the frame a read is held on: it is the held one.
      if (reached == 1 && seam.held() && reading) {
        held_frames = w.frames;
        held_progress = progress;
        reached = 2;
      }
      if (reached == 2 && reading && progress != held_progress) {
        held_frames = w.frames;
        held_progress = progress;
      }
      if (reached == 2 && reading && w.frames >= held_frames + 30) reached = 3;
      if (reached == 3 && road == Road::CloseButton && press_close_button()) {
        stop_at = Clock::now();
        reached = 4;
      }
      if (reached == 3 && road == Road::StopSignal) {
        reached = 4;
        return true;
      }
      return false;
    };
    o.term_signal = SIGTERM;
    // Only bounds a hang.
    o.timeout_ms = 180000;
    const RunResult r = startup_test::run_program({(game / "game").string()}, work.path(), o);
    ASSERT_GE(reached, 1) << "the disc was never shown as being checked\n" << last_text << both(r);
    ASSERT_GE(reached, 3) << "the window stopped drawing while the folder held the reading (reached " << reached
                          << ")\n" << last_text << both(r);
    ASSERT_EQ(reached, 4) << "the stop was never asked for\n" << both(r);
    EXPECT_NE(r.status, 137) << "killed: the program did not end after the stop\n" << both(r);
    const long long ms_after_stop =
        road == Road::CloseButton ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_at).count()
                                  : r.ms_after_term;
    std::printf("[ held ] the image's reading: the program ended %lld ms after the stop\n", ms_after_stop);
    EXPECT_GE(ms_after_stop, 0) << both(r);
    EXPECT_LE(ms_after_stop, kStopBoundMs) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: the CRC-32 reading of the disc image " + image.string() +
                               " was cancelled; its folder did not answer\n"))
        << "the stop did not name the reading it left\n" << both(r);
    EXPECT_TRUE(seam.calls_on_main_thread().empty()) << "calls on the held folder made on the main thread:\n"
                                                     << ::testing::PrintToString(seam.calls_on_main_thread());
  }
}

// A game of two discs whose folder does not answer from the start (a share gone away): the
// launcher's window comes up with both discs in its roster and keeps drawing, nothing of that
// folder is asked on the start's thread, and the close button ends the program within the stop's
// deadline.
TEST(HeldFolderLauncher, OpeningOnADiscRosterInAFolderThatDoesNotAnswerDrawsTheWindow) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "gcc could not build the folder seam";
  TempDir base, work;
  const fs::path game = base / "game", away = game / "away";
  fs::create_directories(away);
  ASSERT_TRUE(place_program(plain_program(), game));
  for (const char *stem : {"Game (Disc 1)", "Game (Disc 2)"}) disc_test::make_two_track_disc(away, stem, 32, 150 + 20);
  startup_test::write_file(game / "game.toml",
                           "[game]\nname = \"Two Discs\"\nid = \"TWO-1\"\nexe = \"NONE.EXE\"\n"
                           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
                           "stack_base = \"0x801FFFF0\"\n"
                           "discs = [\"away/Game (Disc 1).cue\", \"away/Game (Disc 2).cue\"]\n"
                           "[recompiler]\nseeds = \"s.txt\"\n");
  const fs::path watch = work / "watch.txt";
  RunOptions o = script_run(work.path(), "wait:1", {"HOME=" + base.path().string()});
  for (const std::string &kv : seam.env({away})) o.env.push_back(kv);
  seam.arm();
  startup_test::write_file(work / "go", "");
  long roster_at = -1;
  bool closed = false;
  Watched last;
  Clock::time_point stop_at{};
  o.term_when = [&] {
    last = read_watch(watch);
    if (roster_at < 0 && has(last.text, "disc 1: " + (away / "Game (Disc 1).cue").string() + "\n") &&
        has(last.text, "disc 2: " + (away / "Game (Disc 2).cue").string() + "\n"))
      roster_at = last.frames;
    // Thirty frames more with the folder held: the window answers.
    if (!closed && roster_at >= 0 && last.frames >= roster_at + 30 && press_close_button()) {
      stop_at = Clock::now();
      closed = true;
    }
    return false;
  };
  o.term_signal = SIGTERM;
  // Only bounds a hang: a start held by the folder never draws the window.
  o.timeout_ms = 180000;
  const RunResult r = startup_test::run_program({(game / "game").string()}, work.path(), o);
  ASSERT_GE(roster_at, 0) << "the window never showed the two discs\nlast frame:\n" << last.text << both(r);
  ASSERT_TRUE(closed) << "the window stopped drawing while the folder held\n" << last.text << both(r);
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_at).count();
  EXPECT_NE(r.status, 137) << "killed: the program did not end after the close button\n" << both(r);
  EXPECT_LE(ms, kStopBoundMs) << both(r);
  EXPECT_TRUE(seam.held()) << "nothing reached the folder: the run shows nothing";
  EXPECT_TRUE(seam.calls_on_main_thread().empty()) << "calls on the held folder made on the main thread:\n"
                                                   << ::testing::PrintToString(seam.calls_on_main_thread());
}
