// The stop as a whole, on folders that crawl or hang, started as a user starts the program: every
// kind of stop ends within the stop's deadline and a little more, and what it says of the memory
// card agrees with what the card file holds, then and at the next start.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/stop_deadline.h"
#include "devices/memcard.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "x_window_grab.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_bytes;

namespace stop_deadline_test {

using startup_test::kStopBoundMs;

// Preloaded into the program, as a disk under it would be:
// - each write, fsync, fdatasync and rename of a file in one of the folders of $SLOW_FOLDERS
//   (':'-separated) takes $SLOW_MS, or never returns when that is negative; only while the file
//   $SLOW_ARM exists, when that is set. $SLOW_MARKS/slowed appears at the first such call, and
//   $SLOW_MARKS/card at the first on memory card 1.
// - a rename onto a file ending in $ORDER_CARD_SUFFIX waits until the $ORDER_RECORD_NTH-th rename
//   onto one ending in $ORDER_RECORD_SUFFIX has begun, and that one waits (ten seconds at most)
//   until the first has ended: the card's write ends while the stop writes its record.
constexpr char kFolderSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
static void pause_ms(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}
static void mark(const char *name) {
  const char *dir = getenv("SLOW_MARKS");
  if (!dir) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  close(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}
static int marked(const char *name) {
  const char *dir = getenv("SLOW_MARKS");
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir ? dir : ".", name);
  return access(path, F_OK) == 0;
}
static int ends_with(const char *s, const char *suffix) {
  const size_t n = suffix ? strlen(suffix) : 0, m = s ? strlen(s) : 0;
  return n > 0 && m >= n && strcmp(s + m - n, suffix) == 0;
}
static int under(const char *path) {
  const char *folders = getenv("SLOW_FOLDERS"), *arm = getenv("SLOW_ARM");
  if (!folders || !path || (arm && access(arm, F_OK) != 0)) return 0;
  for (const char *p = folders; *p;) {
    const char *end = strchr(p, ':');
    const size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n > 0 && strncmp(path, p, n) == 0 && (path[n] == '/' || path[n] == 0)) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}
static void note(const char *path) {
  const char *dir = getenv("SLOW_MARKS");
  if (!dir) return;
  char file[4096], line[4200];
  snprintf(file, sizeof file, "%s/paths", dir);
  const int n = snprintf(line, sizeof line, "%ld %s\n", (long)gettid(), path);
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (fd >= 0 && n > 0) real(fd, line, (size_t)n);
  close(fd);
}
static void slow(const char *path) {
  if (!under(path)) return;
  note(path);
  mark("slowed");
  // Card 1's write: its file, or the temporary that has no name until it is whole (the only file
  // written into the card folder without a name once the game runs).
  if (strstr(path, "card1.mcd") || (strstr(path, "/cards/#") && strstr(path, " (deleted"))) mark("card");
  const long ms = atol(getenv("SLOW_MS") ? getenv("SLOW_MS") : "0");
  if (ms < 0)
    for (;;) pause_ms(1000);
  pause_ms(ms);
}
static void slow_fd(int fd) {
  if (fd <= 2) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  slow(path);
}
ssize_t write(int fd, const void *buf, size_t n) {
  ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  slow_fd(fd);
  return real(fd, buf, n);
}
int fsync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  slow_fd(fd);
  return real(fd);
}
int fdatasync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  slow_fd(fd);
  return real(fd);
}
int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  slow(to);
  if (ends_with(to, getenv("ORDER_CARD_SUFFIX"))) {
    mark("card_held");
    while (!marked("record_started")) pause_ms(5);
    const int r = real(from, to);
    mark("card_done");
    return r;
  }
  static int records;
  const char *nth = getenv("ORDER_RECORD_NTH");
  if (ends_with(to, getenv("ORDER_RECORD_SUFFIX")) && ++records == (nth ? atoi(nth) : 1)) {
    mark("record_started");
    for (int waited = 0; waited < 10000 && !marked("card_done"); waited += 5) pause_ms(5);
  }
  return real(from, to);
}
)";

fs::path product() { return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
fs::path guest_rom(const char *name) { return fs::path(startup_test::binary_dir()) / "tests" / "guest" / name; }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// A card file that is not a whole card reads as no counter the guest could have written.
std::uint32_t counter_of(const fs::path &card) { return startup_test::card_save_counter(card, 0xDEADBEEFu); }



// Sends the window titled title what a window manager sends when the user closes it.
bool close_window_titled(const std::string &title) {
  return x_close_windows_titled([&](const std::string &name) { return name == title; }, true);
}

// How the stop comes: a signal, or the window closed (then, maybe, a signal after it).
enum class StopRoad { Quit, Signal, Window, WindowThenSignal };

// A user's folder: the program as "game", the game's ROM, the cards in "cards" and the run's reports
// in "dumps" (the program's folder of a default install holds both), and the seam's own folder.
struct Game {
  TempDir t;
  fs::path preload;
  std::string title;
  explicit Game(const char *rom) {
    if (!fs::exists(product()) || !fs::exists(guest_rom(rom))) return;
    fs::create_symlink(product(), t / "game");
    fs::copy_file(guest_rom(rom), t / "rom.bin");
    for (const char *d : {"cards", "dumps", "seam", "marks"}) fs::create_directories(t / d);
    std::vector<std::uint8_t> blank(MEMCARD_IMAGE_BYTES);
    memcard_format_image(blank.data());
    write_bytes(card(), blank);
    preload = startup_test::build_preload(t / "seam", "folder", kFolderSource);
    static std::atomic<int> serial{0};
    title = "stop-deadline-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  }
  bool ready() const { return fs::exists(t / "game") && !preload.empty(); }
  fs::path card() const { return t / "cards" / "card1.mcd"; }
  fs::path dumps() const { return t / "dumps"; }
  bool marked(const char *name) const { return fs::exists(t / "marks" / name); }
  void arm() const { startup_test::write_file(t / "marks" / "armed", ""); }
  std::vector<std::string> args(bool windowed) const {
    std::vector<std::string> a = {(t / "game").string(), "--renderer", "software", "--bios", (t / "rom.bin").string(),
                                  "--memcard-dir", (t / "cards").string()};
    if (windowed) a.insert(a.end(), {"--no-launcher", "--window-title", title});
    else a.push_back("--headless");
    return a;
  }
  RunOptions options() const {
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR", "XDG_STATE_HOME"};
    o.env = {"PSX_DEBUG_DUMP_DIR=" + dumps().string(), "HOME=" + t.path().string(), "SDL_AUDIODRIVER=dummy"};
    return o;
  }
  // The seam on: writes in folders take ms each (held for good when negative) once armed.
  void slow(RunOptions *o, const std::vector<fs::path> &folders, long ms) const {
    std::string list;
    for (const fs::path &f : folders) list += (list.empty() ? "" : ":") + f.string();
    o->env.insert(o->env.end(), {"LD_PRELOAD=" + preload.string(), "SLOW_FOLDERS=" + list,
                                 "SLOW_MS=" + std::to_string(ms), "SLOW_ARM=" + (t / "marks" / "armed").string(),
                                 "SLOW_MARKS=" + (t / "marks").string()});
  }
  fs::path work(const std::string &name) const {
    fs::create_directories(t / name);
    return t / name;
  }
  // The next start, with every folder as it should be, playing the game that saves once.
  RunResult next_start() const {
    fs::copy_file(guest_rom("card_save.rom"), t / "rom.bin", fs::copy_options::overwrite_existing);
    return startup_test::run_program(args(false), t / "next", options());
  }
};

#define REQUIRE_STOP_GAME(g)                                                                                \
  if (!(g).ready()) {                                                                                        \
    GTEST_SKIP() << "test product, guest ROMs or the preloaded library not built (run through ctest, which " \
                    "sets PSX_BINARY_DIR)";                                                                  \
  }

// Arms the seam once the game runs (the start's own writes are left alone), then says when the
// stop is due: once a write of card 1 is slowed, or held.
std::function<bool()> arm_then_when_card_slowed(const Game &g, const fs::path &work) {
  return [&g, work] {
    if (!g.marked("armed") && has(read_file(work / ".stdout.txt"), "executing from PC")) g.arm();
    // The card's write may begin before the game has said its first save went through: the stop
    // comes once both hold, so that the run has a save to tell of.
    return g.marked("card") && has(read_file(work / ".stderr.txt"), "tty: card save 1 ok");
  };
}

// What the next start says of card 1 agrees with the card file: word when the card lacks the last
// save the game was told went through (NOT written when it could look at the card, not confirmed
// when the stop's checks could not be written). A card that holds it may still be called lost
// when the run was stopped in the middle of a later save: that save is.
void expect_next_start_truthful(const Game &g, std::uint32_t last_ok, std::uint32_t card_after_run) {
  fs::create_directories(g.t / "next");
  const RunResult next = g.next_start();
  EXPECT_EQ(next.status, 0) << both(next);
  const bool told = has(next.err, "When the game last ended, memory card 1 was NOT written to " + g.card().string()) ||
                    has(next.err, "When the game last ended, memory card 1 was not confirmed written to " +
                                      g.card().string());
  if (card_after_run < last_ok) {
    EXPECT_TRUE(told) << "the card holds save " << card_after_run << ", not the last one told ok (" << last_ok
                      << "), and the next start says nothing\n"
                      << both(next);
  }
}

}  // namespace stop_deadline_test

using namespace stop_deadline_test;

// Every write in the program's folder (cards and reports) takes three seconds, as on a disk that
// crawls: the game's own quit and a stop signal while the game saves each end within the stop's
// deadline and two seconds more. The stop says a card is lost only when its file lacks the last
// save, ends in success only when the file has it, and the next start says nothing false.
TEST(StopDeadlineProcess, SlowFolderStopEndsWithinTheDeadlineAndTheVerdictAgreesWithTheCard) {
  struct Case {
    const char *what;
    const char *rom;
    int signal;  // 0: the game quits by itself
    std::unique_ptr<Game> g;
    RunResult r;
  };
  Case cases[] = {{"the game quits after its save", "card_save.rom", 0, nullptr, {}},
                  {"SIGTERM while the game saves on", "card_save_loop.rom", SIGTERM, nullptr, {}}};
  for (Case &c : cases) {
    c.g = std::make_unique<Game>(c.rom);
    REQUIRE_STOP_GAME(*c.g);
  }
  std::vector<std::thread> runs;
  for (Case &c : cases)
    runs.emplace_back([&c] {
      const Game &g = *c.g;
      const fs::path work = g.work("run");
      RunOptions o = g.options();
      g.slow(&o, {g.t / "cards", g.dumps()}, 3000);
      o.timeout_ms = 120000;
      if (c.signal == 0) {
        // The clock runs from the game's quit, right after its one save; no signal is sent.
        o.term_signal = 0;
        o.term_when = [&g, work, when = arm_then_when_card_slowed(g, work)] {
          when();
          return has(read_file(work / ".stderr.txt"), "tty: card save 1 ok");
        };
      } else {
        o.term_signal = c.signal;
        o.term_when = arm_then_when_card_slowed(g, work);
      }
      c.r = startup_test::run_program(g.args(false), work, o);
    });
  for (std::thread &t : runs) t.join();
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Game &g = *c.g;
    const RunResult &r = c.r;
    EXPECT_TRUE(r.unmet.empty()) << both(r);
    EXPECT_TRUE(g.marked("slowed")) << "no write was slowed\n" << both(r);
    EXPECT_LE(r.ms_after_term, kStopBoundMs) << both(r);
    const std::uint32_t last_ok = startup_test::last_card_save_ok(r.err), on_card = counter_of(g.card());
    EXPECT_GE(last_ok, 1u) << both(r);
    const bool lost = has(r.err, "vantrel: memory card 1 was NOT written to ");
    const bool unsure = has(r.err, "vantrel: memory card 1 was not confirmed written to ");
    if (lost) {
      EXPECT_LT(on_card, last_ok) << "called lost, yet the card holds the last save\n" << both(r);
    }
    EXPECT_FALSE(has(r.err, "did not finish within 10 s")) << both(r);
    if (!lost && !unsure) {
      EXPECT_EQ(r.status, 0) << both(r);
      EXPECT_GE(on_card, last_ok) << "nothing said, yet the card lacks the last save\n" << both(r);
    } else {
      EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    }
    EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed")) << both(r);
    expect_next_start_truthful(g, last_ok, on_card);
  }
}

// Every write in the program's folder never returns once the game runs (a folder that hangs): each
// of SIGTERM, SIGINT and the window closed ends the program in order within the stop's deadline and
// two seconds more, with the unsaved status, the card named as not confirmed written, and the
// record's failure said (its folder hangs too). The next start finds the card without the run's
// saves and says they are lost.
TEST(StopDeadlineProcess, HeldFolderEndsEveryKindOfStopWithinTheDeadline) {
  struct Case {
    const char *what;
    StopRoad stop;
    int signal;
    std::unique_ptr<Game> g;
    RunResult r;
  };
  Case cases[] = {{"SIGTERM", StopRoad::Signal, SIGTERM, nullptr, {}},
                  {"SIGINT", StopRoad::Signal, SIGINT, nullptr, {}},
                  {"the window closed", StopRoad::Window, 0, nullptr, {}}};
  for (Case &c : cases) {
    c.g = std::make_unique<Game>("card_save_loop.rom");
    REQUIRE_STOP_GAME(*c.g);
  }
  const std::string no_display = xvfb_ensure_display();
  std::vector<std::thread> runs;
  for (Case &c : cases) {
    if (c.stop == StopRoad::Window && !no_display.empty()) continue;
    runs.emplace_back([&c] {
      const Game &g = *c.g;
      const fs::path work = g.work("run");
      RunOptions o = g.options();
      g.slow(&o, {g.t / "cards", g.dumps()}, -1);
      // Its own limit: a stop that waits on a held write for ever ends here.
      o.timeout_ms = 90000;
      o.term_signal = c.signal;
      const auto when = arm_then_when_card_slowed(g, work);
      if (c.stop == StopRoad::Window)
        o.term_when = [&g, when] { return when() && close_window_titled(g.title); };
      else
        o.term_when = when;
      c.r = startup_test::run_program(g.args(c.stop == StopRoad::Window), work, o);
    });
  }
  for (std::thread &t : runs) t.join();
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stop == StopRoad::Window && !no_display.empty()) {
      ADD_FAILURE() << "no X display for the window case: " << no_display;
      continue;
    }
    const Game &g = *c.g;
    const RunResult &r = c.r;
    EXPECT_TRUE(r.unmet.empty()) << both(r) << "--- held: " << read_file(g.t / "marks" / "paths");
    EXPECT_LE(r.ms_after_term, kStopBoundMs) << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    const std::string why = startup_test::kUnfinishedAtTheDeadline;
    EXPECT_TRUE(has(r.err, "vantrel: memory card 1 was not confirmed written to " + g.card().string() + why)) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: the record for the next start could not be written to " +
                               (g.dumps() / "psx_unsaved_cards.txt").string() +
                               ": the write had not finished when the stop's 15 s ran out"))
        << both(r);
    EXPECT_FALSE(has(r.err, "was not acted on within")) << both(r);
    if (c.stop == StopRoad::Signal) {
      EXPECT_TRUE(has(r.out, "vantrel runtime: execution completed")) << both(r);
    }
    EXPECT_LE(counter_of(g.card()), startup_test::last_card_save_ok(r.err)) << "the card keeps contents it had, whole";
  }
}

// The window is closed while the card's write is held (its folder hangs), and a stop signal comes
// a second later, within the stop's wait for the card: the signal cuts nothing short. The card is
// named as not confirmed written, the status says saves were not written, the record is there, and
// the next start tells of the lost saves.
TEST(StopDeadlineProcess, SignalAfterTheWindowClosedDoesNotCutTheStopShort) {
  Game g("card_save_loop.rom");
  REQUIRE_STOP_GAME(g);
  const std::string no_display = xvfb_ensure_display();
  if (!no_display.empty()) GTEST_SKIP() << "no X display: " << no_display;
  const fs::path work = g.work("run");
  RunOptions o = g.options();
  g.slow(&o, {g.t / "cards"}, -1);
  o.timeout_ms = 90000;
  o.term_signal = SIGTERM;
  o.term_delay_ms = 1000;
  const auto when = arm_then_when_card_slowed(g, work);
  o.term_when = [&g, when] { return when() && close_window_titled(g.title); };
  const RunResult r = startup_test::run_program(g.args(true), work, o);
  EXPECT_TRUE(r.unmet.empty()) << both(r);
  EXPECT_LE(r.ms_after_term + 1000, kStopBoundMs) << both(r);
  EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
  EXPECT_FALSE(has(r.err, "was not acted on within")) << both(r);
  const std::string line = "memory card 1 was not confirmed written to " + g.card().string() +
                           startup_test::kUnfinishedAtTheDeadline;
  EXPECT_TRUE(has(r.err, "vantrel: " + line)) << both(r);
  // The verdict's record, or the one written as the stop began should the verdict's be late.
  EXPECT_TRUE(has(read_file(g.dumps() / "psx_unsaved_cards.txt"),
                  "\nmemory card 1 was not confirmed written to " + g.card().string() + " ("))
      << both(r);
  expect_next_start_truthful(g, startup_test::last_card_save_ok(r.err), counter_of(g.card()));
}

// The card's write, held from the game's save on, ends only while the stop writes its record for
// the next start, which names the card as not confirmed: the card reached its file, so the stop
// says nothing of it, ends in success and leaves no record, and the next start says nothing
// either.
TEST(StopDeadlineProcess, CardWriteThatEndsWhileTheRecordIsWrittenIsNotCalledLost) {
  Game g("card_save.rom");
  REQUIRE_STOP_GAME(g);
  const fs::path work = g.work("run");
  RunOptions o = g.options();
  o.env.insert(o.env.end(), {"LD_PRELOAD=" + g.preload.string(), "SLOW_MARKS=" + (g.t / "marks").string(),
                             "ORDER_CARD_SUFFIX=/card1.mcd", "ORDER_RECORD_SUFFIX=/psx_unsaved_cards.txt",
                             // the record written as the stop begins, which the verdict keeps when
                             // it would say the same
                             "ORDER_RECORD_NTH=1"});
  o.term_signal = 0;
  o.term_after_err = "tty: card save 1 ok";
  o.timeout_ms = 90000;
  const RunResult r = startup_test::run_program(g.args(false), work, o);
  EXPECT_TRUE(r.unmet.empty()) << both(r);
  EXPECT_TRUE(g.marked("card_held")) << "the card's write was never held\n" << both(r);
  EXPECT_TRUE(g.marked("card_done")) << "the card's write never ended\n" << both(r);
  EXPECT_LE(r.ms_after_term, kStopBoundMs) << both(r);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_FALSE(has(r.err, "vantrel: memory card 1 was")) << both(r);
  EXPECT_EQ(counter_of(g.card()), 1u) << both(r);
  EXPECT_FALSE(fs::exists(g.dumps() / "psx_unsaved_cards.txt")) << both(r);
  fs::create_directories(g.t / "next");
  const RunResult next = g.next_start();
  EXPECT_FALSE(has(next.err, "When the game last ended")) << both(next);
  EXPECT_EQ(next.status, 0) << both(next);
  EXPECT_EQ(counter_of(g.card()), 2u) << both(next);
}
