// The orderly end after an interrupt or terminate signal: the run leaves the scheduler at its
// next safe point, the exit trace is written, and the exit hooks save the game options and the
// memory cards before the process exits with status 0.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "disc/disc_fixture.h"
#include "guest/guest_files.h"
#include "host/startup/startup_test_support.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_file;

namespace {

const char kSavedOptions[] =
    "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ndone=20037\n";

// A game folder whose guest writes its done word (0x444F4E45; the options file saves its low
// half), says so on the TTY and spins: a stop signal sent on that line finds a game to save.
class ShutdownSignal : public ::testing::Test {
 protected:
  TempDir t;
  void SetUp() override {
    const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
    if (startup_test::binary_dir().empty() || !fs::exists(program)) GTEST_SKIP() << "test product not built";
    PSX_REQUIRE_GUEST_PROGRAMS();
    fs::create_symlink(program, t / "game");
    fs::copy_file(psx_guest_path("done_then_spin.rom"), t / "spin.bin");
    fs::create_directories(t / ".git");
    // Without an EXE the entry address is taken from [game]; the options file name from the id.
    write_file(t / "game.toml",
               "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n");
    write_file(t / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"0x8000F004\"\nsize = 2\n");
    startup_test::write_bytes(t / "disc.bin", disc_test::make_data_track_raw(32));
  }
  // Runs the game headless with its cards and options in saves, stopped when the done word is in.
  RunResult run(const fs::path &saves, RunOptions o) {
    o.term_after_err = "tty: done\n";
    o.timeout_ms = 120000;  // only bounds a hang
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE"};
    o.env.insert(o.env.begin(), "PSX_DEBUG_DUMP_DIR=" + t.path().string());
    return startup_test::run_program({(t / "game").string(), "--headless", "--game", "game.toml", "--bios", "spin.bin",
                                      "--disc", "disc.bin", "--memcard-dir", saves.string()},
                                     t.path(), o);
  }
};

}  // namespace

TEST_F(ShutdownSignal, InterruptSavesOptionsAndCards) {
  for (int sig : {SIGINT, SIGTERM}) {
    const fs::path saves = t / ("saves" + std::to_string(sig));
    RunOptions o;
    o.term_signal = sig;
    const RunResult r = run(saves, o);
    EXPECT_EQ(r.status, 0) << "signal " << sig << "\n" << both(r);
    EXPECT_NE(r.out.find("vantrel runtime: execution completed"), std::string::npos) << both(r);
    EXPECT_TRUE(fs::exists(t / "psx_cps_exit_trace.json"));
    EXPECT_EQ(startup_test::read_file(saves / "SPIN-1.options"), kSavedOptions);
    EXPECT_EQ(fs::file_size(saves / "card1.mcd"), 131072u);
    EXPECT_EQ(fs::file_size(saves / "card2.mcd"), 131072u);
    fs::remove(t / "psx_cps_exit_trace.json");
  }
}

namespace {

// Preloaded into the program: a rename onto a file whose name ends in $SLOW_RENAME_SUFFIX first
// waits $SLOW_RENAME_MS, as a write to a slow or swapping disk does.
const char kSlowRenameSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  const char *suffix = getenv("SLOW_RENAME_SUFFIX"), *ms = getenv("SLOW_RENAME_MS");
  const size_t n = suffix ? strlen(suffix) : 0, m = to ? strlen(to) : 0;
  if (n > 0 && ms && m >= n && strcmp(to + m - n, suffix) == 0) {
    const long v = atol(ms);
    struct timespec left = {v / 1000, (v % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
  }
  return real(from, to);
}
)";

}  // namespace

// A stop signal that the run has acted on leaves the end to take its time: the game options
// written to a disk that takes seconds longer than the stop signal's grace period are still
// written, and the program ends with status 0 instead of being cut off by the grace period.
TEST_F(ShutdownSignal, SlowSaveAtTheEndIsNotCutShort) {
  const fs::path slow = startup_test::build_preload(t.path(), "slow_rename", kSlowRenameSource);
  ASSERT_FALSE(slow.empty()) << "gcc could not build the preload library";
  const fs::path saves = t / "saves";
  RunOptions o;
  // Two seconds past the grace period of five.
  o.env = {"LD_PRELOAD=" + slow.string(), "SLOW_RENAME_SUFFIX=.options", "SLOW_RENAME_MS=7000"};
  const RunResult r = run(saves, o);
  EXPECT_EQ(r.status, 0) << both(r);
  EXPECT_EQ(r.err.find("was not acted on"), std::string::npos) << both(r);
  EXPECT_EQ(startup_test::read_file(saves / "SPIN-1.options"), kSavedOptions);
  for (const char *card : {"card1.mcd", "card2.mcd"}) {
    ASSERT_TRUE(fs::exists(saves / card)) << card;
    EXPECT_EQ(fs::file_size(saves / card), 131072u) << card;
  }
}
