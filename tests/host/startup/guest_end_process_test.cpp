// How a guest program's run ends, seen as the user sees it: the product started on a boot ROM
// whose program crashes (a null call, also inside an interrupt handler, a jump to where no memory
// is, a switch to a thread that never started, a jump to 0 from inside a function or from a
// thread's entry, a fault its handler cannot mend or that nothing handles), hangs in its interrupt
// handler until it is told to stop, simply returns from its main or from a thread's entry
// function, or keeps faulting in a loop whose faults its handler mends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "folder_seam.h"
#include "guest/guest_files.h"
#include "guest/programs/crash_cases.h"
#include "host/startup/startup_test_support.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

namespace {

fs::path product_program() {
  return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string hex8(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

struct GuestRun {
  RunResult r;
  std::string crash;  // psx_crash.txt, when written
  fs::path cards;
  double seconds = 0;
};

// Starts the product headless on the named guest ROM in a fresh folder. A run that does not end
// by itself is killed; the kill shows as status 137. With term_after_err, SIGTERM is sent once
// standard error holds that text.
GuestRun run_guest(const TempDir &dir, const char *rom, std::vector<std::string> env = {},
                   const std::string &term_after_err = "") {
  GuestRun g;
  g.cards = dir.path() / "cards";
  fs::create_symlink(product_program(), dir.path() / "game");
  fs::copy_file(psx_guest_path(rom), dir.path() / "rom.bin");
  RunOptions o;
  o.env = std::move(env);
  o.env.push_back("PSX_DEBUG_DUMP_DIR=" + dir.path().string());
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_FAIL_FAST_UNKNOWN_DISPATCH",
             "PSX_HLE_SCHEDULER"};
  o.timeout_ms = 60000;  // only bounds a hang
  o.term_after_err = term_after_err;
  const auto start = std::chrono::steady_clock::now();
  g.r = startup_test::run_program({(dir.path() / "game").string(), "--headless", "--bios", "rom.bin", "--memcard-dir",
                                   g.cards.string()},
                                  dir.path(), o);
  g.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g.crash = startup_test::read_file(dir.path() / "psx_crash.txt");
  return g;
}

#define REQUIRE_PRODUCT()                                                                          \
  do {                                                                                             \
    if (!fs::exists(product_program())) GTEST_SKIP() << "test product not built (run through ctest)"; \
    PSX_REQUIRE_GUEST_PROGRAMS();                                                                  \
  } while (0)

}  // namespace

// A crash ends the process with status 1 and a message that names the place; it is never
// reported as a completed run.
TEST(GuestEndProcess, CrashesEndTheRunWithTheirReport) {
  REQUIRE_PRODUCT();
  struct Case {
    const char *rom;
    std::vector<std::string> env;
    std::vector<std::string> report;  // parts of the message, on stderr and in psx_crash.txt
  };
  const std::string tcb = hex8(UNSTARTED_TARGET_TCB);
  const std::vector<Case> cases = {
      {"nullcall.rom", {}, {"FAIL-FAST unknown dispatch: addr=0x00000000 phys=0x00000000 ra=0x8001"}},
      // The callback jumps to the pointer as a tail call: the caller is the ROM's handler.
      {"nullcall_irq.rom", {}, {"FAIL-FAST unknown dispatch: addr=0x00000000 phys=0x00000000 ra=0xBFC0"}},
      {"wildjump.rom", {}, {"FAIL-FAST unknown dispatch: addr=" + hex8(WILDJUMP_TARGET), "ra=0x8001"}},
      {"unstarted_thread.rom",
       {"PSX_HLE_SCHEDULER=1"},
       {"scheduler: TCB " + tcb + " has non-dispatchable resume PC 0x00000000"}},
      {"unstarted_thread.rom",
       {"PSX_HLE_SCHEDULER=0"},
       {"scheduler: TCB " + tcb + " has non-dispatchable resume PC 0x00000000"}},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(c.rom) + (c.env.empty() ? "" : " " + c.env[0]);
    TempDir dir;
    const GuestRun g = run_guest(dir, c.rom, c.env);
    EXPECT_EQ(g.r.status, 1) << what << "\n" << both(g.r);
    for (const std::string &part : c.report) {
      EXPECT_TRUE(has(g.r.err, "FATAL: ")) << what << "\n" << both(g.r);
      EXPECT_TRUE(has(g.r.err, part)) << what << ": " << part << "\n" << both(g.r);
      EXPECT_TRUE(has(g.crash, part)) << what << ": " << part << "\n" << g.crash;
    }
    EXPECT_FALSE(has(g.r.out, "execution completed")) << what << "\n" << both(g.r);
    std::printf("[ %s ended in %.2f s ]\n", what.c_str(), g.seconds);
  }
}

// A main that returns ends the top-level program: an ordinary end with the cards written.
TEST(GuestEndProcess, ReturnFromMainEndsTheRunCleanly) {
  REQUIRE_PRODUCT();
  TempDir dir;
  const GuestRun g = run_guest(dir, "mainreturn.rom");
  EXPECT_EQ(g.r.status, 0) << both(g.r);
  EXPECT_TRUE(has(g.r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << both(g.r);
  EXPECT_FALSE(has(g.r.err, "FATAL")) << both(g.r);
  for (const char *card : {"card1.mcd", "card2.mcd"}) {
    ASSERT_TRUE(fs::exists(g.cards / card)) << card;
    EXPECT_EQ(fs::file_size(g.cards / card), 131072u) << card;
  }
  std::printf("[ mainreturn.rom ended in %.2f s ]\n", g.seconds);
}

// A jump to 0 from inside a function is a crash, whatever ra holds and in either thread model:
// a tail call through a null pointer, a return through an overwritten return address, a return
// address read back from below RAM. The report names the jump and the call site ra holds.
TEST(GuestEndProcess, JumpsToZeroFromInsideAFunctionAreCrashes) {
  REQUIRE_PRODUCT();
  struct Case {
    const char *rom;
    const char *ra;  // what ra holds at the jump
  };
  const Case cases[] = {
      {"crash_tailcall.rom", "ra=0x8001"},  // the caller of the function that jumped
      {"crash_overrun.rom", "ra=0x00000000"},
      {"crash_recursion.rom", "ra=0x00000000"},
  };
  for (const Case &c : cases) {
    for (const char *model : {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"}) {
      const std::string what = std::string(c.rom) + " " + model;
      TempDir dir;
      const GuestRun g = run_guest(dir, c.rom, {model});
      EXPECT_EQ(g.r.status, 1) << what << "\n" << both(g.r);
      EXPECT_TRUE(has(g.r.err, "tty: before crash\n")) << what << "\n" << both(g.r);
      EXPECT_FALSE(has(g.r.err, "tty: after crash")) << what << "\n" << both(g.r);
      const std::string report = std::string("FAIL-FAST unknown dispatch: addr=0x00000000 phys=0x00000000 ") + c.ra;
      EXPECT_TRUE(has(g.r.err, "FATAL: " + report)) << what << "\n" << both(g.r);
      EXPECT_TRUE(has(g.crash, report)) << what << "\n" << g.crash;
      EXPECT_TRUE(has(g.r.err, "vantrel: guest jumped to 0x00000000 from PC=0x8001")) << what << "\n" << both(g.r);
      EXPECT_FALSE(has(g.r.out, "execution completed")) << what << "\n" << both(g.r);
      std::printf("[ %s ended in %.2f s ]\n", what.c_str(), g.seconds);
    }
  }
}

namespace {

// The guest's TTY lines, in order.
std::vector<std::string> tty_lines(const std::string &err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("tty: ", 0) == 0) lines.push_back(line.substr(5));
  return lines;
}

}  // namespace

// A thread whose entry function returns hands control back to the thread that switched to it, the
// same in both thread models; the program then ends normally.
TEST(GuestEndProcess, AThreadWhoseEntryReturnsHandsBackInBothThreadModels) {
  REQUIRE_PRODUCT();
  const std::vector<std::string> expected = {"first thread switches", "second thread runs",
                                             "first thread back, turns=1"};
  for (const char *model : {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"}) {
    TempDir dir;
    const GuestRun g = run_guest(dir, "thread_return.rom", {model});
    EXPECT_EQ(g.r.status, 0) << model << "\n" << both(g.r);
    EXPECT_EQ(tty_lines(g.r.err), expected) << model << "\n" << both(g.r);
    EXPECT_TRUE(has(g.r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << model << "\n" << both(g.r);
    EXPECT_FALSE(has(g.r.err, "FATAL")) << model << "\n" << both(g.r);
  }
}

// A guest that never leaves its interrupt handler still ends in order on the first SIGTERM: the
// run completes, and the memory cards are written.
TEST(GuestEndProcess, TerminateEndsARunStuckInItsInterruptHandler) {
  REQUIRE_PRODUCT();
  TempDir dir;
  const GuestRun g = run_guest(dir, "irq_hang.rom", {}, "tty: in handler\n");
  EXPECT_EQ(g.r.status, 0) << both(g.r);
  EXPECT_TRUE(has(g.r.out, "vantrel runtime: execution completed")) << both(g.r);
  for (const char *card : {"card1.mcd", "card2.mcd"}) {
    ASSERT_TRUE(fs::exists(g.cards / card)) << card << "\n" << both(g.r);
    EXPECT_EQ(fs::file_size(g.cards / card), 131072u) << card;
  }
  std::printf("[ irq_hang.rom ended %lld ms after SIGTERM ]\n", g.r.ms_after_term);
}

namespace {

// One "<name> epc=... cause=... badv=... site=... slot=..." line of exc_rules.rom.
struct ExceptionSeen {
  bool found = false;
  unsigned epc = 0, cause = 0, badv = 0, site = 0, slot = 0;
};

ExceptionSeen exception_line(const std::string &err, const std::string &name) {
  ExceptionSeen e;
  for (const std::string &line : tty_lines(err)) {
    if (line.rfind(name + " ", 0) != 0) continue;
    e.found = std::sscanf(line.c_str() + name.size(), " epc=%x cause=%x badv=%x site=%x slot=%x", &e.epc, &e.cause,
                          &e.badv, &e.site, &e.slot) == 5;
  }
  return e;
}

}  // namespace

// What a program's own exception handler sees: a jump to an odd address faults at the fetch of
// the target, after the jump's delay slot ran (EPC = BadVaddr = the target, BD clear); a
// coprocessor-2 instruction with SR.CU2 clear raises coprocessor unusable for coprocessor 2.
TEST(GuestEndProcess, ExceptionsCarryTheConsolesEpcCauseAndBadVaddr) {
  REQUIRE_PRODUCT();
  TempDir dir;
  const GuestRun g = run_guest(dir, "exc_rules.rom");
  EXPECT_EQ(g.r.status, 0) << both(g.r);
  EXPECT_TRUE(has(g.r.err, "tty: done\n")) << both(g.r);
  constexpr unsigned kBD = 1u << 31;
  for (const char *name : {"oddjr", "oddjalr"}) {
    const ExceptionSeen e = exception_line(g.r.err, name);
    ASSERT_TRUE(e.found) << name << "\n" << both(g.r);
    EXPECT_EQ((e.cause >> 2) & 31, 4u) << name << " (address error on load or fetch)";
    EXPECT_EQ(e.epc, e.site) << name;
    EXPECT_EQ(e.badv, e.site) << name;
    EXPECT_EQ(e.cause & kBD, 0u) << name;
    EXPECT_EQ(e.slot, 1u) << name << ": the jump's delay slot runs first";
  }
  const ExceptionSeen e = exception_line(g.r.err, "cop2");
  ASSERT_TRUE(e.found) << both(g.r);
  EXPECT_EQ((e.cause >> 2) & 31, 11u) << "coprocessor unusable";
  EXPECT_EQ((e.cause >> 28) & 3, 2u) << "CE names coprocessor 2";
  EXPECT_EQ(e.epc, e.site);
  EXPECT_EQ(e.cause & kBD, 0u);
}

namespace {

// A guest that faults and the parts of the report it must end with: status 1, each part on
// standard error and in psx_crash.txt (the first as the FATAL line), and no orderly end.
struct FaultCase {
  const char *rom;
  std::vector<std::string> report;
};

void expect_fatal_report(const GuestRun &g, const std::vector<std::string> &report, const std::string &what) {
  EXPECT_EQ(g.r.status, 1) << what << "\n" << both(g.r);
  EXPECT_TRUE(has(g.r.err, "FATAL: " + report[0])) << what << "\n" << both(g.r);
  for (const std::string &part : report) {
    EXPECT_TRUE(has(g.r.err, part)) << what << ": " << part << "\n" << both(g.r);
    EXPECT_TRUE(has(g.crash, part)) << what << ": " << part << "\n" << g.crash;
  }
  EXPECT_FALSE(has(g.r.out, "execution completed")) << what << "\n" << both(g.r);
}

size_t count_lines(const std::vector<std::string> &lines, const std::string &line) {
  size_t n = 0;
  for (const std::string &l : lines) n += l == line ? 1 : 0;
  return n;
}

// Runs a crash guest (it prints "before crash", faults, and would print "after crash" if it were
// let go on) in one thread model and checks that it stopped at the fault with its report.
GuestRun run_fault_case(const TempDir &dir, const FaultCase &c, const char *model) {
  const std::string what = std::string(c.rom) + " " + model;
  GuestRun g = run_guest(dir, c.rom, {model});
  const std::vector<std::string> lines = tty_lines(g.r.err);
  EXPECT_EQ(count_lines(lines, "before crash"), 1u) << what << "\n" << both(g.r);
  EXPECT_EQ(count_lines(lines, "after crash"), 0u) << what << "\n" << both(g.r);
  expect_fatal_report(g, c.report, what);
  return g;
}

}  // namespace

// A fault whose handler returns to it unchanged, again and again, stops the run with the fault's
// report instead of spinning for ever: a jump to an odd address under the ROM's handler, and a
// BREAK taken through the boot ROM's vector while SR.BEV is set.
TEST(GuestEndProcess, AFaultItsHandlerCannotMendStopsTheRun) {
  REQUIRE_PRODUCT();
  const FaultCase cases[] = {
      {"oddjump_loop.rom", {"DISPATCH FATAL: misaligned target " + hex8(ODDJUMP_TARGET)}},
      // `break 0x55` puts 0x55 in the upper ten bits of the 20-bit code field.
      {"break_bev_loop.rom", {"BREAK @ PC=0x8001", ", code=0x15400"}},
  };
  for (const FaultCase &c : cases) {
    TempDir dir;
    const GuestRun g = run_guest(dir, c.rom);
    EXPECT_TRUE(has(g.r.err, "tty: before crash\n")) << c.rom << "\n" << both(g.r);
    expect_fatal_report(g, c.report, c.rom);
    std::printf("[ %s ended in %.2f s ]\n", c.rom, g.seconds);
  }
}

namespace {

const char *const kThreadModels[] = {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"};

}  // namespace

// A wait-for-vblank loop whose body faults runs as it does on the console when its handler mends
// the fault, for more than a guest second of identical passes (steps past a BREAK or an unaligned
// LW, or makes coprocessor 2 usable and runs the instruction again), or leaves it standing until
// the vblank callback raises the loop's flag.
TEST(GuestEndProcess, WaitLoopsWhoseFaultIsMendedRunToTheirEnd) {
  REQUIRE_PRODUCT();
  const std::vector<std::string> expected = {"break wait done", "lw wait done", "cop2 wait done",
                                             "flagged wait done"};
  for (const char *model : kThreadModels) {
    TempDir dir;
    const GuestRun g = run_guest(dir, "mended_waits.rom", {model});
    EXPECT_EQ(g.r.status, 0) << model << "\n" << both(g.r);
    EXPECT_EQ(tty_lines(g.r.err), expected) << model << "\n" << both(g.r);
    EXPECT_TRUE(has(g.r.out, "vantrel runtime: execution completed, PC=0x00000000\n")) << model << "\n" << both(g.r);
    EXPECT_FALSE(has(g.r.err, "FATAL")) << model << "\n" << both(g.r);
    std::printf("[ mended_waits.rom %s ended in %.2f s ]\n", model, g.seconds);
  }
}

// A fault its handler returns to unchanged stops the run with the fault's report although vblank
// interrupts keep coming (and their callback keeps writing RAM), within two guest seconds: the
// guests print "tick" every RUNAWAY_TICK_VBLANKS vblanks.
TEST(GuestEndProcess, AFaultThatNothingMendsStopsWithinTwoGuestSeconds) {
  REQUIRE_PRODUCT();
  const FaultCase cases[] = {
      {"runaway_break.rom", {"BREAK @ PC=0x8001", ", code=0x15400"}},
      {"runaway_lw.rom", {"fatal: guest exception 4 repeats at EPC=0x8001", "its handler returns to a fault it cannot mend"}},
      {"runaway_oddjump.rom", {"DISPATCH FATAL: misaligned target " + hex8(ODDJUMP_TARGET)}},
  };
  // Two guest seconds are 119.88 vblanks.
  const size_t max_ticks = 120 / RUNAWAY_TICK_VBLANKS - 1;
  for (const FaultCase &c : cases) {
    for (const char *model : kThreadModels) {
      const std::string what = std::string(c.rom) + " " + model;
      TempDir dir;
      const GuestRun g = run_fault_case(dir, c, model);
      const size_t ticks = count_lines(tty_lines(g.r.err), "tick");
      EXPECT_LE(ticks, max_ticks) << what << "\n" << both(g.r);
      std::printf("[ %s stopped after %zu ticks, in %.2f s ]\n", what.c_str(), ticks, g.seconds);
    }
  }
}

namespace {

// The frame the last-run report was written in (headless, one a guest vblank); -1 when the report
// has none.
long report_frame(const fs::path &dir) {
  const std::string json = startup_test::read_file(dir / "psx_last_run_report.json");
  const size_t at = json.find("\"frame\": ");
  long frame = -1;
  if (at == std::string::npos || std::sscanf(json.c_str() + at, "\"frame\": %ld", &frame) != 1) return -1;
  return frame;
}

}  // namespace

// A fault that nothing handles (SR.BEV set, nothing at the boot ROM's exception vector) comes back
// at the same EPC with the same registers without a return from exception between: it stops the
// run with the fault's report within two guest seconds, in both thread models, instead of cycling
// through the empty vector for ever.
TEST(GuestEndProcess, AFaultThatNothingHandlesStopsWithinTwoGuestSeconds) {
  REQUIRE_PRODUCT();
  const FaultCase cases[] = {
      {"unhandled_break.rom", {"BREAK @ PC=0x8001", ", code=0x15400"}},
      {"unhandled_oddjump.rom", {"DISPATCH FATAL: misaligned target " + hex8(ODDJUMP_TARGET)}},
  };
  // Two guest seconds are 119.88 vblanks.
  constexpr long max_frame = 120;
  for (const FaultCase &c : cases) {
    for (const char *model : kThreadModels) {
      const std::string what = std::string(c.rom) + " " + model;
      TempDir dir;
      const GuestRun g = run_fault_case(dir, c, model);
      const long frame = report_frame(dir.path());
      EXPECT_GE(frame, 0) << what << ": no frame in psx_last_run_report.json";
      EXPECT_LE(frame, max_frame) << what;
      std::printf("[ %s stopped in frame %ld, in %.2f s ]\n", what.c_str(), frame, g.seconds);
    }
  }
}

// Only a real return of a thread's entry function hands control back: a tail call through a null
// pointer from the entry's own frame (jr t9, t9 = 0), after a call or from a leaf, is a crash in
// both thread models.
TEST(GuestEndProcess, ANullTailCallFromAThreadEntryIsACrash) {
  REQUIRE_PRODUCT();
  struct Case {
    const char *rom;
    std::vector<std::string> tty;
  };
  const Case cases[] = {
      {"thread_tailcall.rom", {"first thread switches", "second thread runs"}},
      {"thread_leaf_tailcall.rom", {"first thread switches"}},
  };
  for (const Case &c : cases) {
    for (const char *model : kThreadModels) {
      const std::string what = std::string(c.rom) + " " + model;
      TempDir dir;
      const GuestRun g = run_guest(dir, c.rom, {model});
      EXPECT_EQ(tty_lines(g.r.err), c.tty) << what << "\n" << both(g.r);
      expect_fatal_report(g, {"FAIL-FAST unknown dispatch: addr=0x00000000 phys=0x00000000 ra=0x00000000"}, what);
      EXPECT_TRUE(has(g.r.err, "vantrel: guest jumped to 0x00000000 from PC=0x8001")) << what << "\n" << both(g.r);
    }
  }
}

// Both crash files name the instruction that jumped to 0, with sp and ra, as standard error does:
// ra alone says nothing once a smashed return address made it 0.
TEST(GuestEndProcess, TheCrashFilesNameTheJumpToZero) {
  REQUIRE_PRODUCT();
  for (const char *rom : {"crash_tailcall.rom", "crash_overrun.rom", "nullcall.rom", "thread_tailcall.rom"}) {
    for (const char *model : kThreadModels) {
      const std::string what = std::string(rom) + " " + model;
      TempDir dir;
      const GuestRun g = run_guest(dir, rom, {model});
      EXPECT_EQ(g.r.status, 1) << what << "\n" << both(g.r);
      unsigned pc = 0, sp = 0, ra = 0;
      const size_t at = g.r.err.find("vantrel: guest jumped to 0x00000000 from PC=");
      ASSERT_NE(at, std::string::npos) << what << "\n" << both(g.r);
      ASSERT_EQ(std::sscanf(g.r.err.c_str() + at, "vantrel: guest jumped to 0x00000000 from PC=%x (sp=%x ra=%x)", &pc,
                            &sp, &ra),
                3)
          << what << "\n" << both(g.r);
      EXPECT_NE(pc, 0u) << what;
      const std::string site = "from PC=" + hex8(pc) + " sp=" + hex8(sp);
      const std::string json = startup_test::read_file(dir.path() / "psx_last_run_report.json");
      for (const auto &[name, text] : {std::pair<const char *, const std::string &>{"psx_crash.txt", g.crash},
                                       std::pair<const char *, const std::string &>{"psx_last_run_report.json", json}}) {
        EXPECT_TRUE(has(text, site)) << what << ": " << name << " lacks " << site << "\n" << text.substr(0, 2000);
        EXPECT_TRUE(has(text, "ra=" + hex8(ra))) << what << ": " << name << "\n" << text.substr(0, 2000);
      }
    }
  }
}

// The save folder's log lines asked for before the game ended reach the log however slowly its
// folder takes them: the stop waits for them as for its other writes, within its deadline. Only the
// log crawls (the cards, their temporary files, named or not yet named ("#<number>"), and the
// folder's lock answer at once), so that the game itself ends at once.
TEST(GuestEndProcess, LogLinesAskedForBeforeTheEndReachACrawlingFolder) {
  REQUIRE_PRODUCT();
  TempDir dir;
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "the seam did not compile";
  seam.arm();
  const fs::path cards = dir.path() / "cards";
  fs::create_directories(cards);
  const GuestRun g = run_guest(dir, "mainreturn.rom", seam.env({cards}, 1000, "card .vantrel-tmp.card .vantrel-state #"));
  EXPECT_EQ(g.r.status, 0) << both(g.r);
  bool log_slowed = false;
  for (const std::string &call : seam.calls()) log_slowed = log_slowed || has(call, "writable-state.log");
  EXPECT_TRUE(log_slowed) << "the log's writes were never slowed\n" << both(g.r);
  EXPECT_TRUE(has(startup_test::read_file(cards / "writable-state.log"), "event=startup")) << both(g.r);
  std::printf("[ ended in %.2f s with the log crawling ]\n", g.seconds);
}

