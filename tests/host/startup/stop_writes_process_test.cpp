// The stop's writes as the running program makes them, on folders that hang: a folder of the
// player's that never answers holds only its own files, the run's reports and the record for the
// next start are written meanwhile in a folder that answers, and a slot save still being written
// when the game ends counts as not written, on every road into the stop, with the record that lets
// the next start look at the slot file itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/stop_deadline.h"
#include "debug/debug_test_support.h"
#include "devices/memcard.h"
#include "folder_seam.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_test_support.h"

namespace stop_writes_test {

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::read_file;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

using startup_test::kStopBoundMs;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

fs::path product() { return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
fs::path guest_rom(const char *name) { return fs::path(startup_test::binary_dir()) / "tests" / "guest" / name; }

// Polls until done() holds or ms pass; the bound only catches what never comes.
bool poll(const std::function<bool()> &done, long ms) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Work that keeps every core busy beside the program, as other builds and tests do.
struct BusyLoops {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loops;
  explicit BusyLoops(int n) {
    for (int i = 0; i < n; ++i)
      loops.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyLoops() {
    stop = true;
    for (std::thread &t : loops) t.join();
  }
};

// A second seam of the same kind, told through its own names, preloaded beside the first: each holds
// or slows the calls in its own folders (a card folder that hangs beside a report folder that
// crawls).
struct SecondSeam {
  TempDir ctl;
  fs::path library;
  SecondSeam() {
    std::string source = folder_seam::kSource;
    for (std::size_t at = 0; (at = source.find("FOLDER_SEAM_", at)) != std::string::npos; at += 13)
      source.replace(at, 12, "FOLDER_SEAM2_");
    library = startup_test::build_preload(ctl.path(), "folder_seam2", source);
  }
  void arm() const { startup_test::write_file(ctl / "armed", ""); }
  std::vector<std::string> env(const fs::path &dir, long slow_ms) const {
    return {"FOLDER_SEAM2_DIRS=" + fs::absolute(dir).lexically_normal().string(),
            "FOLDER_SEAM2_CTL=" + ctl.path().string(), "FOLDER_SEAM2_SLOW_MS=" + std::to_string(slow_ms)};
  }
};

// A user's folder: the program as "game", the game's ROM, the cards (and the slots, in the BIOS's
// folder beside them) in "cards", the run's reports in "dumps".
struct Game {
  TempDir t;
  explicit Game(const char *rom) {
    if (!fs::exists(product()) || !fs::exists(guest_rom(rom))) return;
    fs::create_symlink(product(), t / "game");
    fs::copy_file(guest_rom(rom), t / "rom.bin");
    for (const char *d : {"cards", "dumps"}) fs::create_directories(t / d);
    std::vector<std::uint8_t> blank(MEMCARD_IMAGE_BYTES);
    memcard_format_image(blank.data());
    startup_test::write_bytes(card(), blank);
  }
  bool ready() const { return fs::exists(t / "game"); }
  fs::path card() const { return t / "cards" / "card1.mcd"; }
  fs::path dumps() const { return t / "dumps"; }
  fs::path record() const { return dumps() / "psx_unsaved_cards.txt"; }
  std::vector<std::string> args(int debug_port = 0) const {
    std::vector<std::string> a = {(t / "game").string(), "--headless", "--renderer", "software", "--bios",
                                  (t / "rom.bin").string(), "--memcard-dir", (t / "cards").string()};
    if (debug_port > 0) a.insert(a.end(), {"--debug-port", std::to_string(debug_port)});
    return a;
  }
  RunOptions options() const {
    RunOptions o;
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_DEBUG_DUMP_DIR", "XDG_STATE_HOME",
               "LD_PRELOAD"};
    o.env = {"PSX_DEBUG_DUMP_DIR=" + dumps().string(), "HOME=" + t.path().string()};
    return o;
  }
  fs::path work(const std::string &name) const {
    fs::create_directories(t / name);
    return t / name;
  }
};

#define REQUIRE_GAME(g) \
  if (!(g).ready()) GTEST_SKIP() << "test product or guest ROMs not built (run through ctest, which sets PSX_BINARY_DIR)"

// The slot files, in the BIOS's folder beside the cards (the test ROMs run as the same BIOS).
fs::path slot_dir(const Game &g) { return g.t / "cards" / "scph1001"; }
std::string slot_name(int slot, const char *kind) {
  char name[64];
  std::snprintf(name, sizeof name, "state_00000000_slot%02d.%s", slot, kind);
  return name;
}

// The folder's own temporary file for a slot (the write made whole and held at its rename).
fs::path slot_temporary(const Game &g, int slot) {
  const std::string prefix = ".vantrel-tmp." + slot_name(slot, "pst");
  for (const auto &e : fs::directory_iterator(slot_dir(g)))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return {};
}

// Asks the debug server for a save of each slot in turn, each once the one before was admitted
// (stderr names the admission): a request staged while another waits for its admission takes its
// place.
bool save_slots(int port, int count, const fs::path &err) {
  for (int slot = 0; slot < count; ++slot) {
    const std::string line =
        "{\"cmd\":\"savestate\",\"id\":" + std::to_string(slot + 1) + ",\"op\":\"save\",\"slot\":" + std::to_string(slot) + "}";
    const std::string ok = "{\"id\":" + std::to_string(slot + 1) + ",\"ok\":true,\"op\":\"save\",\"slot\":" +
                           std::to_string(slot) + "}\n";
    const std::string admitted = "event=save_admission slot=" + std::to_string(slot) + " ";
    // A request made while the one before is still being admitted is refused: it is asked again.
    if (!poll([&] { return dbg_test_request(port, line) == ok; }, 60000)) return false;
    if (!poll([&] { return has(read_file(err), admitted); }, 60000)) return false;
  }
  return true;
}

// Held at its rename, each slot's write leaves its whole new contents in its temporary file.
int slots_written_up_to_their_rename(const Game &g, int count) {
  int n = 0;
  for (int slot = 0; slot < count; ++slot) n += !slot_temporary(g, slot).empty();
  return n;
}

// Every rename onto a slot file held for good (startup_test::kHoldRenameSource).
struct HeldSlotRenames {
  TempDir dir;
  fs::path preload = startup_test::build_preload(dir.path(), "hold_rename", startup_test::kHoldRenameSource);
  bool held() const { return fs::exists(dir / "held"); }
  // Whole at once: a held rename never reads half a word.
  void release(const std::string &word) const {
    startup_test::write_file(dir / "release.new", word);
    fs::rename(dir / "release.new", dir / "release");
  }
  std::vector<std::string> env() const {
    return {"LD_PRELOAD=" + preload.string(), "HOLD_RENAME_SUFFIX=.pst", "HOLD_DIR=" + dir.path().string()};
  }
};

// Every call in the card folder held for good (a folder that hangs) while the game saves on, and
// the stop comes: the run's reports and the record for the next start, in a folder that answers,
// are written while the card's write waits, and the stop ends within its bound with the card named
// as not confirmed written. Beside eight busy loops, the report folder healthy; and with every call
// in the report folder taking a quarter of a second, where a report begun only once the card's
// wait has used the deadline cannot be written in what is left.
TEST(StopWritesProcess, HeldCardFolderLeavesTheReportsAndTheRecordWrittenWithinTheBound) {
  struct Case {
    const char *what;
    int signal;
    long report_slow_ms;  // 0: the report folder answers at once
    std::unique_ptr<Game> g;
    std::unique_ptr<folder_seam::FolderSeam> cards;
    std::unique_ptr<SecondSeam> reports;
    RunResult r;
  };
  Case cases[] = {{"SIGTERM, report folder healthy", SIGTERM, 0, nullptr, nullptr, nullptr, {}},
                  {"SIGHUP, report folder healthy", SIGHUP, 0, nullptr, nullptr, nullptr, {}},
                  {"SIGINT, report folder crawling", SIGINT, 250, nullptr, nullptr, nullptr, {}}};
  for (Case &c : cases) {
    c.g = std::make_unique<Game>("card_save_loop.rom");
    REQUIRE_GAME(*c.g);
    c.cards = std::make_unique<folder_seam::FolderSeam>();
    ASSERT_TRUE(c.cards->built()) << "the seam did not build";
    if (c.report_slow_ms) {
      c.reports = std::make_unique<SecondSeam>();
      ASSERT_FALSE(c.reports->library.empty()) << "the second seam did not build";
    }
  }
  {
    BusyLoops busy(8);
    std::vector<std::thread> runs;
    for (Case &c : cases)
      runs.emplace_back([&c] {
        const Game &g = *c.g;
        const fs::path work = g.work("run");
        RunOptions o = g.options();
        std::vector<std::string> env = c.cards->env({g.t / "cards"});
        if (c.reports) {
          env[0] += ":" + c.reports->library.string();
          for (const std::string &e : c.reports->env(g.dumps(), c.report_slow_ms)) env.push_back(e);
        }
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.term_signal = c.signal;
        // Armed once the game runs (the start's own writes are left alone); the stop is due once
        // the card's write is held.
        o.term_when = [&c, work] {
          if (!fs::exists(c.cards->ctl / "armed") &&
              has(read_file(work / ".stdout.txt"), "vantrel runtime: executing from PC")) {
            if (c.reports) c.reports->arm();
            c.cards->arm();
          }
          // The card's own write, not the state folder's preparation, which the folder holds too.
          if (!c.cards->held()) return false;
          for (const std::string &call : c.cards->calls())
            if (has(call, "card1.mcd")) return true;
          return false;
        };
        // Its own limit: a stop that waits on the held write for ever ends here.
        o.timeout_ms = 120000;
        c.r = startup_test::run_program(g.args(), work, o);
      });
    for (std::thread &t : runs) t.join();
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Game &g = *c.g;
    const RunResult &r = c.r;
    EXPECT_TRUE(r.unmet.empty()) << both(r);
    EXPECT_LE(r.ms_after_term, kStopBoundMs) << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    const std::string line = "memory card 1 was not confirmed written to " + g.card().string() +
                             startup_test::kUnfinishedAtTheDeadline;
    EXPECT_TRUE(has(r.err, "vantrel: " + line)) << both(r);
    EXPECT_FALSE(has(r.err, "could not be written")) << both(r);
    EXPECT_TRUE(has(read_file(g.dumps() / "psx_last_run_report.json"), "\"reason\": \"atexit\"")) << both(r);
    EXPECT_TRUE(fs::exists(g.dumps() / "psx_cps_exit_trace.json")) << both(r);
    EXPECT_TRUE(has(read_file(g.record()), "\n" + line + ": the saves made in this run may not be on it\n")) << both(r);
    EXPECT_TRUE(fs::exists(g.dumps() / "psx_unsaved_cards.check")) << both(r);
  }
}

// Eight slot saves, each held at its file's last step (the rename that puts the new file in the
// slot's place, as a folder gone away holds it; the file's whole new contents wait beside it), then
// the stop: by SIGTERM, by the debug server's quit, and by the quit with SIGTERM a moment later
// (which must not cut the quit's stop short). Each says the same words, ends with the unsaved
// status, and leaves a record naming every slot. The folder then completes one slot's write after
// the program has ended: the next start says nothing of that slot and names the seven others as
// NOT written.
TEST(StopWritesProcess, SlotSavesHeldAtTheStopCountAsUnsavedOnEveryRoadAndTheNextStartLooksAtTheFiles) {
  enum class Road { Signal, Quit, QuitThenSignal };
  struct Case {
    const char *what;
    Road road;
    std::unique_ptr<Game> g;
    std::unique_ptr<HeldSlotRenames> hold;
    RunResult r;
  };
  Case cases[] = {{"SIGTERM", Road::Signal, nullptr, nullptr, {}},
                  {"the debug server's quit", Road::Quit, nullptr, nullptr, {}},
                  {"the debug server's quit, then SIGTERM", Road::QuitThenSignal, nullptr, nullptr, {}}};
  constexpr int kSlots = 8;
  for (Case &c : cases) {
    c.g = std::make_unique<Game>("card_save_idle.rom");
    REQUIRE_GAME(*c.g);
    c.hold = std::make_unique<HeldSlotRenames>();
    ASSERT_FALSE(c.hold->preload.empty()) << "the preloaded library did not build";
  }
  std::vector<std::thread> runs;
  for (Case &c : cases)
    runs.emplace_back([&c] {
      const Game &g = *c.g;
      const fs::path work = g.work("run");
      const int port = dbg_test_free_port();
      RunOptions o = g.options();
      const std::vector<std::string> env = c.hold->env();
      o.env.insert(o.env.end(), env.begin(), env.end());
      o.timeout_ms = 120000;
      std::atomic<bool> asked{false}, quit_sent{false};
      std::thread saver;
      o.term_signal = c.road == Road::Quit ? 0 : SIGTERM;
      o.term_delay_ms = c.road == Road::QuitThenSignal ? 1000 : 0;
      o.term_when = [&] {
        if (!asked && has(read_file(work / ".stdout.txt"), "debug server LISTENING")) {
          asked = true;
          saver = std::thread([port, work] { save_slots(port, kSlots, work / ".stderr.txt"); });
        }
        if (!c.hold->held() || slots_written_up_to_their_rename(g, kSlots) < kSlots) return false;
        if (c.road != Road::Signal && !quit_sent) {
          quit_sent = true;
          dbg_test_request(port, "{\"cmd\":\"quit\",\"id\":99}");
        }
        return true;
      };
      c.r = startup_test::run_program(g.args(port), work, o);
      if (saver.joinable()) saver.join();
    });
  for (std::thread &t : runs) t.join();
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Game &g = *c.g;
    const RunResult &r = c.r;
    EXPECT_TRUE(r.unmet.empty()) << both(r);
    EXPECT_EQ(r.status, kExitSavesNotWritten) << both(r);
    // From the quit, or the signal.
    EXPECT_LE(r.ms_after_term, kStopBoundMs) << both(r);
    EXPECT_TRUE(has(r.err, "vantrel: not confirmed written as the game ended: slot 1, slot 2, slot 3, slot 4, slot 5, slot 6, "
                           "slot 7, slot 8 (the folder did not answer)"))
        << both(r);
    EXPECT_FALSE(has(r.err, "was not acted on within")) << both(r);
    const std::string record = read_file(g.record());
    for (int slot = 0; slot < kSlots; ++slot)
      EXPECT_TRUE(has(record, "\nslot " + std::to_string(slot + 1) + " was not confirmed written to " +
                                  (slot_dir(g) / slot_name(slot, "pst")).string() +
                                  startup_test::kUnfinishedAtTheDeadline))
          << "slot " << slot + 1 << "\n"
          << record << "\n"
          << both(r);

    // The folder answers at last and completes slot 3's write: its whole new contents take the
    // slot file's place, as the held rename would have done.
    const fs::path done = slot_temporary(g, 2);
    ASSERT_FALSE(done.empty()) << "the held write of slot 3 left no file to complete";
    fs::rename(done, slot_dir(g) / slot_name(2, "pst"));
    const RunResult next = startup_test::run_program(g.args(), g.work("next"), [&] {
      RunOptions o = g.options();
      o.term_after_out = "vantrel runtime: executing from PC";
      return o;
    }());
    std::string expected = "When the game last ended, ";
    for (int slot = 0; slot < kSlots; ++slot) {
      if (slot == 2) continue;
      expected += std::string(slot ? "; " : "") + "slot " + std::to_string(slot + 1) + " was NOT written to " +
                  (slot_dir(g) / slot_name(slot, "pst")).string() +
                  " (the write had not finished when the stop's 15 s ran out): the state saved in it in this run is lost";
    }
    EXPECT_TRUE(has(next.err, "vantrel: " + expected + ".")) << both(next);
    EXPECT_FALSE(has(next.err, "slot 3 was")) << both(next);
  }
}

// A slot save held at its last step when SIGTERM comes, and let go once the stop has begun: the
// stop waits for it, so the slot file holds it, nothing is named as not written, the program ends
// in success within the bound and leaves no record.
TEST(StopWritesProcess, SlotSaveThatEndsWithinTheDeadlineIsWaitedFor) {
  Game g("card_save_idle.rom");
  REQUIRE_GAME(g);
  const HeldSlotRenames hold;
  ASSERT_FALSE(hold.preload.empty()) << "the preloaded library did not build";
  const fs::path work = g.work("run");
  const int port = dbg_test_free_port();
  RunOptions o = g.options();
  const std::vector<std::string> env = hold.env();
  o.env.insert(o.env.end(), env.begin(), env.end());
  o.timeout_ms = 120000;
  std::atomic<bool> asked{false};
  std::thread saver, releaser;
  o.term_when = [&] {
    if (!asked && has(read_file(work / ".stdout.txt"), "debug server LISTENING")) {
      asked = true;
      saver = std::thread([port, work] { save_slots(port, 1, work / ".stderr.txt"); });
      // Let go once the stop has begun: the run has left the machine loop.
      releaser = std::thread([&] {
        if (poll([&] { return has(read_file(work / ".stdout.txt"), "vantrel runtime: execution completed"); }, 100000))
          hold.release("go");
      });
    }
    return hold.held() && slots_written_up_to_their_rename(g, 1) == 1;
  };
  const RunResult r = startup_test::run_program(g.args(port), work, o);
  if (saver.joinable()) saver.join();
  if (releaser.joinable()) releaser.join();
  EXPECT_TRUE(r.unmet.empty()) << both(r);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_LE(r.ms_after_term, kStopBoundMs) << both(r);
  EXPECT_FALSE(has(r.err, "not written")) << both(r);
  EXPECT_FALSE(has(r.err, "written as the game ended")) << both(r);
  EXPECT_TRUE(has(r.err, "savestate: SAVED slot 0")) << both(r);
  EXPECT_TRUE(fs::exists(slot_dir(g) / slot_name(0, "pst"))) << both(r);
  EXPECT_FALSE(fs::exists(g.record())) << read_file(g.record()) << both(r);
}

}  // namespace stop_writes_test
