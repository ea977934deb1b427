// The program in a real window under Xvfb, started as a user starts it: the window opens and
// reports its present cadence once, a headless run opens none, and a key pressed on the X
// server (XTest, through xdotool) reaches the guest's pad poll as the button it is mapped to.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_test_support.h"
#include "devices/memcard.h"
#include "disc/disc_fixture.h"
#include "full_folder.h"
#include "guest/guest_files.h"
#include "guest/programs/disc_watch.h"
#include "guest/programs/pad_wait.h"
#include "host/present/osd.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "keyboard_focus_lock.h"
#include "png_check.h"
#include "scoped_env.h"
#include "x_window_grab.h"
#include "host/input/keybinds_ini.h"
#include "host/present/window_program.h"
#include "launcher/bindings/psx_keybind_store.h"

namespace fs = std::filesystem;
using startup_test::TempDir;
using namespace window_program;

namespace {

// The desktop's file dialog as the menu finds it on PATH: a `zenity` that answers with what the
// test wrote in a file, while the settings that would pick another dialog are cleared.
struct StandInPicker {
  TempDir bin;
  ScopedEnv builtin{"ORLIX_UI_BUILTIN_FILE_PICKER", ""};
  ScopedEnv desktop{"XDG_CURRENT_DESKTOP", ""};
  ScopedEnv session{"XDG_SESSION_DESKTOP", ""};
  ScopedEnv path{"PATH", bin.path().string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  void answer_from(const fs::path &file) {
    startup_test::write_file(bin / "zenity", "#!/bin/sh\ncat '" + file.string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all, fs::perm_options::add);
  }
};

class WindowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    PSX_REQUIRE_GUEST_PROGRAMS();
    if (!fs::exists(test_product()))
      GTEST_SKIP() << "test product not built (run through ctest, which sets PSX_BINARY_DIR)";
    const std::string why = xvfb_ensure_display();
    if (!why.empty()) GTEST_SKIP() << "no X display for the window tests: " << why;
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (tools/install_deps.sh installs it)";
  }
};

}  // namespace

TEST_F(WindowProcess, WindowOpensAndReportsItsCadenceOnce) {
  const std::string title = unique_title("window");
  const int port = dbg_test_free_port();
  Program p(test_product(), {"--no-launcher", "--bios", psx_guest_path("draw_show.rom"), "--renderer", "software",
                             "--window-title", title, "--debug-port", std::to_string(port)});
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  // Let it run a few dozen frames, presenting the guest's picture, then end it.
  EXPECT_TRUE(wait_for_frames(p, port, 30)) << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
  const std::string out = p.out();
  EXPECT_EQ(count_of(out, "vantrel: present cadence: "), 1u) << p.both();
  EXPECT_EQ(count_of(out, "vantrel: headless frontend enabled"), 0u) << p.both();
  EXPECT_TRUE(out.find("vantrel runtime: execution completed") != std::string::npos) << p.both();
  EXPECT_TRUE(windows_titled(title).empty()) << "the window outlived the run";
}

// A game with no description of its own and no --window-title: the window carries the name of
// the program the user started, not another game's title.
TEST_F(WindowProcess, AnUnknownGamesWindowIsNamedAfterTheProgram) {
  const std::string name = unique_title("untitled");
  Program p(test_product(), {"--no-launcher", "--bios", psx_guest_path("draw_show.rom"), "--renderer", "software"}, {},
            name);
  const std::string id = wait_for_window(p, name, 120000);
  EXPECT_FALSE(id.empty()) << "no window titled " << name << "\n" << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
}

// Without an audio device the game still runs, silent, and the player is told once that sound is
// off and why.
TEST_F(WindowProcess, NoAudioDeviceSaysOnceThatSoundIsOff) {
  const std::string title = unique_title("silent");
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-audio-driver");
  Program p(test_product(), {"--no-launcher", "--bios", test_rom("checksum_exit.rom").string(), "--renderer", "software",
                             "--window-title", title});
  EXPECT_EQ(p.wait(60000), 0) << p.both();
  EXPECT_EQ(count_of(p.err(), "vantrel: sound is off: no audio device could be opened ("), 1u) << p.both();
  EXPECT_TRUE(p.out().find("vantrel runtime: execution completed") != std::string::npos) << p.both();
}

TEST_F(WindowProcess, VulkanRendererPresentsAndFallsBackToSoftwareWithoutADriver) {
  const char *lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (access(lavapipe, R_OK) != 0) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  struct Case {
    const char *what;
    const char *icd;
    bool vulkan_presents;
  };
  const Case cases[] = {
      {"lavapipe", lavapipe, true},
      {"no driver", "/nonexistent/icd.json", false},
  };
  const char *old = getenv("VK_ICD_FILENAMES");
  const std::string saved = old ? old : "";
  for (const Case &c : cases) {
    setenv("VK_ICD_FILENAMES", c.icd, 1);
    const std::string title = unique_title("vulkan");
    const int port = dbg_test_free_port();
    Program p(test_product(), {"--no-launcher", "--bios", psx_guest_path("draw_show.rom"), "--renderer", "vulkan",
                               "--window-title", title, "--debug-port", std::to_string(port)});
    const std::string id = wait_for_window(p, title, 120000);
    EXPECT_FALSE(id.empty()) << c.what << ": no window titled " << title << "\n" << p.both();
    // A few dozen frames are presented, by the card or by the software presenter.
    EXPECT_TRUE(wait_for_frames(p, port, 30)) << c.what << "\n" << p.both();
    EXPECT_EQ(p.terminate(), 0) << c.what << "\n" << p.both();
    const std::string out = p.out();
    EXPECT_EQ(count_of(out, "vantrel: present cadence: "), 1u) << c.what << "\n" << p.both();
    EXPECT_TRUE(out.find("vantrel runtime: execution completed") != std::string::npos) << c.what << "\n" << p.both();
    if (c.vulkan_presents) {
      EXPECT_EQ(count_of(out, "vantrel: vulkan: device = "), 1u) << p.both();
      EXPECT_EQ(count_of(out, "vantrel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"), 1u)
          << p.both();
    } else {
      // One line says why; the software renderer takes over.
      EXPECT_EQ(count_of(out, "vantrel: vulkan: "), 1u) << p.both();
      EXPECT_EQ(count_of(out, "ready"), 0u) << p.both();
    }
  }
  if (old) setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
  else unsetenv("VK_ICD_FILENAMES");
}

TEST_F(WindowProcess, HeadlessRunOpensNoWindowAndNeverPresents) {
  const std::string title = unique_title("headless");
  const int port = dbg_test_free_port();
  Program p(test_product(), {"--headless", "--bios", psx_guest_path("draw_show.rom"), "--renderer", "software",
                             "--window-title", title, "--debug-port", std::to_string(port)});
  // The guest draws its picture and switches the display on within its first frames; watch for
  // a window the whole time, until it has run a second's worth of them.
  bool window_seen = false;
  EXPECT_TRUE(wait_until(
      [&] {
        if (!windows_titled(title).empty()) window_seen = true;
        return !p.running() || program_frame(port) >= 60;
      },
      120000))
      << p.both();
  EXPECT_TRUE(p.running()) << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
  EXPECT_FALSE(window_seen);
  const std::string out = p.out();
  EXPECT_EQ(count_of(out, "vantrel: headless frontend enabled\n"), 1u) << p.both();
  EXPECT_EQ(count_of(out, "present cadence"), 0u) << p.both();
}


// Holds a key down in the window of a run of pad_wait_exit.rom until the run ends, and returns the
// button word its exit trace shows (-1 when the trace has none); the run's status goes to *status.
long press_until_exit(Program &p, const std::string &window_id, const char *key_name, int *status) {
  // Without a window manager the focus is given directly; XTest then types into it.
  KeyboardFocusLock focus;
  std::string ignored;
  EXPECT_EQ(focus_window(window_id), "") << "the window never took the keyboard focus";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run_tool({"xdotool", "keydown", key_name}, &ignored), 0);
  *status = p.wait(120000);  // only bounds a hang
  run_tool({"xdotool", "keyup", key_name}, &ignored);
  const std::string trace = startup_test::read_file(p / "psx_cps_exit_trace.json");
  char key[64];
  std::snprintf(key, sizeof key, "{\"addr\":\"0x%08X\",\"val\":\"0x", PAD_WAIT_EXIT_COPY_ADDR);
  const size_t at = trace.find(key);
  if (at == std::string::npos) return -1;
  return static_cast<long>(std::strtoul(trace.substr(at + std::strlen(key), 8).c_str(), nullptr, 16));
}

// pad_wait_exit.rom polls the pad once a frame and ends the run (PC 0) at the first poll with a
// button down, leaving the button word just above its stack, where the exit trace shows it.
TEST_F(WindowProcess, KeyPressedOnTheServerReachesTheGuestPadPoll) {
  const std::string title = unique_title("keys");
  Program p(test_product(), {"--no-launcher", "--bios", test_rom("pad_wait_exit.rom").string(), "--renderer", "software",
                             "--window-title", title});
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  int status = -1;
  // "x" is Cross in the default keyboard bindings.
  const long buttons = press_until_exit(p, id, "x", &status);
  ASSERT_EQ(status, 0) << p.both();
  EXPECT_TRUE(p.out().find("vantrel runtime: execution completed, PC=0x00000000\n") != std::string::npos) << p.both();
  EXPECT_EQ(buttons, 0xFFFFl & ~0x4000l) << p.both();  // Cross alone, active low
}

// The first run of a new user (tools/run.sh with no arguments): the demo build starts from its
// own boot ROM, opens its window and keeps drawing until the user ends it.
TEST_F(WindowProcess, DemoBuildRunsItsOwnBootRomInAWindow) {
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  const std::string title = unique_title("demo");
  const int port = dbg_test_free_port();
  Program p(demo_dir / "psx-runtime-demo", {"--no-launcher", "--bios", (demo_dir / "demo.rom").string(),
                                            "--window-title", title, "--debug-port", std::to_string(port)});
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  EXPECT_TRUE(wait_for_frames(p, port, 30)) << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
  EXPECT_EQ(count_of(p.out(), "vantrel: present cadence: "), 1u) << p.both();
  EXPECT_EQ(count_of(p.out(), "vantrel runtime: loading BIOS from "), 1u) << p.both();
}

// Waits for a file below `dir` whose name ends in `suffix`; its path, or empty after timeout_ms.
// The program's hidden temporaries (written, then renamed over the file) are not the file yet.
fs::path wait_for_file(const fs::path &dir, const std::string &suffix, int timeout_ms) {
  const auto start = Clock::now();
  while (elapsed_ms(start) < timeout_ms) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name[0] != '.' && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return it->path();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::path();
}

// Save states and rewind in the demo build (a boot ROM with no game entry address): the F7 panel
// saves slot 1 with its thumbnail, and with rewind on F8 opens the browser and Return goes back.
TEST_F(WindowProcess, DemoBuildSavesFromTheF7PanelAndRewindsWithF8) {
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  TempDir states;
  const std::string title = unique_title("demo-states");
  setenv("PSX_REWIND", "1", 1);
  setenv("PSX_REWIND_INTERVAL", "4", 1);
  const int port = dbg_test_free_port();
  Program p(demo_dir / "psx-runtime-demo", {"--no-launcher", "--bios", (demo_dir / "demo.rom").string(), "--window-title",
                                            title, "--memcard-dir", states.path().string(), "--debug-port",
                                            std::to_string(port)});
  unsetenv("PSX_REWIND");
  unsetenv("PSX_REWIND_INTERVAL");
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  KeyboardFocusLock focus;
  ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
  // The demo draws its picture within its first frames. A key typed while the panel was still
  // opening is lost: the save is asked for again, at most three times.
  ASSERT_TRUE(wait_for_frames(p, port, 10)) << "the demo did not reach frame 10\n" << p.both();
  fs::path slot;
  for (int attempt = 0; attempt < 3 && slot.empty(); ++attempt) {
    if (attempt) type_keys({"Escape"});
    type_keys({"F7", "s"});
    slot = wait_for_file(states.path(), "_slot00.pst", 20000);
  }
  ASSERT_FALSE(slot.empty()) << p.both();
  std::string ignored;
  const fs::path thumb = wait_for_file(states.path(), "_slot00.thumb", 5000);
  ASSERT_FALSE(thumb.empty()) << p.both();
  // The panel shows a thumbnail only when it is not newer than its slot.
  EXPECT_LE(fs::last_write_time(thumb), fs::last_write_time(slot));
  EXPECT_EQ(fs::file_size(thumb), 12u + 128u * 96u * 4u);
  // Rewind points are taken every 4 frames; F8 opens the browser on the newest, Return loads it.
  ASSERT_TRUE(wait_for_frames(p, port, 40)) << "the demo did not reach frame 40\n" << p.both();
  ASSERT_EQ(run_tool({"xdotool", "key", "F8", "Return"}, &ignored), 0);
  const auto start = Clock::now();
  while (elapsed_ms(start) < 60000 && count_of(p.err(), "savestate: load_timing") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count_of(p.err(), "savestate: load_timing"), 1u) << p.both();
  EXPECT_TRUE(p.running()) << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
  EXPECT_NE(p.err().find("savestate: SAVED slot 0"), std::string::npos) << p.both();
}

namespace {

// The line of `text` that holds position `at`.
std::string line_at(const std::string &text, size_t at) {
  const size_t begin = text.rfind('\n', at);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(from, text.find('\n', at) - from);
}

// The window number of a self-check line ("vantrel: selfcheck win#N ..."), 0 when none.
unsigned window_of(const std::string &line) {
  const size_t at = line.find("selfcheck win#");
  return at == std::string::npos ? 0u : unsigned(std::atoi(line.c_str() + at + 14));
}

}  // namespace

// Going back with rewind (F8, Left, Left, Return, as a player does) while the replay self-check
// runs: whichever phase of a window it lands in (recording, the warm-up, a counted replay), the
// window is aborted with the reason a save-state request gives and is not judged, the self-check
// never reloads its snapshot over the rewound machine, no window fails, and a later window passes.
// Each rewind is aimed at a phase not hit yet: the keys go out once a window prints the line that
// begins it, and land wherever the window has got to by then; fast-forward keeps the waits between
// windows short, and the rewinds go on until each phase was hit (the bound catches a hang or a
// phase never reached).
TEST_F(WindowProcess, ARewindInAnyPhaseOfASelfCheckWindowAbortsItAndStays) {
  TempDir game;
  // game.toml names the entry vblank.rom's boot ROM jumps to, so that the game proper starts there.
  disc_test::write_game_folder(game.path());
  const std::string title = unique_title("rewind-selfcheck");
  const int port = dbg_test_free_port();
  const std::pair<const char *, const char *> env[] = {
      {"PSX_REWIND", "1"},          {"PSX_REWIND_INTERVAL", "4"},         {"PSX_RB_SELFCHECK", "1"},
      {"PSX_RB_SELFCHECK_SPAN", "120"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_FAST_FORWARD_SPEED", "max"}};
  for (const auto &[name, value] : env) setenv(name, value, 1);
  Program p(test_product(), {"--no-launcher", "--renderer", "software", "--window-title", title, "--game",
                             (game.path() / "game.toml").string(), "--bios", psx_guest_path("vblank.rom"), "--disc",
                             (game.path() / "game.bin").string(), "--debug-port", std::to_string(port)});
  for (const auto &[name, value] : env) unsetenv(name);
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  KeyboardFocusLock focus;
  ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
  ASSERT_TRUE(debug_server_up(p, port)) << p.both();
  ASSERT_NE(dbg_test_exchange_raw(port, "{\"cmd\":\"turbo\",\"id\":2,\"enabled\":1}\n").find("\"enabled\":1"),
            std::string::npos);
  // Windows open once the game has started and 900 frames have passed; by then rewind has points.
  ASSERT_TRUE(wait_until([&] { return !p.running() || count_of(p.err(), " snap boundary=") > 0; }, 300000))
      << p.both();
  bool recording = false, warm_up = false, replay = false;
  std::string why_not;
  const auto start = Clock::now();
  int tries = 0;
  while (elapsed_ms(start) < 600000 && p.running() && why_not.empty() && !(recording && warm_up && replay)) {
    ++tries;
    const char *const begins = !recording ? " snap boundary=" : !warm_up ? " ambient-prime begin " : " replay#1 begin ";
    const size_t seen = count_of(p.err(), begins);
    wait_until([&] { return !p.running() || count_of(p.err(), begins) > seen; }, 60000);
    const size_t from = p.err().size();
    const size_t rewinds = count_of(p.err(), "vantrel: rewind loaded tick ");
    std::string ignored;
    ASSERT_EQ(run_tool({"xdotool", "key", "F8", "Left", "Left", "Return"}, &ignored), 0);
    if (!wait_until(
            [&] {
              const std::string err = p.err();
              return !p.running() || count_of(err, "vantrel: rewind loaded tick ") > rewinds ||
                     err.find(" FAIL ", from) != std::string::npos;
            },
            30000)) {
      type_keys({"Escape"});  // the keys missed the strip; close it if it is open
      continue;
    }
    if (p.err().find(" FAIL ", from) != std::string::npos) {
      why_not = "a window failed: " + line_at(p.err(), p.err().find(" FAIL ", from));
      break;
    }
    // What became of the window the rewind came in: aborted, judged, or none was open.
    size_t abort = std::string::npos, verdict = std::string::npos;
    wait_until(
        [&] {
          const std::string err = p.err();
          abort = err.find("aborted (", from);
          verdict = std::min(err.find(" PASS ", from), err.find(" FAIL ", from));
          return !p.running() || abort != std::string::npos || verdict != std::string::npos;
        },
        60000);
    const std::string err = p.err();
    const size_t loaded = err.find("vantrel: rewind loaded tick ", from);
    if (abort != std::string::npos && (verdict == std::string::npos || abort < verdict)) {
      const std::string line = line_at(err, abort);
      const unsigned win = window_of(line);
      // The progress line of that window just before its abort says which phase it was in.
      const size_t line_start = err.rfind('\n', abort);
      const size_t progress = line_start == std::string::npos
                                  ? std::string::npos
                                  : err.rfind("vantrel: selfcheck win#" + std::to_string(win) + " ", line_start);
      const std::string last = progress == std::string::npos ? "" : line_at(err, progress);
      if (line.find("aborted (user savestate during record)") != std::string::npos) {
        recording = true;
      } else if (line.find("aborted (user savestate during replay)") != std::string::npos) {
        if (last.find(" ambient-prime begin ") != std::string::npos) warm_up = true;
        if (last.find(" replay#") != std::string::npos) replay = true;
      } else {
        why_not = "a window was aborted for another reason: " + line;
      }
      // The rewound machine stays: that window's snapshot is never loaded again.
      const std::string reload = "vantrel: selfcheck win#" + std::to_string(win) + " load ambient";
      if (err.find(reload, std::max(abort, loaded)) != std::string::npos)
        why_not = "window " + std::to_string(win) + " reloaded its snapshot after the rewind";
    } else if (verdict != std::string::npos) {
      const std::string line = line_at(err, verdict);
      const unsigned win = window_of(line);
      const size_t snap = err.find("vantrel: selfcheck win#" + std::to_string(win) + " snap boundary=");
      if (line.find(" FAIL ") != std::string::npos) why_not = "a window failed: " + line;
      else if (snap != std::string::npos && snap < loaded && loaded < verdict)
        why_not = "the rewind came inside window " + std::to_string(win) + ", which was judged: " + line;
    }
  }
  EXPECT_EQ(why_not, "") << p.both();
  EXPECT_TRUE(recording) << "no rewind of " << tries << " landed while a window recorded\n" << p.both();
  EXPECT_TRUE(warm_up) << "no rewind of " << tries << " landed in a window's warm-up\n" << p.both();
  EXPECT_TRUE(replay) << "no rewind of " << tries << " landed in a counted replay\n" << p.both();
  // Once the rewinds stop, the next window is judged and passes.
  const size_t after = p.err().size();
  EXPECT_TRUE(wait_until([&] { return !p.running() || p.err().find(" PASS ", after) != std::string::npos; }, 120000))
      << p.both();
  EXPECT_EQ(count_of(p.err(), " FAIL "), 0u) << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
}

// An in-game menu holds the guest while it is open; a SIGTERM then still ends the run in order
// instead of waiting until the user closes the menu.
TEST_F(WindowProcess, SigtermEndsTheRunWhileAMenuIsOpen) {
  const fs::path demo_dir = fs::path(startup_test::binary_dir()) / "demo";
  if (!fs::exists(demo_dir / "psx-runtime-demo")) GTEST_SKIP() << "psx-runtime-demo not built";
  struct Case {
    const char *key;
    const char *menu;
  };
  for (const Case &c : {Case{"F8", "rewind browser"}, Case{"F7", "save-state panel"}}) {
    TempDir states;
    const std::string title = unique_title("demo-menu");
    setenv("PSX_REWIND", "1", 1);
    Program p(demo_dir / "psx-runtime-demo", {"--no-launcher", "--bios", (demo_dir / "demo.rom").string(),
                                              "--window-title", title, "--memcard-dir", states.path().string()});
    unsetenv("PSX_REWIND");
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    {
      KeyboardFocusLock focus;
      ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      std::string ignored;
      ASSERT_EQ(run_tool({"xdotool", "key", c.key}, &ignored), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(p.terminate(), 0) << c.menu << "\n" << p.both();
  }
}

// A key bound on the launcher side (its keyboard bind store writes keybinds.ini beside the
// program) is the key the running game's pad poll sees: here "k" drives Cross.
TEST_F(WindowProcess, KeyBoundInTheLauncherReachesTheGuestPadPoll) {
  const std::string title = unique_title("bound");
  TempDir staging;
  const std::string staged = (staging.path() / "keybinds.ini").string();
  oui_psx_binds_init(staged.c_str());
  oui_psx_binds_set_slot(staged.c_str(), 0, keybinds_ini_key_index("cross"), 0, int(SDL_SCANCODE_K));
  Program p(test_product(), {"--no-launcher", "--bios", test_rom("pad_wait_exit.rom").string(), "--renderer", "software",
                             "--window-title", title},
            {{"keybinds.ini", startup_test::read_file(staged)}});
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  int status = -1;
  const long buttons = press_until_exit(p, id, "k", &status);
  ASSERT_EQ(status, 0) << p.both();
  EXPECT_EQ(buttons, 0xFFFFl & ~0x4000l) << p.both();  // Cross alone, active low
}

// The slot thumbnail taken by F7's save shows the picture on the screen under each renderer:
// the hardware renderers draw into VRAM of their own, which the thumbnail must read through.
TEST_F(WindowProcess, SaveStateThumbnailShowsThePictureUnderEveryRenderer) {
  if (demo_program().empty()) GTEST_SKIP() << "psx-runtime-demo not built";
  const char *lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  std::vector<const char *> renderers = {"software", "opengl"};
  if (access(lavapipe, R_OK) == 0) renderers.push_back("vulkan");
  for (const char *renderer : renderers) {
    TempDir states;
    const std::string title = unique_title("thumb");
    if (std::strcmp(renderer, "vulkan") == 0) setenv("VK_ICD_FILENAMES", lavapipe, 1);
    Program p(demo_program(), {"--no-launcher", "--bios", demo_rom(), "--renderer", renderer, "--window-title", title,
                               "--memcard-dir", states.path().string()});
    unsetenv("VK_ICD_FILENAMES");
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << renderer << ": no window titled " << title << "\n" << p.both();
    fs::path slot;
    {
      KeyboardFocusLock focus;
      ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
      // The demo draws its picture within its first frames. A key typed while the panel was
      // still opening is lost: the save is asked for again, at most three times.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int attempt = 0; attempt < 3 && slot.empty(); ++attempt) {
        if (attempt) type_keys({"Escape"});
        type_keys({"F7", "s"});
        slot = wait_for_file(states.path(), "_slot00.pst", 15000);
      }
    }
    ASSERT_FALSE(slot.empty()) << renderer << "\n" << p.both();
    const fs::path thumb = wait_for_file(states.path(), "_slot00.thumb", 5000);
    ASSERT_FALSE(thumb.empty()) << renderer << "\n" << p.both();
    const std::string bytes = startup_test::read_file(thumb);
    ASSERT_EQ(bytes.size(), 12u + 128u * 96u * 4u) << renderer;
    size_t lit = 0;
    for (size_t i = 12; i + 4 <= bytes.size(); i += 4)
      if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 0) ++lit;
    // The demo's picture fills the screen: nearly every pixel of the thumbnail is lit.
    EXPECT_GT(lit, 128u * 96u / 2) << renderer << ": " << lit << " lit pixels\n" << p.both();
    EXPECT_EQ(p.terminate(), 0) << renderer << "\n" << p.both();
  }
}

// The rewind browser's legend says Cross loads: on the keyboard the key bound to Cross ("x" by
// default) loads the chosen point instead of closing the browser.
TEST_F(WindowProcess, RewindBrowserLoadsWithTheKeyBoundToCross) {
  if (demo_program().empty()) GTEST_SKIP() << "psx-runtime-demo not built";
  TempDir states;
  const std::string title = unique_title("rewind-cross");
  const int port = dbg_test_free_port();
  setenv("PSX_REWIND", "1", 1);
  setenv("PSX_REWIND_INTERVAL", "4", 1);
  Program p(demo_program(), {"--no-launcher", "--bios", demo_rom(), "--window-title", title, "--memcard-dir",
                             states.path().string(), "--debug-port", std::to_string(port)});
  unsetenv("PSX_REWIND");
  unsetenv("PSX_REWIND_INTERVAL");
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  ASSERT_TRUE(wait_for_frames(p, port, 40)) << "the demo did not reach frame 40\n" << p.both();
  {
    KeyboardFocusLock focus;
    ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
    // Typed as a quick player types: F8 and Cross reach the program together, so Cross is
    // pressed and released before the browser has drawn a frame.
    std::string ignored;
    ASSERT_EQ(run_tool({"xdotool", "key", "--delay", "0", "F8", "x"}, &ignored), 0);
  }
  EXPECT_TRUE(wait_until([&] { return count_of(p.err(), "savestate: load_timing") > 0; }, 60000))
      << "no rewind point was loaded after Cross\n" << p.both();
  EXPECT_TRUE(p.running()) << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
}

// The in-game menu starts from the settings file: its linear filter is on when settings.toml
// says antialiasing = true, turning it off and on again leaves the file as it was, and a changed
// volume changes only its own line; comments and every other key stay.
TEST_F(WindowProcess, InGameMenuShowsTheFileAndChangesOnlyTheLineItChanges) {
  if (demo_program().empty()) GTEST_SKIP() << "psx-runtime-demo not built";
  const std::string text =
      "# Hand-edited: keep these notes.\n"
      "\n"
      "[video]\n"
      "antialiasing      = true   # smooth\n"
      "texture_filtering = \"bilinear\"\n"
      "vsync             = \"immediate\"\n"
      "aspect_ratio      = \"16:9\"\n"
      "my_own_key = \"mine\"\n"
      "\n"
      "[audio]\n"
      "volume = 80\n"
      "\n"
      "[memcard]\n"
      "enable1 = false\n"
      "\n"
      "[controller]\n"
      "p1_device = \"keyboard\"\n"
      "deadzone  = 5000\n";
  auto file_has = [](Program &p, const char *part) {
    return wait_until([&] { return startup_test::read_file(p / "settings.toml").find(part) != std::string::npos; },
                      15000);
  };
  // Keys typed before the menu has opened go to the game: a run whose first change never shows
  // in the file is started again, at most three times.
  for (int attempt = 1;; ++attempt) {
    const std::string title = unique_title("menu-file");
    Program p(demo_program(), {"--no-launcher", "--bios", demo_rom(), "--window-title", title},
              {{"settings.toml", text}});
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    KeyboardFocusLock focus;
    ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
    // F1 opens the menu on its sections (Display, Graphics, Audio, ...); in Graphics the first
    // row is the linear filter, on as the file says: Return turns it off.
    type_keys({"F1", "Down", "Return", "Return"});
    if (!file_has(p, "antialiasing      = false   # smooth")) {
      p.terminate();
      if (attempt < 3) continue;
      FAIL() << "the linear filter never went from on to off in settings.toml\n" << p.both();
    }
    // On again: the file is as it was. Then Audio's volume one step down.
    type_keys({"Return"});
    ASSERT_TRUE(file_has(p, "antialiasing      = true   # smooth")) << p.both();
    type_keys({"Escape", "Down", "Return", "Left"});
    std::string want = text;
    want.replace(want.find("volume = 80"), 11, "volume = 75");
    EXPECT_TRUE(file_has(p, "volume = 75")) << "the volume change never reached settings.toml\n" << p.both();
    EXPECT_EQ(startup_test::read_file(p / "settings.toml"), want) << p.both();
    EXPECT_EQ(p.terminate(), 0) << p.both();
    break;
  }
}

// Change disc in the running product's menu (F1, the last section, its first entry), with the
// desktop's file dialog standing in: the message the player is left with names the disc that
// went in.
TEST_F(WindowProcess, ChangeDiscFromTheMenuShowsDiscChangedOnScreen) {
  StandInPicker picker;
  std::vector<uint8_t> disc = disc_test::make_data_track_raw(32);
  const std::string second(disc.begin(), disc.end());
  const std::string title = unique_title("disc-change");
  const int port = dbg_test_free_port();
  Program p(test_product(),
            {"--no-launcher", "--bios", psx_guest_path("demo.rom"), "--renderer", "opengl", "--window-title", title,
             "--disc", "first.bin", "--debug-port", std::to_string(port)},
            {{"first.bin", second}, {"second.bin", second}});
  startup_test::write_file(p / "pick.txt", (p / "second.bin").string() + "\n");
  picker.answer_from(p / "pick.txt");
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  ASSERT_TRUE(debug_server_up(p, port)) << "the debug server never answered\n" << p.both();
  std::string why;
  bool shown = false;
  // Keys typed before the window takes them are lost: the change is asked for again, at most
  // three times.
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    {
      KeyboardFocusLock focus;
      ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      type_keys({"F1", "Up", "Return", "Return"});
    }
    shown = message_on_screen(p, port, "Disc changed: second.bin", 15000, &why);
  }
  EXPECT_TRUE(shown) << why << "\n" << p.both();
  EXPECT_EQ(p.terminate(), 0) << p.both();
}

// A game that saves while its card cannot be written (the card's small file system is full):
// every failed save shows on the window's message line, and the next start's launcher carries
// the notice that the card was never written.
TEST_F(WindowProcess, CardThatCannotBeWrittenIsShownOnScreenAndAtTheNextStart) {
  TempDir cards;
  if (::mount("tmpfs", cards.path().c_str(), "tmpfs", 0, "size=320k,mode=0777") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs for the full card folder: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{cards.path()};
  std::vector<uint8_t> blank(MEMCARD_IMAGE_BYTES);
  memcard_format_image(blank.data());
  const fs::path card = cards / "card1.mcd";
  startup_test::write_bytes(card, blank);
  // Fill what is left, so that no new copy of the card fits.
  for (int i = 0;; ++i) {
    const fs::path filler = cards / ("filler" + std::to_string(i));
    startup_test::write_bytes(filler, std::vector<uint8_t>(4096, 0x55));
    if (fs::file_size(filler) < 4096) break;
    ASSERT_LT(i, 200) << "the small file system never filled";
  }
  const std::string title = unique_title("card-full");
  const int port = dbg_test_free_port();
  Program p(test_product(),
            {"--no-launcher", "--bios", psx_guest_path("card_save_loop.rom"), "--renderer", "opengl", "--window-title",
             title, "--memcard-dir", cards.path().string(), "--debug-port", std::to_string(port)});
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  ASSERT_TRUE(debug_server_up(p, port)) << "the debug server never answered\n" << p.both();
  std::string why;
  EXPECT_TRUE(message_on_screen(p, port, "Memory card 1 NOT saved: No space left on device", 60000, &why))
      << why << "\n" << p.both();
  EXPECT_NE(p.terminate(), 0) << "the run ended as if its saves were on disk\n" << p.both();
  EXPECT_EQ(startup_test::read_file(card), std::string(blank.begin(), blank.end())) << "the card file is unchanged";

  // The next start opens the launcher with the notice on its notice line.
  TempDir next;
  fs::create_symlink(test_product(), next / "game");
  const fs::path texts = next / "texts.txt";
  startup_test::RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "CASTAVEL_PROJECT_ROOT"};
  o.env = {"LNG_SCRIPT=wait:3;texts:" + texts.string() + ";quit", "SDL_AUDIODRIVER=dummy",
           "HOME=" + next.path().string(), "PSX_DEBUG_DUMP_DIR=" + (p / "").string()};
  o.timeout_ms = 60000;  // only bounds a hang
  const startup_test::RunResult r = startup_test::run_program(
      {(next / "game").string(), "--launcher", "--memcard-dir", cards.path().string()}, next.path(), o);
  EXPECT_EQ(r.status, 0) << startup_test::both(r);
  const std::string shown = startup_test::read_file(texts);
  EXPECT_NE(shown.find("notice: When the game last ended, memory card 1 was NOT written to " + card.string()),
            std::string::npos)
      << shown << "\n" << startup_test::both(r);
}

// A card that cannot be created at the start (its folder full, or read-only): the game runs
// without it, and the window's message line says so with the reason, not only standard error.
TEST_F(WindowProcess, CardThatCannotBeCreatedAtTheStartIsShownOnScreen) {
  using test_files::FullFolder;
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full card folder" : "read-only card folder");
    TempDir base;
    FullFolder cards(base / "cards");
    if (!cards.ready(failure)) {
      skipped += cards.why() + "\n";
      continue;
    }
    ASSERT_TRUE(cards.fail(failure));
    const std::string title = unique_title("card-not-created");
    const int port = dbg_test_free_port();
    Program p(test_product(),
              {"--no-launcher", "--bios", psx_guest_path("demo.rom"), "--renderer", "opengl", "--window-title", title,
               "--memcard-dir", cards.path().string(), "--debug-port", std::to_string(port)});
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    ASSERT_TRUE(debug_server_up(p, port)) << "the debug server never answered\n" << p.both();
    // Both cards are on unless settings say otherwise: one message names both.
    const bool both_cards = p.err().find("card slot=2 path=") != std::string::npos;
    const std::string said = both_cards ? "Memory cards 1 and 2 NOT created: " + cards.cause(failure) +
                                              " (the game runs without them)"
                                        : "Memory card 1 NOT created: " + cards.cause(failure) +
                                              " (the game runs without it)";
    std::string why;
    EXPECT_TRUE(message_on_screen(p, port, said, 60000, &why)) << why << "\n" << p.both();
    EXPECT_NE(p.err().find("cannot be created: " + cards.cause(failure)), std::string::npos) << p.both();
    p.terminate();
    EXPECT_FALSE(fs::exists(cards.path() / "card1.mcd"));
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

// A second copy started from the folder of a running one (the first here without a window): its
// game screen says, as soon as it shows, that this copy keeps no saves, and stderr says why. On a
// machine without sound the notice that sound is off follows it instead of taking its place.
TEST_F(WindowProcess, SecondCopySaysOnItsScreenThatItKeepsNoSaves) {
  Program first(test_product(), {"--headless", "--bios", psx_guest_path("card_save_loop.rom")});
  ASSERT_TRUE(wait_until([&] { return count_of(first.out(), "vantrel runtime: executing from PC=") > 0; }, 60000))
      << first.both();
  for (const char *driver : {"dummy", "no-such-audio-driver"}) {
    SCOPED_TRACE(driver);
    ScopedEnv audio("SDL_AUDIODRIVER", driver);
    const std::string title = unique_title("second-copy");
    const int port = dbg_test_free_port();
    Program second(first / "game",
                   {"--no-launcher", "--bios", psx_guest_path("demo.rom"), "--renderer", "opengl", "--window-title",
                    title, "--debug-port", std::to_string(port)},
                   {}, "");
    const std::string id = wait_for_window(second, title, 30000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << second.both();
    ASSERT_TRUE(debug_server_up(second, port)) << "the debug server never answered\n" << second.both();
    std::string why;
    EXPECT_TRUE(message_on_screen(second, port, "Another copy is running: saves are NOT written", 60000, &why))
        << why << "\n" << second.both();
    EXPECT_GE(count_of(second.err(), "vantrel: another running copy of the program (pid "), 1u) << second.both();
    if (std::string(driver) != "dummy") {
      EXPECT_TRUE(message_on_screen(second, port, "Sound is off: no audio device", 60000, &why))
          << why << "\n" << second.both();
    }
    EXPECT_EQ(second.terminate(), 0) << second.both();
  }
  EXPECT_EQ(first.terminate(), 0) << first.both();
}

namespace {

// The guest's memory through the debug server: len bytes at addr as text (one char a byte), or
// empty without an answer.
std::string guest_bytes(int port, u32 addr, int len) {
  char line[160];
  std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":%d}\n", addr, len);
  const std::string reply = dbg_test_exchange_raw(port, line);
  const size_t at = reply.find("\"hex\":\"");
  if (at == std::string::npos) return std::string();
  std::string out;
  for (int i = 0; i < len; ++i)
    out.push_back(static_cast<char>(std::stoi(reply.substr(at + 7 + 2 * size_t(i), 2), nullptr, 16)));
  return out;
}

// The volume identifier disc_watch last read, without its padding.
std::string volume_seen(int port) {
  std::string id = guest_bytes(port, DISC_WATCH_VOLUME_ID_ADDR, DISC_WATCH_VOLUME_ID_BYTES);
  while (!id.empty() && (id.back() == ' ' || id.back() == 0)) id.pop_back();
  return id;
}

u32 guest_word_at(int port, u32 addr) {
  const std::string b = guest_bytes(port, addr, 4);
  if (b.size() != 4) return ~0u;
  return u32(u8(b[0])) | u32(u8(b[1])) << 8 | u32(u8(b[2])) << 16 | u32(u8(b[3])) << 24;
}

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Whether the window, read from the X server (its top rows only, where the message line is),
// shows the message where the OpenGL presenter draws it; false while it cannot be read.
bool window_shows_message(const std::string &id, const std::string &text, bool *shown) {
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XSetErrorHandler(ignore_x_error);
  XWindowAttributes a{};
  const Window win = Window(std::strtoul(id.c_str(), nullptr, 10));
  const bool sized = XGetWindowAttributes(dpy, win, &a) != 0;
  const OsdPicture pic = sized ? osd_picture_of(text, a.width, a.height) : OsdPicture{};
  const int k = a.height < 480 ? 1 : std::min(a.height / 480, 8);
  XWindowPixels g;
  const bool read = sized && !pic.argb.empty() && x_read_window(dpy, win, &g, 8 * k + pic.height * k + 8);
  XCloseDisplay(dpy);
  if (!read) return false;
  *shown = shows_osd_at(g.rgb, g.w, g.h, pic, k, 8 * k);
  return true;
}

// Types keys into the window for an action that leaves a message, then watches the message come
// and go (for twice its time in frames). Keys typed before the window takes them are lost: they
// are typed again, at most three times, while the message never showed. *attempts says what each
// try saw.
MessageSighting type_until_message_shows(Program &p, int port, const std::string &id,
                                         const std::vector<const char *> &keys, const std::string &message,
                                         int duration_ms, std::string *attempts) {
  MessageSighting s;
  for (int attempt = 0; attempt < 3 && !s.shown; ++attempt) {
    {
      KeyboardFocusLock focus;
      const std::string unfocused = focus_window(id);
      if (!unfocused.empty()) {
        *attempts += "attempt " + std::to_string(attempt + 1) + ": the window never took the keyboard focus: " +
                     unfocused + "\n";
        continue;
      }
      type_keys(keys);
    }
    s = watch_message_come_and_go(p, port, duration_ms * 2 * 60 / 1000,
                                  [&](bool *shown) { return window_shows_message(id, message, shown); });
    *attempts += "attempt " + std::to_string(attempt + 1) + ": " + s.trace + "\n";
  }
  return s;
}

// A raw data disc whose volume descriptor names it (disc_test's data track, sector 16 renamed).
std::string named_disc(const char *volume) {
  std::vector<uint8_t> raw = disc_test::make_data_track_raw(40);
  std::vector<uint8_t> pvd = disc_test::data_track_user_data(16, 40);
  std::memset(&pvd[40], ' ', 32);
  std::memcpy(&pvd[40], volume, std::strlen(volume));
  const std::vector<uint8_t> sector = disc_test::make_raw_sector(16, pvd);
  std::copy(sector.begin(), sector.end(), raw.begin() + 16 * 2352);
  return std::string(raw.begin(), raw.end());
}

}  // namespace

// The in-game menu's disc actions, each as a player meets it (F1, the Disc section, with the
// desktop's file dialog standing in), on a game that reads its disc's volume all the time: a
// folder or a missing file picked, a good second disc, the disc reinserted. Every outcome leaves
// its own message on screen, which then goes, and the game reads what the drive holds.
TEST_F(WindowProcess, DiscActionsShowTheirOutcomeAndTheGameReadsTheDrive) {
  StandInPicker picker;
  const std::string title = unique_title("disc-actions");
  const int port = dbg_test_free_port();
  Program p(test_product(),
            {"--no-launcher", "--bios", psx_guest_path("disc_watch.rom"), "--renderer", "opengl", "--window-title",
             title, "--disc", "Game (Disc 1).bin", "--debug-port", std::to_string(port)},
            {{"Game (Disc 1).bin", named_disc("GAME  DISC 1")}, {"Game (Disc 2).bin", named_disc("GAME  DISC 2")}});
  fs::create_directory(p / "a folder.bin");
  // The picker answers with whatever the row put in pick.txt.
  picker.answer_from(p / "pick.txt");
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  ASSERT_TRUE(debug_server_up(p, port)) << "the debug server never answered\n" << p.both();
  ASSERT_TRUE(wait_until([&] { return volume_seen(port) == "GAME  DISC 1"; }, 60000)) << p.both();
  struct Row {
    const char *what, *pick;  // pick: null for the reinsert
    std::string message;
    int duration_ms;
    const char *volume;  // what the game reads afterwards
  };
  const Row rows[] = {
      {"a folder", "a folder.bin",
       "Disc change failed: The disc image \"a folder.bin\" can't be read: it is a folder, not a file.", 2600,
       "GAME  DISC 1"},
      {"a missing file", "gone.bin", "Disc change failed: The disc image \"gone.bin\" can't be read: it does not exist.",
       2600, "GAME  DISC 1"},
      {"a good disc", "Game (Disc 2).bin", "Disc changed: Game (Disc 2).bin", 2400, "GAME  DISC 2"},
      {"the reinsert", nullptr, "Current disc reinserted", 1800, "GAME  DISC 2"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.pick) startup_test::write_file(p / "pick.txt", (p / row.pick).string() + "\n");
    const u32 opens_before = guest_word_at(port, DISC_WATCH_SHELL_OPEN_ADDR);
    // The menu opens on its sections, on the one it was last in: Up from the first reaches the
    // last, Disc, whose entries are Change disc and Reinsert.
    std::vector<const char *> keys = {"F1"};
    if (&row == &rows[0]) keys.push_back("Up");
    keys.push_back("Return");
    if (!row.pick) keys.push_back("Down");
    keys.push_back("Return");
    // The message comes with its text and goes; its time is checked in-process on a clock the
    // test holds (RuntimeSettingsMenu.DiscActionsLeaveTheirOwnNotice).
    std::string attempts;
    const MessageSighting s = type_until_message_shows(p, port, id, keys, row.message, row.duration_ms, &attempts);
    ASSERT_TRUE(s.shown) << "\"" << row.message << "\" never showed\n" << attempts << p.both();
    EXPECT_TRUE(s.gone) << "\"" << row.message << "\" stayed on screen\n" << attempts;
    EXPECT_TRUE(wait_until([&] { return volume_seen(port) == row.volume; }, 60000))
        << "the game reads \"" << volume_seen(port) << "\", the drive holds \"" << row.volume << "\"";
    if (!row.pick) {
      EXPECT_GT(guest_word_at(port, DISC_WATCH_SHELL_OPEN_ADDR), opens_before) << "the game never saw the lid open";
    }
  }
  EXPECT_EQ(p.terminate(), 0) << p.both();
}

// A cue sheet that breaks what a sheet can say is refused in one set of words, by the sheet's
// name and line: started on it, the program ends with them (the launcher's check says the same,
// LauncherHandoff.TheChecksVerdictIsWhatTheStartDoes); picked with the in-game menu's Change disc
// in a game on a good disc, the message says them and the game reads on from the disc it had.
TEST_F(WindowProcess, ABrokenCueSheetIsRefusedByItsLineAtTheStartAndByChangeDisc) {
  const std::vector<disc_test::BrokenCueSheet> sheets = disc_test::broken_cue_sheets("broken.cue");
  std::vector<disc_test::BrokenCueSheet> rows;
  for (const disc_test::BrokenCueSheet &b : sheets)
    for (const char *what : {"the issue's sheet over 4 sectors", "60 seconds", "INDEX 00 after INDEX 01",
                             "a track past its file's end", "two tracks at one place"})
      if (std::string(b.what) == what) rows.push_back(b);
  ASSERT_EQ(rows.size(), 5u);
  {
    startup_test::TempDir at_start;
    disc_test::write_broken_cue_sheet_files(at_start.path());
    startup_test::RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
    o.env = {"PSX_DEBUG_DUMP_DIR=" + at_start.path().string()};
    for (const disc_test::BrokenCueSheet &row : rows) {
      SCOPED_TRACE(std::string("the start: ") + row.what);
      startup_test::write_file(at_start.path() / "broken.cue", row.text);
      const startup_test::RunResult r = startup_test::run_program(
          {test_product().string(), "--no-launcher", "--headless", "--renderer", "software", "--bios",
           psx_guest_path("disc_watch.rom"), "--disc", "broken.cue"},
          at_start.path(), o);
      EXPECT_EQ(r.status, 1) << startup_test::both(r);
      EXPECT_NE(r.err.find("Disc Image Unusable: " + row.problem + "\n"), std::string::npos) << startup_test::both(r);
    }
  }
  StandInPicker picker;
  const std::string title = unique_title("broken-sheet");
  const int port = dbg_test_free_port();
  Program p(test_product(),
            {"--no-launcher", "--bios", psx_guest_path("disc_watch.rom"), "--renderer", "opengl", "--window-title",
             title, "--disc", "Game (Disc 1).bin", "--debug-port", std::to_string(port)},
            {{"Game (Disc 1).bin", named_disc("GAME  DISC 1")}});
  disc_test::write_broken_cue_sheet_files((p / "a.bin").parent_path());
  picker.answer_from(p / "pick.txt");
  startup_test::write_file(p / "pick.txt", (p / "broken.cue").string() + "\n");
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  ASSERT_TRUE(debug_server_up(p, port)) << "the debug server never answered\n" << p.both();
  ASSERT_TRUE(wait_until([&] { return volume_seen(port) == "GAME  DISC 1"; }, 60000)) << p.both();
  for (const disc_test::BrokenCueSheet &row : rows) {
    SCOPED_TRACE(std::string("Change disc: ") + row.what);
    startup_test::write_file(p / "broken.cue", row.text);
    const std::string message = "Disc change failed: " + row.problem;
    // The menu opens on the section it was last in: Up from the first reaches the last, Disc,
    // whose first entry is Change disc.
    std::vector<const char *> keys = {"F1"};
    if (&row == &rows[0]) keys.push_back("Up");
    keys.push_back("Return");
    keys.push_back("Return");
    std::string attempts;
    const MessageSighting s = type_until_message_shows(p, port, id, keys, message, 2600, &attempts);
    ASSERT_TRUE(s.shown) << "\"" << message << "\" never showed\n" << attempts << p.both();
    EXPECT_TRUE(s.gone) << "\"" << message << "\" stayed on screen\n" << attempts;
    EXPECT_EQ(volume_seen(port), "GAME  DISC 1");
  }
  EXPECT_EQ(p.terminate(), 0) << p.both();
}
