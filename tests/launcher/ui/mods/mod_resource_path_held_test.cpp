// A file or folder a mod's feature needs, chosen by the player on the Mods page (the button, then
// the desktop's file dialog, here a stand-in that prints the choice), in a folder whose every call
// is held, as a hung network or USB folder holds it. The choice is judged while the window keeps
// being drawn: the page says the path is being checked, the notice says what the launcher waits
// for, the launcher's thread never meets the held folder, and the close button or a stop signal
// ends the program within the stop's deadline. Two files of one feature chosen in a folder that
// crawls are both taken.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disc/disc_fixture.h"
#include "folder_seam.h"
#include "host/startup/startup_test_support.h"
#include "host/launcher_watch.h"
#include "host/xvfb_support.h"
#include "x_window_grab.h"

namespace mod_resource_path_held {

using launcher_watch::Display1080;
using launcher_watch::launcher_window;
using launcher_watch::read_watch;
using launcher_watch::wait_for;
using launcher_watch::Watched;

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_file;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

enum class End { CloseButton, Signal };

fs::path program() { return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
fs::path rom() { return fs::path(startup_test::binary_dir()) / "testproduct" / "disc_probe_exit.rom"; }

// A game beside a mod whose feature "more" needs the given resources (id, label, format), and a
// folder "away" outside the program's where the player's files are, held or slowed by the seam.
// The desktop's file dialog is a stand-in that answers, for the resource its title names, the
// path `answers` gives it in that folder.
struct ModGame {
  TempDir dir;
  fs::path away = dir / "away", watch = dir / "watch.txt", go = dir / "go";
  struct Resource {
    const char *id, *label, *format, *answer;
  };
  explicit ModGame(const std::vector<Resource> &resources) {
    fs::create_symlink(program(), dir / "game");
    fs::copy_file(rom(), dir / "rom.bin");
    startup_test::write_bytes(dir / "B.bin", disc_test::make_data_track_raw(48));
    const fs::path pkg = dir / "mods" / "packages" / "tr" / "1.0.0";
    fs::create_directories(pkg);
    std::string manifest =
        "format_version = 5\nid = \"tr\"\nversion = \"1.0.0\"\nname = \"T\"\n[[target]]\ngame_id = \"*\"\n"
        "[[feature]]\nid = \"more\"\nname = \"More\"\ndefault_enabled = false\n";
    std::string dialog = "#!/bin/sh\ncase \"$*\" in\n";
    for (const Resource &r : resources) {
      manifest += std::string("[[resource]]\nfeature = \"more\"\nid = \"") + r.id + "\"\nlabel = \"" + r.label +
                  "\"\nformat = \"" + r.format + "\"\n";
      dialog += std::string("  *--title=") + r.label + "*) echo \"" + (away / r.answer).string() + "\" ;;\n";
    }
    write_file(pkg / "manifest.toml", manifest);
    fs::create_directories(away / "art");
    write_file(away / "own.bin", "owned");
    write_file(away / "cover.png", "owned too");
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    write_file(bin / "zenity", dialog + "esac\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
  }
  // The run's options on display: the launcher's script (after the Mods header button and its
  // page, it waits for `go` and then clicks `clicks`), the dialog stand-in first on the PATH and
  // the seam's environment.
  RunOptions options(const Display1080 &display, const folder_seam::FolderSeam &seam, const std::string &clicks,
                     long slow_ms = 0) const {
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT",
               "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"};
    o.env = {"LNG_SCRIPT=watch:" + watch.string() + ";wait:3;click:904,47;wait:10;await:" + go.string() + ";" + clicks +
                 ";wait:100000",
             "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + display.name(), "HOME=" + dir.path().string(),
             "PATH=" + (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    for (const std::string &kv : seam.env({away}, slow_ms)) o.env.push_back(kv);
    o.timeout_ms = 180000;  // only bounds a hang
    return o;
  }
  RunResult run(const RunOptions &o) const {
    return startup_test::run_program({(dir / "game").string(), "--renderer", "software", "--bios", "rom.bin", "--disc",
                                      "B.bin"},
                                     dir.path(), o);
  }
};

// Presses the launcher's close button on display; false when its window is gone.
bool press_close(const Display1080 &display) {
  Display *d = XOpenDisplay(display.name().c_str());
  const Window w = d ? launcher_window(d) : 0;
  if (w) x_press_close_button(d, w);
  if (d) XCloseDisplay(d);
  return w != 0;
}

TEST(ModResourcePathHeld, AChoiceInAHeldFolderIsJudgedWhileTheWindowIsDrawnAndEveryStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!fs::exists(program()) || !fs::exists(rom())) GTEST_SKIP() << "test product not built";
  const struct {
    const char *name;
    const char *format;  // the resource's kind, as its manifest names it
    const char *chosen;  // what the dialog answers, in the held folder
    End end;
  } rows[] = {{"a file, the close button", "file", "own.bin", End::CloseButton},
              {"a folder, SIGTERM", "folder", "art", End::Signal}};
  int display_number = 6600;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const ModGame g({{"r", "Res", row.format, row.chosen}});
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    Display1080 display(display_number);
    display_number += 1000;
    ASSERT_NE(display.server, 0) << "no display";
    // Once the test has held the folder, the resource's choose button.
    RunOptions o = g.options(display, seam, "click:442,426");
    o.term_signal = row.end == End::Signal ? SIGTERM : 0;
    const std::string waits_for = std::string("Reading ") + row.chosen + ": the folder has not answered for ";
    std::string seen;  // what the test missed, for a failure
    o.term_when = [&] {
      const auto run = [&]() -> std::string {
        if (!wait_for([&] { return has(read_watch(g.watch).text, "label: Required owner files"); }))
          return "the page never showed the feature's owner files";
        seam.arm();
        write_file(g.go, "");
        if (!wait_for([&] { return seam.held(); })) return "the choice never reached the held folder";
        // The window goes on drawing while the folder holds the look, and says what it waits for.
        if (const std::string why = launcher_watch::drew_on_while_held(g.watch, seam); !why.empty()) return why;
        if (!wait_for([&] { return has(read_watch(g.watch).notice, waits_for); }))
          return "the notice never said \"" + waits_for + "N s\" (notice: \"" + read_watch(g.watch).notice + "\")";
        if (!has(read_watch(g.watch).text, "label: Checking the path"))
          return "the page does not show that the chosen path is being checked";
        if (!seam.held()) return "the folder was let go";
        return "";
      };
      seen = run();
      if (row.end == End::Signal && seen.empty()) return true;
      // The close button ends the row, and a run gone wrong, so that it is not waited for.
      if (!press_close(display) && seen.empty()) seen = "the launcher's window is gone";
      return true;
    };
    const RunResult r = g.run(o);
    seam.release("go");
    launcher_watch::expect_closed_in_order(r, seam, seen);
  }
}

// Two owner files of one feature chosen one after the other while their folder crawls (every call
// in it takes two seconds): each choice is looked at on its own, neither overtakes the other, and
// once the looks have answered both are taken (each button then offers to change its file).
TEST(ModResourcePathHeld, TwoOwnerFilesOfOneFeatureChosenInACrawlingFolderAreBothTaken) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!fs::exists(program()) || !fs::exists(rom())) GTEST_SKIP() << "test product not built";
  const ModGame g({{"r", "Res", "file", "own.bin"}, {"s", "Other", "file", "cover.png"}});
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "the test seam did not build";
  Display1080 display(7100);
  ASSERT_NE(display.server, 0) << "no display";
  // The second resource's button first: the first's grows its path line once chosen, and the
  // button below it would move.
  RunOptions o = g.options(display, seam, "click:442,528;wait:5;click:442,426", 2000);
  o.term_signal = 0;
  std::string seen;
  o.term_when = [&] {
    const auto run = [&]() -> std::string {
      if (!wait_for([&] { return has(read_watch(g.watch).text, "label: Required owner files"); }))
        return "the page never showed the feature's owner files";
      seam.arm();
      write_file(g.go, "");
      const auto changes_offered = [&] {
        std::istringstream in(read_watch(g.watch).text);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == "label: Change file";
        return n;
      };
      if (!wait_for([&] { return changes_offered() == 2; }))
        return "not both choices were taken:\n" + read_watch(g.watch).text;
      return "";
    };
    seen = run();
    if (!press_close(display) && seen.empty()) seen = "the launcher's window is gone";
    return true;
  };
  const RunResult r = g.run(o);
  const std::string run = both(r);
  EXPECT_TRUE(seen.empty()) << seen << "\n" << run;
  EXPECT_FALSE(seam.calls().empty()) << "the looks never reached the crawling folder\n" << run;
  EXPECT_TRUE(seam.calls_on_main_thread().empty()) << "the launcher's thread met the crawling folder:\n"
                                                   << seam.calls_on_main_thread().front() << "\n" << run;
  EXPECT_TRUE(has(r.out, "vantrel: launcher closed")) << run;
  EXPECT_EQ(r.status, 0) << run;
}

}  // namespace mod_resource_path_held
