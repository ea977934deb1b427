// The game started on its own (no launcher) from a folder that does not answer from the first call
// on, as a network share gone away holds it: the program's folder (game.toml's place, the state
// lock, settings.toml, the mods, the cards, input.ini and keybinds.ini). A window is up while the
// folder holds, saying which file the start waits for, and the start's own thread never calls into
// the folder; the close button or a stop signal ends it within the stop's bound, saying why the game
// did not start.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <string>
#include <vector>

#include "debug/debug_test_support.h"
#include "folder_seam.h"
#include "host/input/input_map.h"
#include "host/present/window_program.h"
#include "host/startup/startup_test_support.h"
#include "x_window_grab.h"

namespace held_folder_start_test {

namespace fs = std::filesystem;
using startup_test::kStopBoundMs;
using startup_test::TempDir;
using namespace window_program;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool window_mapped(const std::string &title) {
  std::string out;
  return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &out) == 0 &&
         out.find_first_not_of(" \n") != std::string::npos;
}

// The whole seconds of the last "... has not answered for N s" line on stderr (-1: none yet).
long last_seconds_told(const std::string &err, const std::string &line_start) {
  const size_t at = err.rfind(line_start);
  if (at == std::string::npos) return -1;
  const size_t n = at + line_start.size();
  return std::strtol(err.c_str() + n, nullptr, 10);
}

}  // namespace held_folder_start_test

using namespace held_folder_start_test;

TEST(HeldFolderStart, AWindowSaysWhatTheStartWaitsForAndTheStopEndsIt) {
  const std::string why = demo_window_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class Stop { Signal, Window };
  // answered: the file names the folder still answers for (the folder itself is named psx_test_*),
  // so that the start is held at `file`.
  // What the start reads before it chooses its BIOS and disc: the state lock, the settings, the
  // mods' folder and what the start writes there.
  const std::string before_the_bios =
      "psx_ game.toml .vantrel-state.lock settings.toml mods cache .staging packages state.toml .vantrel-tmp";
  // beside: the demo's boot ROM is a copy in the program's folder, named there by --bios `beside`.
  struct Case {
    const char *what;
    std::string answered;
    const char *file;
    Stop stop;
    const char *beside = nullptr;
    std::vector<std::string> args = {};
  } const cases[] = {
      {"all held, SIGTERM", "", "game.toml", Stop::Signal},
      {"all held, window closed", "", "game.toml", Stop::Window},
      {"settings.toml held, SIGTERM", "psx_test_ game.toml .vantrel-state.lock", "settings.toml", Stop::Signal},
      {"settings.toml held, window closed", "psx_test_ game.toml .vantrel-state.lock", "settings.toml", Stop::Window},
      {"the BIOS beside the program held, SIGTERM", before_the_bios, "demo.rom", Stop::Signal, "demo.rom"},
      {"the BIOS beside the program held, window closed", before_the_bios, "demo.rom", Stop::Window, "demo.rom"},
      {"a disc of several words held, SIGTERM", "", "my disc.cue", Stop::Signal, nullptr, {"--disc", "my", "disc.cue"}},
      {"a disc of several words held, window closed", "", "my disc.cue", Stop::Window, nullptr,
       {"--disc", "my", "disc.cue"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string waiting = std::string("vantrel: Reading ") + c.file + ": the folder has not answered for ";
    const std::string said = std::string("vantrel: the game did not start: ") + c.file + " was not read before " +
                             (c.stop == Stop::Signal ? "the stop" : "its window was closed");
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the preloaded library did not build";
    const std::string title = unique_title("held-start");
    const std::string starting = title + " - Starting";
    // The program's folder is made under `root`, which the seam holds from before the start on;
    // the exit traces there are the test's own.
    TempDir root;
    seam.arm();
    std::vector<std::string> args = c.args;
    std::vector<std::pair<std::string, std::string>> files;
    if (c.beside) {
      args = {"--bios", c.beside};
      files = {{c.beside, startup_test::read_file(demo_rom())}};
    }
    auto run = start_demo(title, dbg_test_free_port(), args,
                          seam.env({root.path()}, 0, std::string("psx_cps_ ") + c.answered), files, root.path());
    Program &p = *run;
    ASSERT_TRUE(wait_until([&] { return !p.running() || window_mapped(starting); }, 120000))
        << "no window while the folder held the start\nheld on the start's thread: "
        << (seam.calls_on_main_thread().empty() ? "" : seam.calls_on_main_thread().front()) << "\n" << p.both();
    EXPECT_TRUE(seam.held()) << "the folder was never asked for anything";
    // The window goes on being drawn and the wait on being told, each second longer.
    const long first = last_seconds_told(p.err(), waiting);
    EXPECT_TRUE(wait_until([&] { return last_seconds_told(p.err(), waiting) >= first + 2; }, 60000))
        << "nothing said, second by second, which file the start waits for\nheld first: "
        << (seam.calls().empty() ? "" : seam.calls().front()) << "\n" << p.both();
    EXPECT_TRUE(window_mapped(starting));
    EXPECT_TRUE(seam.calls_on_main_thread().empty())
        << "the start's thread called into the held folder: " << seam.calls_on_main_thread().front();
    const auto stop = Clock::now();
    if (c.stop == Stop::Window)
      EXPECT_TRUE(x_close_windows_titled([&](const std::string &name) { return name == starting; }, true));
    else
      p.send(SIGTERM);
    const int status = p.wait(2 * kStopBoundMs);
    EXPECT_LE(elapsed_ms(stop), kStopBoundMs) << p.both();
    EXPECT_NE(status, 128 + SIGKILL) << "the stop never ended\n" << p.both();
    EXPECT_TRUE(has(p.err(), said)) << p.both();
    seam.release("go");
  }
}

// The folder answers every look and read but its writes are held (a share that went read-only in
// all but name), refused at once (read-only, full) or crawl: the game's own window comes up and the
// game runs while the defaults of input.ini and keybinds.ini are written. Held, a stop ends it within
// its bound naming them as not confirmed written; refused, each is said not written; crawling, each
// is written whole.
TEST(HeldFolderStart, HeldWritesOfThePadFilesLeaveTheGameRunning) {
  const std::string why = demo_window_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  enum class Folder { Held, Refused, Crawling };
  const struct {
    const char *what;
    Folder folder;
    int fail_with;
    long slow_ms;
  } rows[] = {
      {"writes held", Folder::Held, 0, 0},
      {"read-only", Folder::Refused, EROFS, 0},
      {"full", Folder::Refused, ENOSPC, 0},
      {"crawling", Folder::Crawling, 0, 20},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the preloaded library did not build";
    seam.fail_with = row.fail_with;
    const std::string title = unique_title("held-pad-files");
    const int port = dbg_test_free_port();
    TempDir root;
    // The state lock's claim is answered: a start that cannot claim its folder is another matter.
    const std::vector<std::string> env =
        seam.env({root.path()}, row.slow_ms, "psx_cps_ .vantrel-state.lock", "write fsync rename");
    seam.arm();
    auto run = start_demo(title, port, {}, env, {}, root.path());
    Program &p = *run;
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no game window while the folder held its writes\nheld on the start's thread: "
                             << (seam.calls_on_main_thread().empty() ? "" : seam.calls_on_main_thread().front())
                             << "\n" << p.both();
    EXPECT_TRUE(wait_for_frames(p, port, 60)) << "the game did not run\n" << p.both();
    EXPECT_TRUE(seam.calls_on_main_thread().empty())
        << "the game's thread called into the held folder: " << seam.calls_on_main_thread().front();
    EXPECT_TRUE(seam.held()) << "nothing was written to the folder";
    const fs::path input = p / "input.ini", keybinds = p / "keybinds.ini";
    if (row.folder == Folder::Refused) {
      for (const char *name : {"input.ini", "keybinds.ini"})
        EXPECT_TRUE(wait_until([&] { return has(p.err(), std::string("vantrel: ") + name + " was not written ("); },
                               60000))
            << name << "\n" << p.both();
      EXPECT_TRUE(p.running()) << p.both();
    }
    if (row.folder == Folder::Crawling) {
      EXPECT_TRUE(wait_until([&] { return startup_test::read_file(input) == controller_default_input_ini(); }, 60000))
          << "input.ini was not written whole\n" << p.both();
      EXPECT_TRUE(wait_until([&] {
        const std::string text = startup_test::read_file(keybinds);
        return !text.empty() && text.back() == '\n';
      }, 60000)) << "keybinds.ini was not written whole\n" << p.both();
    }
    const auto stop = Clock::now();
    p.send(SIGTERM);
    const int status = p.wait(2 * kStopBoundMs);
    EXPECT_LE(elapsed_ms(stop), kStopBoundMs) << p.both();
    EXPECT_NE(status, 128 + SIGKILL) << "the stop never ended\n" << p.both();
    if (row.folder == Folder::Held) {
      const std::string err = p.err();
      const size_t line = err.find("vantrel: not confirmed written as the game ended: ");
      ASSERT_NE(line, std::string::npos) << p.both();
      const std::string named = err.substr(line, err.find('\n', line) - line);
      EXPECT_TRUE(has(named, "input.ini")) << named;
      EXPECT_TRUE(has(named, "keybinds.ini")) << named;
    }
    seam.release("go");
  }
}
