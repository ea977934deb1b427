// A folder that does not answer while the player saves: the slot save from the F7 panel and a
// change in the settings menu are written off the game's frame. While the write is held (a
// preloaded library holds every rename into the folder, as a network folder gone away holds a
// writer) the game's frames go on, the player is told that the folder is slow, and once the write
// is let go its result is said; held for good, a stop still ends within its bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/stop_deadline.h"
#include "debug/debug_test_support.h"
#include "host/launcher_watch.h"
#include "host/present/window_program.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "keyboard_focus_lock.h"

namespace held_write_test {

namespace fs = std::filesystem;
using startup_test::TempDir;
using namespace window_program;

// Preloaded into the program: a rename onto a path that begins with $HOLD_PREFIX (or ends with
// $HOLD_SUFFIX), and whose file name begins with none of the space-separated $HOLD_EXCEPT, is held where it is, as a folder that hangs holds a writer, once $HOLD_DIR/armed
// exists (the program's own start writes there before the test asks for a save). It makes $HOLD_DIR/held and waits until
// $HOLD_DIR/release exists: "fail" in it fails this rename and every later one so held with EIO,
// as a broken disk does; anything else lets them go. Without a release it waits for good.
constexpr char kHoldFolderSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
static int failing;
int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  const char *prefix = getenv("HOLD_PREFIX"), *suffix = getenv("HOLD_SUFFIX"), *dir = getenv("HOLD_DIR");
  const size_t n = prefix ? strlen(prefix) : 0, k = suffix ? strlen(suffix) : 0, m = to ? strlen(to) : 0;
  const int begins = n > 0 && m >= n && strncmp(to, prefix, n) == 0;
  const int ends = k > 0 && m >= k && strcmp(to + m - k, suffix) == 0;
  char held[4096], release[4096], armed[4096];
  const char *except = getenv("HOLD_EXCEPT"), *base = to ? strrchr(to, '/') : NULL;
  if (except && base && base[1]) {
    char words[1024];
    snprintf(words, sizeof words, "%s", except);
    for (char *save = NULL, *w = strtok_r(words, " ", &save); w; w = strtok_r(NULL, " ", &save))
      if (strncmp(base + 1, w, strlen(w)) == 0) return real(from, to);
  }
  if (!dir || !(begins || ends)) return real(from, to);
  snprintf(armed, sizeof armed, "%s/armed", dir);
  if (access(armed, F_OK) != 0) return real(from, to);
  if (__atomic_load_n(&failing, __ATOMIC_SEQ_CST)) {
    errno = EIO;
    return -1;
  }
  snprintf(held, sizeof held, "%s/held", dir);
  snprintf(release, sizeof release, "%s/release", dir);
  close(open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  fprintf(stderr, "test seam: holding the rename onto %s\n", to);
  for (;;) {
    const int fd = open(release, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char word[8] = {0};
      const ssize_t got = read(fd, word, 4);
      close(fd);
      if (got == 4 && memcmp(word, "fail", 4) == 0) {
        __atomic_store_n(&failing, 1, __ATOMIC_SEQ_CST);
        errno = EIO;
        return -1;
      }
      break;
    }
    const struct timespec pause = {0, 5000000};
    nanosleep(&pause, NULL);
  }
  return real(from, to);
}
)";

struct HeldFolder {
  TempDir dir;
  fs::path preload = startup_test::build_preload(dir.path(), "hold_folder", kHoldFolderSource);
  bool held() const { return fs::exists(dir / "held"); }
  void arm() const { startup_test::write_file(dir / "armed", ""); }
  // Whole at once: the held rename never reads half a word.
  void release(const std::string &word) const {
    startup_test::write_file(dir / "release.new", word);
    fs::rename(dir / "release.new", dir / "release");
  }
  // The environment of a program that holds every rename onto a path beginning with prefix
  // (every write into a folder) or ending with suffix (one file).
  std::vector<std::string> env(const std::string &prefix, const std::string &suffix = "") const {
    return {"LD_PRELOAD=" + preload.string(), "HOLD_PREFIX=" + prefix, "HOLD_SUFFIX=" + suffix,
            "HOLD_DIR=" + dir.path().string()};
  }
  // The same, set in this process's environment for a program it starts that way.
  void set_for_next_program(const std::string &prefix, const std::string &suffix = "") const {
    for (const std::string &kv : env(prefix, suffix)) {
      const size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
  static void unset() {
    for (const char *name : {"LD_PRELOAD", "HOLD_PREFIX", "HOLD_SUFFIX", "HOLD_DIR", "HOLD_EXCEPT"}) unsetenv(name);
  }
};

// The newest "has not answered for N s" that stderr holds after any of `markers` (the same line
// naming its files in another order); 0 when none.
int slow_seconds(const std::string &err, const std::vector<std::string> &markers) {
  size_t newest = std::string::npos;
  int seconds = 0;
  for (const std::string &marker : markers) {
    const size_t at = err.rfind(marker);
    if (at == std::string::npos || (newest != std::string::npos && at < newest)) continue;
    newest = at;
    seconds = std::atoi(err.c_str() + at + marker.size());
  }
  return seconds;
}

// Whether a picture of the window shows the slow notice, under any of its heads (files named in
// the order their writes reached the folder), for a second it can have shown by the time the
// picture was taken. A picture on a loaded machine arrives seconds after the moment it shows, so
// any second from the first up to one past what stderr says now is the notice.
bool slow_notice_on_screen(Program &p, int port, const std::vector<std::string> &heads,
                           const std::vector<std::string> &marker,
                           std::string *why) {
  static int serial = 500;
  const auto start = Clock::now();
  while (elapsed_ms(start) < 60000 && p.running()) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!presented_picture(p, port, ++serial, &w, &h, &rgb, why)) continue;
    const int now = slow_seconds(p.err(), marker);
    for (int s = now + 1; s >= 1; --s)
      for (const std::string &head : heads)
        if (shows_osd(rgb, w, h, osd_picture_of(head + std::to_string(s) + " s", w, h))) return true;
    *why = "a " + std::to_string(w) + "x" + std::to_string(h) + " picture without \"" + heads.front() + "N s\" for N up to " +
           std::to_string(now + 1);
  }
  return false;
}

// Whether a picture of the window shows any one of texts.
bool any_message_on_screen(Program &p, int port, const std::vector<std::string> &texts, int timeout_ms,
                           std::string *why) {
  static int serial = 900;
  const auto start = Clock::now();
  while (elapsed_ms(start) < timeout_ms && p.running()) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!presented_picture(p, port, ++serial, &w, &h, &rgb, why)) continue;
    for (const std::string &text : texts)
      if (shows_osd(rgb, w, h, osd_picture_of(text, w, h))) return true;
    *why = "a " + std::to_string(w) + "x" + std::to_string(h) + " picture without \"" + texts.front() + "\" or its like";
  }
  return false;
}

// Ends a run whose writes the folder holds for good with SIGTERM: the stop ends within its bound,
// and as much again for a loaded machine (the bound catches a stop that waits on them for good).
void expect_stop_ends_while_held(Program &p) {
  const auto stop = Clock::now();
  const int status = p.terminate(2 * kPsxStopDeadlineSeconds * 1000);
  EXPECT_LT(elapsed_ms(stop), 2 * kPsxStopDeadlineSeconds * 1000) << p.both();
  EXPECT_NE(status, 128 + SIGKILL) << "the stop never ended\n" << p.both();
}

class HeldWriteWindow : public DemoWindowTest {};

}  // namespace held_write_test

using namespace held_write_test;

// F7 and its save key while every write into the save folder is held: the game runs on (60 frames
// and more) with the slot's write held, the screen says within about a second that the folder has
// not answered, and once the write is let go the result is said (saved, or failed with its
// cause); held for good, SIGTERM ends the run within the stop's bound, naming the slot as not
// written.
TEST_F(HeldWriteWindow, SlotSaveHeldByTheFolderLetsTheGameRunAndSaysTheResult) {
  struct Case {
    const char *what;
    const char *release;  // nullptr: held for good
    const char *said;     // on the screen once let go
    const char *err;      // on stderr once let go
  };
  const Case cases[] = {
      {"let go", "go", "Saved slot 1", "savestate: SAVED slot 0 (slot 1 on screen)"},
      {"failed", "fail", "Save failed slot 1: save rejected: cannot write its picture: Input/output error",
       "savestate: SAVE FAILED slot 0 (slot 1 on screen)"},
      {"held for good", nullptr, nullptr, "vantrel: not confirmed written as the game ended: slot 1"},
  };
  const std::vector<std::string> marker = {"savestate: Saving slot 1: the folder has not answered for "};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir states;
    HeldFolder hold;
    ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
    const std::string title = unique_title("held-slot");
    const int port = dbg_test_free_port();
    const auto run = start_demo(title, port, {"--memcard-dir", states.path().string()},
                                hold.env(states.path().string() + "/"));
    Program &p = *run;
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    KeyboardFocusLock focus;
    ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
    ASSERT_TRUE(wait_for_frames(p, port, 10)) << "the demo did not reach frame 10\n" << p.both();
    hold.arm();
    ASSERT_TRUE(type_keys_until({"F7", "s"}, [&] { return hold.held(); }, 20000))
        << "the save never reached the folder\n" << p.both();
    const long long ran = frames_go_on(p, port, 60);
    EXPECT_GE(ran, 60) << "the game's frames stopped while the slot's write was held\n" << p.both();
    EXPECT_TRUE(wait_until([&] { return slow_seconds(p.err(), marker) >= 1; }, 60000))
        << "nothing said that the folder has not answered\n"
        << p.both();
    std::string why;
    EXPECT_TRUE(slow_notice_on_screen(p, port, {"Saving slot 1: the folder has not answered for "}, marker, &why))
        << why << "\n" << p.both();
    if (c.release) {
      hold.release(c.release);
      EXPECT_TRUE(wait_until([&] { return p.err().find(c.err) != std::string::npos; }, 60000)) << p.both();
      EXPECT_TRUE(message_on_screen(p, port, c.said, 60000, &why)) << why << "\n" << p.both();
      EXPECT_EQ(p.terminate(), 0) << p.both();
      continue;
    }
    expect_stop_ends_while_held(p);
    EXPECT_NE(p.err().find(c.err), std::string::npos) << p.both();
  }
}

// The temporary file of slot 1's write held at its rename: the save's whole file, beside the
// slot's (".vantrel-tmp.<slot file>.<six characters>").
fs::path held_slot_temporary(const fs::path &states) {
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(states, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".vantrel-tmp.", 0) == 0 && name.find("_slot00.pst.") != std::string::npos) return e.path();
  }
  return {};
}

// Two saves of one slot from the F7 panel while the folder holds the first at its last step (the
// rename that puts the new file in the slot's place; the second waits behind it), then the game
// ends: both are named as not written, and the record left for the next start looks for the
// newest. The folder completing only the older save afterwards (its whole file waits beside the
// slot's) leaves the newest lost, and the next start says so.
TEST_F(HeldWriteWindow, TwoSavesOfOneSlotHeldAtTheEndLeaveTheNextStartLookingForTheNewest) {
  TempDir states;
  HeldFolder hold;
  ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
  const std::string title = unique_title("held-two-saves");
  const int port = dbg_test_free_port();
  const auto run = start_demo(title, port, {"--memcard-dir", states.path().string()}, hold.env("", ".pst"));
  Program &p = *run;
  const std::string id = wait_for_window(p, title, 120000);
  ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
  KeyboardFocusLock focus;
  ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
  ASSERT_TRUE(wait_for_frames(p, port, 10)) << "the demo did not reach frame 10\n" << p.both();
  hold.arm();
  const auto asked = [&] { return count_of(p.err(), "event=save_request slot=0 outcome=staged"); };
  for (size_t save = 1; save <= 2; ++save) {
    type_keys_until({"F7", "s"}, [&] { return asked() >= save; }, 20000);
    ASSERT_GE(asked(), save) << "save " << save << " was never asked for\n" << p.both();
    // The first is held at its rename before the second is asked for; the second is taken from
    // the game within a few frames, and waits behind it.
    if (save == 1) {
      ASSERT_TRUE(wait_until([&] { return hold.held(); }, 60000)) << p.both();
    }
    ASSERT_GE(frames_go_on(p, port, 10), 10) << p.both();
  }
  const fs::path older = held_slot_temporary(states.path());
  ASSERT_FALSE(older.empty()) << "the held save left no file beside the slot's";
  const int status = p.terminate(2 * kPsxStopDeadlineSeconds * 1000);
  EXPECT_EQ(status, kExitSavesNotWritten) << p.both();
  ASSERT_NE(p.err().find("vantrel: not confirmed written as the game ended: slot 1, slot 1 ("), std::string::npos)
      << "the two saves were not both under way at the end\n" << p.both();
  const std::string record = startup_test::read_file(p / "psx_unsaved_cards.txt");
  const std::string checks = startup_test::read_file(p / "psx_unsaved_cards.check");
  EXPECT_EQ(count_of(record, "slot 1 was not confirmed written to "), 1u) << record << "\n" << p.both();

  // The folder answers at last with the older save only: its file takes the slot's place.
  fs::path slot = older.parent_path() / older.filename().string().substr(std::string(".vantrel-tmp.").size());
  slot.replace_extension();
  fs::rename(older, slot);
  Program next(demo_program(), {"--no-launcher", "--headless", "--bios", demo_rom(), "--renderer", "software",
                                "--memcard-dir", states.path().string()},
               {{"psx_unsaved_cards.txt", record}, {"psx_unsaved_cards.check", checks}});
  EXPECT_TRUE(wait_until([&] { return next.out().find("vantrel runtime: executing from PC") != std::string::npos; },
                         120000))
      << next.both();
  next.terminate();
  EXPECT_NE(next.err().find("When the game last ended, slot 1 was NOT written to " + slot.string()), std::string::npos)
      << "the older save's file was taken for the newest\n"
      << next.both();
}

// A change in the settings menu (F1) while settings.toml's write is held: stderr and the menu's
// line say within about a second that the folder has not answered, the menu closes on Escape and
// the game runs on with the write held. Let go, the file has the change and the screen says
// "Saved"; failed, the screen says why, the file keeps its old text, and the exit counts the
// change as lost (status 3, with the line on standard error).
TEST_F(HeldWriteWindow, SettingsChangeHeldByTheFolderLetsTheGameRunAndSaysTheResult) {
  const std::string text = "[video]\nantialiasing      = true\n";
  const std::vector<std::string> marker = {"vantrel: Saving settings.toml: the folder has not answered for "};
  struct Case {
    const char *release;
    const char *said;
    bool written;
    int status;
  };
  for (const Case &c : {Case{"go", "Saved", true, 0},
                        Case{"fail", "Settings changed live but could not be saved: Input/output error", false, kExitSavesNotWritten}}) {
    SCOPED_TRACE(c.release);
    // Keys typed before the menu has opened go to the game: a run whose change never reaches
    // the folder is started again, at most three times.
    for (int attempt = 1;; ++attempt) {
      HeldFolder hold;
      ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
      const std::string title = unique_title("held-settings");
      const int port = dbg_test_free_port();
      const auto run = start_demo(title, port, {}, hold.env("", "/settings.toml"), {{"settings.toml", text}});
      Program &p = *run;
      const std::string id = wait_for_window(p, title, 120000);
      ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
      KeyboardFocusLock focus;
      ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
      ASSERT_TRUE(wait_for_frames(p, port, 10)) << "the demo did not reach frame 10\n" << p.both();
      hold.arm();
      // F1 opens the menu on its sections; Graphics' first row is the linear filter, on as the
      // file says: Return turns it off.
      type_keys({"F1", "Down", "Return", "Return"});
      if (!wait_until([&] { return hold.held(); }, 20000)) {
        p.terminate();
        if (attempt < 3) continue;
        FAIL() << "the change never reached the folder\n" << p.both();
      }
      EXPECT_TRUE(wait_until([&] { return slow_seconds(p.err(), marker) >= 1; }, 60000))
          << "nothing said that the folder has not answered\n"
          << p.both();
      type_keys({"Escape", "Escape"});
      const long long ran = frames_go_on(p, port, 60);
      EXPECT_GE(ran, 60) << "the game's frames stopped while the settings' write was held\n" << p.both();
      EXPECT_EQ(startup_test::read_file(p / "settings.toml"), text) << "the file changed while its write was held";
      hold.release(c.release);
      std::string why;
      EXPECT_TRUE(message_on_screen(p, port, c.said, 60000, &why)) << why << "\n" << p.both();
      const bool changed =
          startup_test::read_file(p / "settings.toml").find("antialiasing      = false") != std::string::npos;
      EXPECT_EQ(changed, c.written) << p.both();
      EXPECT_EQ(p.terminate(), c.status) << p.both();
      if (!c.written) {
        EXPECT_NE(p.err().find("vantrel: the settings were NOT written to " + (p / "settings.toml").string()),
                  std::string::npos)
            << p.both();
      }
      break;
    }
  }
}

// Play in the launcher while every write into the program's folder is held (bios.cfg,
// settings.toml and mods/state.toml, as a network folder gone away holds them): the game starts
// and runs on, stderr and the game's screen say within about a second that the folder has not
// answered, and once the writes are let go their result is said (written, or not saved with the
// cause, the files keeping their old text); held for good, SIGTERM ends the run within the stop's
// bound, naming what was not written.
TEST_F(HeldWriteWindow, PlaysFilesHeldByTheFolderLetTheGameStartAndSayTheResult) {
  struct Case {
    const char *what;
    const char *release;  // nullptr: held for good
  };
  const std::string old_bios = "/nowhere/old-bios.bin\n", old_settings = "[video]\nwindow_width = 1280\n";
  // The files are named in the order their writes reached the folder.
  const std::vector<std::string> marker = {"vantrel: Saving bios.cfg, settings.toml: the folder has not answered for ",
                                           "vantrel: Saving settings.toml, bios.cfg: the folder has not answered for "};
  for (const Case &c : {Case{"let go", "go"}, Case{"failed", "fail"}, Case{"held for good", nullptr}}) {
    SCOPED_TRACE(c.what);
    // The launcher's window is 1100 x 880: a display of its own, large enough to click Play on.
    const launcher_watch::Display1080 display(700);
    ASSERT_NE(display.server, 0) << "no display for the launcher";
    TempDir cards, root;
    HeldFolder hold;
    ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
    hold.arm();
    const int port = dbg_test_free_port();
    // The program's folder is made under `root`, which the held library is told of beforehand.
    const std::string display_was = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    const std::string tmpdir_was = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", root.path().c_str(), 1);
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("LNG_SCRIPT", "wait:3;click:970,818;wait:600", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    hold.set_for_next_program(root.path().string() + "/");
    // The bindings' files are written as the program starts, before the launcher opens; the
    // pictures and the exit's traces (psx_*) are the test's own, kept in the program's folder.
    setenv("HOLD_EXCEPT", "input.ini keybinds.ini presented_ psx_", 1);
    Program p(demo_program(), {"--bios", demo_rom(), "--renderer", "opengl", "--memcard-dir", cards.path().string(),
                               "--debug-port", std::to_string(port)},
              {{"bios.cfg", old_bios}, {"settings.toml", old_settings}});
    HeldFolder::unset();
    unsetenv("LNG_SCRIPT");
    setenv("DISPLAY", display_was.c_str(), 1);
    if (tmpdir_was.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", tmpdir_was.c_str(), 1);
    ASSERT_TRUE(wait_until([&] { return hold.held() || !p.running(); }, 120000))
        << "Play's writes never reached the folder\n" << p.both();
    ASSERT_TRUE(wait_for_frames(p, port, 10)) << "the game did not reach frame 10 while Play's writes were held\n"
                                              << p.both();
    const long long ran = frames_go_on(p, port, 60);
    EXPECT_GE(ran, 60) << "the game's frames stopped while Play's writes were held\n" << p.both();
    EXPECT_TRUE(wait_until([&] { return slow_seconds(p.err(), marker) >= 1; }, 60000))
        << "nothing said that the folder has not answered\n" << p.both();
    std::string why;
    // The files are named in the order their writes reached the folder.
    EXPECT_TRUE(slow_notice_on_screen(p, port,
                                      {"Saving bios.cfg, settings.toml: the folder has not answered for ",
                                       "Saving settings.toml, bios.cfg: the folder has not answered for "},
                                      marker, &why))
        << why << "\n" << p.both();
    EXPECT_EQ(startup_test::read_file(p / "bios.cfg"), old_bios) << "the file changed while its write was held";
    if (c.release && std::string(c.release) == "go") {
      hold.release(c.release);
      EXPECT_TRUE(wait_until([&] { return startup_test::read_file(p / "bios.cfg") == demo_rom() + "\n"; }, 60000))
          << startup_test::read_file(p / "bios.cfg") << "\n" << p.both();
      EXPECT_TRUE(wait_until([&] { return fs::exists(p / "mods" / "state.toml"); }, 60000))
          << p.both();
      EXPECT_EQ(p.terminate(), 0) << p.both();
      EXPECT_EQ(p.err().find("not saved"), std::string::npos) << p.both();
      continue;
    }
    if (c.release) {
      hold.release(c.release);
      for (const std::string said : {"vantrel: the chosen BIOS was not saved to bios.cfg: ",
                                     "vantrel: the launcher's settings were not saved to settings.toml: "}) {
        EXPECT_TRUE(wait_until([&] { return p.err().find(said) != std::string::npos; }, 60000)) << said << p.both();
        const std::string err = p.err();
        const size_t at = err.find(said);
        if (at != std::string::npos) {
          EXPECT_NE(err.substr(at, err.find('\n', at) - at).find("Input/output error"), std::string::npos) << err;
        }
      }
      // Named in the order the failures came.
      EXPECT_TRUE(any_message_on_screen(p, port,
                                        {"Not saved (Input/output error): bios.cfg, settings.toml",
                                         "Not saved (Input/output error): settings.toml, bios.cfg"},
                                        60000, &why))
          << why << "\n" << p.both();
      EXPECT_EQ(startup_test::read_file(p / "bios.cfg"), old_bios);
      EXPECT_EQ(startup_test::read_file(p / "settings.toml"), old_settings);
      EXPECT_EQ(p.terminate(), 0) << p.both();
      continue;
    }
    expect_stop_ends_while_held(p);
    const std::string err = p.err();
    const size_t at = err.find("vantrel: not confirmed written as the game ended: ");
    ASSERT_NE(at, std::string::npos) << p.both();
    const std::string line = err.substr(at, err.find('\n', at) - at);
    for (const char *file : {"bios.cfg", "settings.toml"}) EXPECT_NE(line.find(file), std::string::npos) << line;
  }
}
