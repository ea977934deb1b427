// A file or folder a mod's feature needs, chosen by the player on the Mods page (the button, then
// the desktop's file dialog, here a stand-in that prints the choice), in a folder whose every call
// is held, as a hung network or USB folder holds it. The choice is judged while the window keeps
// being drawn: the page says the path is being checked, the notice says what the launcher waits
// for, the launcher's thread never meets the held folder, and the close button or a stop signal
// ends the program within the stop's deadline.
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

TEST(ModResourcePathHeld, AChoiceInAHeldFolderIsJudgedWhileTheWindowIsDrawnAndEveryStopEndsIt) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
  const fs::path rom = fs::path(startup_test::binary_dir()) / "testproduct" / "disc_probe_exit.rom";
  if (!fs::exists(program) || !fs::exists(rom)) GTEST_SKIP() << "test product not built";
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
    TempDir dir;
    fs::create_symlink(program, dir / "game");
    fs::copy_file(rom, dir / "rom.bin");
    startup_test::write_bytes(dir / "B.bin", disc_test::make_data_track_raw(48));
    const fs::path pkg = dir / "mods" / "packages" / "tr" / "1.0.0";
    fs::create_directories(pkg);
    write_file(pkg / "manifest.toml",
               "format_version = 5\nid = \"tr\"\nversion = \"1.0.0\"\nname = \"T\"\n[[target]]\ngame_id = \"*\"\n"
               "[[feature]]\nid = \"more\"\nname = \"More\"\ndefault_enabled = false\n"
               "[[resource]]\nfeature = \"more\"\nid = \"r\"\nlabel = \"Res\"\nformat = \"" +
                   std::string(row.format) + "\"\n");
    const fs::path away = dir / "away";
    fs::create_directories(away / "art");
    write_file(away / "own.bin", "owned");
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    write_file(bin / "zenity", "#!/bin/sh\necho \"" + (away / row.chosen).string() + "\"\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);

    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the test seam did not build";
    Display1080 display(display_number);
    display_number += 1000;
    ASSERT_NE(display.server, 0) << "no display";
    const fs::path watch = dir / "watch.txt", go = dir / "go";
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "LNG_SCRIPT", "CASTAVEL_PROJECT_ROOT",
               "XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP"};
    // The Mods header button; once the test has held the folder, the resource's choose button.
    o.env = {"LNG_SCRIPT=watch:" + watch.string() + ";wait:3;click:904,47;wait:10;await:" + go.string() +
                 ";click:442,426;wait:100000",
             "SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=x11", "DISPLAY=" + display.name(), "HOME=" + dir.path().string(),
             "PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    for (const std::string &kv : seam.env({away})) o.env.push_back(kv);
    o.term_signal = row.end == End::Signal ? SIGTERM : 0;
    o.timeout_ms = 180000;  // only bounds a hang
    const std::string waits_for = std::string("Reading ") + row.chosen + ": the folder has not answered for ";
    std::string seen;  // what the test missed, for a failure
    o.term_when = [&] {
      const auto run = [&]() -> std::string {
        if (!wait_for([&] { return has(read_watch(watch).text, "label: Required owner files"); }))
          return "the page never showed the feature's owner files";
        seam.arm();
        write_file(go, "");
        if (!wait_for([&] { return seam.held(); })) return "the choice never reached the held folder";
        // The window goes on drawing while the folder holds the look, and says what it waits for.
        if (const std::string why = launcher_watch::drew_on_while_held(watch, seam); !why.empty()) return why;
        if (!wait_for([&] { return has(read_watch(watch).notice, waits_for); }))
          return "the notice never said \"" + waits_for + "N s\" (notice: \"" + read_watch(watch).notice + "\")";
        if (!has(read_watch(watch).text, "label: Checking the path"))
          return "the page does not show that the chosen path is being checked";
        if (!seam.held()) return "the folder was let go";
        return "";
      };
      seen = run();
      if (row.end == End::Signal && seen.empty()) return true;
      // The close button ends the row, and a run gone wrong, so that it is not waited for.
      Display *d = XOpenDisplay(display.name().c_str());
      const Window w = d ? launcher_window(d) : 0;
      if (w) x_press_close_button(d, w);
      if (d) XCloseDisplay(d);
      if (!w && seen.empty()) seen = "the launcher's window is gone";
      return true;
    };
    const RunResult r = startup_test::run_program({(dir / "game").string(), "--renderer", "software", "--bios",
                                                   "rom.bin", "--disc", "B.bin"},
                                                  dir.path(), o);
    seam.release("go");
    launcher_watch::expect_closed_in_order(r, seam, seen);
  }
}

}  // namespace mod_resource_path_held
