// The game's menus and hotkeys while the player's folders (the save states, the memory cards and
// settings.toml, all in the program's folder here) crawl: every call the program makes there is
// slowed and noted with the thread that made it. Whatever a menu reads or writes is the workers'
// to do: the game's thread, which draws the menus, makes no call in those folders, or a folder
// that crawls or hangs would hold the menu and the game's frames with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_test_support.h"
#include "folder_seam.h"
#include "host/present/window_program.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "keyboard_focus_lock.h"

namespace menus_folder_thread_test {

namespace fs = std::filesystem;
using startup_test::TempDir;
using namespace window_program;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each call in the folders waits this long, as on a slow USB stick or network folder: long enough
// that a call on the game's thread would be felt, short enough that the menus' work gets done.
constexpr long kCrawlMs = 30;

class MenusFolderThread : public DemoWindowTest {};

TEST_F(MenusFolderThread, NoMenuOrHotkeyMakesAFolderCallOnTheGamesThread) {
  struct Case {
    const char *what;
    std::vector<const char *> keys;
    // What shows the menu did its work: a line on stderr, or a call in the folders made off the
    // game's thread naming this part of a path.
    const char *err;
    const char *other_call;
    bool slot_saved_first;
  };
  const Case cases[] = {
      {"F1 settings menu, a setting changed", {"F1", "Down", "Return", "Return", "Escape", "Escape"}, nullptr,
       "settings.toml", false},
      {"F7 panel, slots looked through", {"F7", "Right", "Right", "Left", "Escape"}, nullptr, "_slot", false},
      {"F7 panel, slot 1 saved", {"F7", "s"}, "savestate: SAVED slot 0", nullptr, false},
      {"F7 panel, slot 1 loaded", {"F7", "l"}, "savestate: LOADED slot 0", nullptr, true},
      {"F8 rewind browser, a point gone back to", {"F8", "Left", "Return"}, "savestate: load_timing", nullptr, false},
  };
  const std::string settings = "[video]\nantialiasing      = true\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the preloaded library did not build";
    const std::string title = unique_title("menus-folder-thread");
    const int port = dbg_test_free_port();
    // The program's folder (cards, states, settings.toml) is made under root, which the seam is
    // told of; the test's own pictures and exit traces there are left alone.
    TempDir root;
    std::vector<std::string> env = seam.env({root.path()}, kCrawlMs, "presented_ psx_");
    env.insert(env.end(), {"PSX_REWIND=1", "PSX_REWIND_INTERVAL=4"});
    const auto run = start_demo(title, port, {}, env, {{"settings.toml", settings}}, root.path());
    Program &p = *run;
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    KeyboardFocusLock focus;
    ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
    // Rewind points are taken every 4 frames: by frame 40 the browser has some to offer.
    ASSERT_TRUE(wait_for_frames(p, port, 40)) << "the demo did not reach frame 40\n" << p.both();
    if (c.slot_saved_first) {
      ASSERT_TRUE(save_slot_1(p)) << p.both();
    }
    seam.arm();
    const auto done = [&] {
      if (c.err) return has(p.err(), c.err);
      for (const std::string &call : seam.calls())
        if (call.find(" other ") != std::string::npos && has(call, c.other_call)) return true;
      return false;
    };
    EXPECT_TRUE(type_keys_until(c.keys, done, 30000)) << "the menu never did its work\n" << p.both();
    // The menus closed, the game runs on: a call its thread made as a menu closed is in by now.
    const long long ran = frames_go_on(p, port, 30);
    EXPECT_GE(ran, 30) << "the game's frames did not go on after the menu\n" << p.both();
    const std::vector<std::string> on_game_thread = seam.calls_on_main_thread();
    EXPECT_TRUE(on_game_thread.empty()) << "calls in the player's folders made on the game's thread:\n"
                                        << ::testing::PrintToString(on_game_thread);
    EXPECT_EQ(p.terminate(), 0) << p.both();
  }
}

}  // namespace menus_folder_thread_test
