// How a guest program's run ends, seen as the user sees it: the product started on a boot ROM
// whose program crashes (a null call, also inside an interrupt handler, a jump to where no memory
// is, a switch to a thread that never started) or simply returns from its main.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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
// by itself is killed; the kill shows as status 137.
GuestRun run_guest(const TempDir &dir, const char *rom, std::vector<std::string> env = {}) {
  GuestRun g;
  g.cards = dir.path() / "cards";
  fs::create_symlink(product_program(), dir.path() / "game");
  fs::copy_file(psx_guest_path(rom), dir.path() / "rom.bin");
  RunOptions o;
  o.env = std::move(env);
  o.env.push_back("PSX_DEBUG_DUMP_DIR=" + dir.path().string());
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_FAIL_FAST_UNKNOWN_DISPATCH",
             "PSX_HLE_SCHEDULER"};
  o.timeout_ms = 20000;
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
