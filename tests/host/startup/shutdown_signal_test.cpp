// The orderly end after an interrupt or terminate signal: the run leaves the scheduler at its
// next safe point, the exit trace is written, and the exit hooks save the game options and the
// memory cards before the process exits with status 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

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
    fs::copy_file(psx_guest_path("tty_flood.rom"), t / "flood.bin");
    fs::create_directories(t / ".git");
    // Without an EXE the entry address is taken from [game]; the options file name from the id.
    write_file(t / "game.toml",
               "[game]\nname = \"Spin\"\nid = \"SPIN-1\"\nexe = \"NONE.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s.txt\"\n");
    write_file(t / "game_options.toml", "[[option]]\nname = \"done\"\naddr = \"0x8000F004\"\nsize = 2\n");
    startup_test::write_bytes(t / "disc.bin", disc_test::make_data_track_raw(32));
  }
  // The command line of a headless run of the game in bios with its cards and options in saves.
  std::vector<std::string> argv(const fs::path &saves, const char *bios = "spin.bin") const {
    return {(t / "game").string(), "--headless", "--game", "game.toml", "--bios", bios, "--disc", "disc.bin",
            "--memcard-dir", saves.string()};
  }
  // Runs the game headless with its cards and options in saves, stopped when the done word is in.
  RunResult run(const fs::path &saves, RunOptions o) {
    o.term_after_err = "tty: done\n";
    o.timeout_ms = 120000;  // only bounds a hang
    o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE"};
    o.env.insert(o.env.begin(), "PSX_DEBUG_DUMP_DIR=" + t.path().string());
    return startup_test::run_program(argv(saves), t.path(), o);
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

// A stop signal that the run has acted on leaves the end to take its time: the game options
// written to a disk that takes seconds longer than the stop signal's grace period are still
// written, and the program ends with status 0 instead of being cut off by the grace period.
TEST_F(ShutdownSignal, SlowSaveAtTheEndIsNotCutShort) {
  const fs::path slow = startup_test::build_preload(t.path(), "slow_rename", startup_test::kSlowRenameSource);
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

namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point start) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The first line of /proc/<pid>/syscall of the program's main thread: "1 0x2 ..." while it is
// inside write(2, ...).
std::string main_thread_syscall(pid_t pid) {
  const std::string text = startup_test::read_file("/proc/" + std::to_string(pid) + "/syscall");
  return text.substr(0, text.find('\n'));
}

struct BlockedRun {
  int status = -1;          // exit status, or 128 + signal
  bool blocked = false;     // the program was seen waiting on its full standard error
  std::string seen;         // what the main thread was doing when the wait for that gave up
  bool ended = false;       // it ended on the one stop signal, before the bound killed it
  std::string out;          // its standard output when that went to a file
};

// Runs argv with standard error (and, with out_too, standard output) a pipe that nothing reads,
// shrunk to one page so that the guest's TTY fills it at once. Once the program's main thread is
// seen waiting inside a write to that full pipe, one SIGTERM is sent; the bound only catches a
// program that never ends.
BlockedRun run_into_unread_pipe(const std::vector<std::string> &argv, const fs::path &cwd,
                                const std::vector<std::string> &env, bool out_too) {
  BlockedRun r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  const fs::path out_path = cwd / ".stdout.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fo = out_too ? fds[1] : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0) ::_exit(126);
    ::dup2(fo, 1);
    ::dup2(fds[1], 2);
    for (const char *name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE"}) ::unsetenv(name);
    for (const std::string &kv : env) ::putenv(const_cast<char *>(kv.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return r;
  }
  int wstatus = 0;
  bool exited = false;
  const auto start = Clock::now();
  while (!exited && ms_since(start) < 60000) {
    int queued = 0;
    r.seen = main_thread_syscall(pid);
    // Full: the next line does not fit in what the pipe has left.
    const bool full = ::ioctl(fds[0], FIONREAD, &queued) == 0 && queued + 512 >= capacity;
    if (full && r.seen.rfind("1 0x2 ", 0) == 0) {
      r.blocked = true;
      break;
    }
    exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!exited) {
    ::kill(pid, SIGTERM);
    const auto termed = Clock::now();
    while (!(exited = ::waitpid(pid, &wstatus, WNOHANG) == pid) && ms_since(termed) < 60000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.ended = exited;
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
    }
  }
  ::close(fds[0]);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!out_too) r.out = startup_test::read_file(out_path);
  return r;
}

}  // namespace

// A game printing without end to a standard error that nobody reads (a paused pager, a stalled
// log collector) waits inside the write once the pipe is full, as any writer would. One stop
// signal still ends the run in order: the exit trace, the run report, the options and the cards
// are written and the status is 0; what could not go to standard error is dropped. The same
// with standard output in that pipe too ("2>&1 | less").
TEST_F(ShutdownSignal, StopSignalEndsARunBlockedOnAnUnreadStandardError) {
  for (bool out_too : {false, true}) {
    SCOPED_TRACE(out_too ? "stdout and stderr in the pipe" : "stderr in the pipe");
    const fs::path saves = t / (out_too ? "saves_both" : "saves_err");
    for (const char *name : {"psx_cps_exit_trace.json", "psx_last_run_report.json"}) fs::remove(t / name);
    const BlockedRun r =
        run_into_unread_pipe(argv(saves, "flood.bin"), t.path(), {"PSX_DEBUG_DUMP_DIR=" + t.path().string()}, out_too);
    ASSERT_TRUE(r.blocked) << "the program was never seen waiting on its full standard error (main thread: " << r.seen
                           << ")\n" << r.out;
    EXPECT_TRUE(r.ended) << "one SIGTERM did not end the run within 60 s\n" << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(t / "psx_cps_exit_trace.json")) << "the run never left the machine loop\n" << r.out;
    EXPECT_NE(startup_test::read_file(t / "psx_last_run_report.json").find("\"reason\": \"atexit\""), std::string::npos)
        << "no run report of an orderly end\n" << r.out;
    EXPECT_EQ(startup_test::read_file(saves / "SPIN-1.options"), kSavedOptions);
    for (const char *card : {"card1.mcd", "card2.mcd"}) {
      ASSERT_TRUE(fs::exists(saves / card)) << card;
      EXPECT_EQ(fs::file_size(saves / card), 131072u) << card;
    }
    if (!out_too) {
      EXPECT_NE(r.out.find("vantrel runtime: execution completed"), std::string::npos) << r.out;
    }
  }
}
