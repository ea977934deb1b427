// A card folder that hangs while the game runs: every call the program makes there (open, stat,
// a listing, read, write, rename) is held, as a network or USB folder gone away holds it. A save
// from the F7 panel, a change in the settings menu and a load from the F7 panel each leave the
// game's frames going on, and SIGTERM or the window's close still ends the program within the
// stop's deadline, naming what was not written.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/stop_deadline.h"
#include "debug/debug_test_support.h"
#include "folder_seam.h"
#include "host/present/window_program.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "keyboard_focus_lock.h"
#include "x_window_grab.h"

namespace hung_folder_game_test {

namespace fs = std::filesystem;
using startup_test::TempDir;
using namespace window_program;

using startup_test::kStopBoundMs;

// Sends the window titled title what a window manager sends when the user closes it.
bool close_window_titled(const std::string &title) {
  return x_close_windows_titled([&](const std::string &name) { return name == title; }, true);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Whether a window titled `title` is on the screen (mapped).
bool window_shown(const std::string &title) {
  std::string out;
  return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &out) == 0 &&
         out.find_first_not_of(" \n") != std::string::npos;
}

enum class Act { Save, Settings, Load };
enum class Stop { Signal, Window };

class HungFolderGame : public DemoWindowTest {};

}  // namespace hung_folder_game_test

using namespace hung_folder_game_test;

// Each of the three with every call in the card folder held for good (the program's folder, where
// settings.toml is too), then each way of ending: the frames rise by 60 and more while held, stderr
// says what waits, and the stop ends within its deadline with the words for what was not written.
TEST_F(HungFolderGame, HeldFolderLetsTheGameRunAndTheStopEndWithinItsDeadline) {
  struct Case {
    const char *what;
    Act act;
    Stop stop;
    const char *waiting;  // on stderr while held
    const char *said;     // on stderr at the stop; nullptr: nothing was left unwritten
  };
  const Case cases[] = {
      {"F7 save, SIGTERM", Act::Save, Stop::Signal, "savestate: Saving slot 1: the folder has not answered for ",
       "vantrel: not confirmed written as the game ended: slot 1"},
      {"F7 save, window closed", Act::Save, Stop::Window,
       "savestate: Saving slot 1: the folder has not answered for ", "vantrel: not confirmed written as the game ended: slot 1"},
      {"settings change, SIGTERM", Act::Settings, Stop::Signal,
       "vantrel: Saving settings.toml: the folder has not answered for ",
       "vantrel: not confirmed written as the game ended: settings.toml"},
      {"settings change, window closed", Act::Settings, Stop::Window,
       "vantrel: Saving settings.toml: the folder has not answered for ",
       "vantrel: not confirmed written as the game ended: settings.toml"},
      {"F7 load, SIGTERM", Act::Load, Stop::Signal, "savestate: Loading slot 1: the folder has not answered for ",
       nullptr},
      {"F7 load, window closed", Act::Load, Stop::Window,
       "savestate: Loading slot 1: the folder has not answered for ", nullptr},
  };
  const std::string settings = "[video]\nantialiasing      = true\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the preloaded library did not build";
    const std::string title = unique_title("hung-folder");
    const int port = dbg_test_free_port();
    // The program's folder is the card folder (no --memcard-dir) and holds settings.toml; it is
    // made under `root`, which the seam is told of beforehand. The pictures and exit traces there
    // are the test's own.
    TempDir root;
    const auto run = start_demo(title, port, {}, seam.env({root.path()}, 0, "presented_ psx_"),
                                {{"settings.toml", settings}}, root.path());
    Program &p = *run;
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    KeyboardFocusLock focus;
    ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
    ASSERT_TRUE(wait_for_frames(p, port, 10)) << "the demo did not reach frame 10\n" << p.both();
    if (c.act == Act::Load) {
      // The slot to load is saved first, with the folder answering.
      ASSERT_TRUE(save_slot_1(p)) << p.both();
    }
    seam.arm();
    // A key typed while a menu was still opening is lost: the keys are typed again, at most three
    // times, until the program asks the folder for something.
    const std::vector<const char *> keys = c.act == Act::Save       ? std::vector<const char *>{"F7", "s"}
                                           : c.act == Act::Load     ? std::vector<const char *>{"F7", "l"}
                                                                    : std::vector<const char *>{"F1", "Down", "Return", "Return"};
    for (int attempt = 0; attempt < 3 && !has(p.err(), c.waiting); ++attempt) {
      if (attempt) type_keys({"Escape"});
      type_keys(keys);
      wait_until([&] { return has(p.err(), c.waiting) || (seam.held() && !seam.calls_on_main_thread().empty()); },
                 20000);
      if (!seam.calls_on_main_thread().empty()) break;
    }
    if (c.act == Act::Settings) type_keys({"Escape", "Escape"});
    const long long ran = frames_go_on(p, port, 60);
    EXPECT_GE(ran, 60) << "the game's frames stopped while the folder was held\n"
                       << "held on the game's thread: "
                       << (seam.calls_on_main_thread().empty() ? "" : seam.calls_on_main_thread().front()) << "\n"
                       << p.both();
    EXPECT_TRUE(seam.calls_on_main_thread().empty())
        << "the game's thread called into the held folder: " << seam.calls_on_main_thread().front();
    EXPECT_TRUE(wait_until([&] { return has(p.err(), c.waiting); }, 30000))
        << "nothing said what waits on the folder\n" << p.both();
    const auto stop = Clock::now();
    if (c.stop == Stop::Window)
      EXPECT_TRUE(close_window_titled(title)) << "the window could not be closed";
    else
      p.send(SIGTERM);
    // The window leaves the screen before the stop waits on the folder: a call held there may keep
    // the process long after, and its window with it.
    bool down_while_running = false;
    wait_until(
        [&] {
          const bool shown = window_shown(title);
          down_while_running = !shown && p.running();
          return !shown || !p.running();
        },
        2 * kStopBoundMs);
    const int status = p.wait(2 * kStopBoundMs);
    const int took = elapsed_ms(stop);
    // A write the folder holds keeps the stop waiting until its deadline, the window already gone.
    if (c.said) {
      EXPECT_TRUE(down_while_running) << "the window stayed on screen while the stop waited\n" << p.both();
      EXPECT_TRUE(has(p.err(), "vantrel: the window is closed")) << p.both();
    }
    EXPECT_LE(took, kStopBoundMs) << p.both();
    EXPECT_NE(status, 128 + SIGKILL) << "the stop never ended\n" << p.both();
    if (c.said) EXPECT_TRUE(has(p.err(), c.said)) << p.both();
    else EXPECT_FALSE(has(p.err(), "written as the game ended")) << p.both();
    if (c.act == Act::Settings) {
      // The write was still under way: the folder may yet complete it, so nothing is called lost.
      EXPECT_TRUE(has(p.err(), "vantrel: the settings were not confirmed written to ")) << p.both();
      EXPECT_FALSE(has(p.err(), "the settings were NOT written")) << p.both();
    }
  }
}
