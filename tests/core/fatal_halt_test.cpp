#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "tests/free_port.h"
#include "core/traps.h"
#include "core/debug_state.h"
#include "debug/debug_server.h"
#include "full_folder.h"
#include "sched_test_support.h"

namespace {
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each death test runs in its own folder so that the files it leaves can be inspected.
std::string fresh_dir(const char *name) {
  std::string dir = testing::TempDir() + "fatal_" + name + "_" + std::to_string(getpid());
  std::string cmd_dir = dir;
  mkdir(cmd_dir.c_str(), 0700);
  std::remove((dir + "/psx_crash.txt").c_str());
  std::remove((dir + "/psx_last_run_report.json").c_str());
  return dir;
}

[[noreturn]] void halt_in(const std::string &dir, const char *reason, bool via_trap) {
  if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
  psx_crash_trace_install_handlers();
  if (via_trap) trap_crash(reason);
  psx_fatal_halt(reason);
}
}  // namespace

TEST(FatalHaltDeathTest, TrapPathWritesBothFilesOnceAndExitsOne) {
  const std::string dir = fresh_dir("trap");
  EXPECT_EXIT(halt_in(dir, "BREAK @ \"x\"\nnext", true), testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"), "BREAK @ \"x\"\nnext\n");
  const std::string report = read_file(dir + "/psx_last_run_report.json");
  // The reason as it was, its line break escaped rather than dropped.
  EXPECT_NE(report.find("\"reason\": \"BREAK @ \\\"x\\\"\\u000Anext\""), std::string::npos) << report.substr(0, 200);
  EXPECT_EQ(report.find("atexit"), std::string::npos) << "the exit hook leaves the fatal report alone";
  EXPECT_EQ(report.back(), '\n');
  EXPECT_EQ(report[report.size() - 2], '}');
}

TEST(FatalHaltDeathTest, NullReasonBecomesFatalAndNoCrashTxt) {
  const std::string dir = fresh_dir("null");
  EXPECT_EXIT(halt_in(dir, nullptr, false), testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"), "") << "only the trap and scheduler paths write it";
  EXPECT_NE(read_file(dir + "/psx_last_run_report.json").find("\"reason\": \"(fatal)\""), std::string::npos);
}

TEST(FatalHaltDeathTest, OrdinaryExitWritesAtexitReportWithOrigin) {
  const std::string dir = fresh_dir("atexit");
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        psx_crash_trace_install_handlers();
        psx_crash_trace_set_exit_origin("sdl_window_close");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  const std::string report = read_file(dir + "/psx_last_run_report.json");
  EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos);
  EXPECT_NE(report.find("\"exit_origin\": \"sdl_window_close\""), std::string::npos);
}

TEST(FatalHaltDeathTest, SoftExitSignalOnlyAsksTheLoopToStop) {
  EXPECT_EXIT(
      {
        psx_crash_trace_install_handlers();
        std::raise(SIGTERM);
        if (!psx_soft_exit_signal_pending() || psx_soft_exit_signal_number() != SIGTERM) std::_Exit(2);
        PsxCpuContext ctx;
        exec_test::reset_machine(&ctx);
        psx_scheduler_run(&ctx);
        std::_Exit(exec_test::g_dispatch_count == 0 && g_sched_escape.kind == PSX_SCHED_ESCAPE_STOP ? 7 : 3);
      },
      testing::ExitedWithCode(7), "");
}

// A debug command that holds the emulation thread never lets it reach a safe point: the stop
// signal still ends the process, of the signal itself, once the grace period has passed.
[[noreturn]] static void stop_signal_then_hold_the_thread() {
  psx_crash_trace_install_handlers();
  std::raise(SIGTERM);
  const struct timespec ms = {0, 1000000};
  for (;;) nanosleep(&ms, nullptr);
}

TEST(FatalHaltDeathTest, StopSignalEndsARunThatNeverReachesASafePoint) {
  EXPECT_EXIT(stop_signal_then_hold_the_thread(), testing::KilledBySignal(SIGTERM),
              "stop signal was not acted on within 5 s");
}

// The stop signal lands on another thread while the machine's thread waits inside a write to a
// standard error that nobody reads (a pipe whose reader never reads). The thread writes as stdio
// does, on after a partial write until all is out or the stream fails: the write that takes the
// rest must fail instead of waiting, so that the thread can go on to its safe point. A second
// thread ends the child after 20 s should it not.
[[noreturn]] static void stop_on_another_thread_while_stderr_is_full() {
  int fds[2];
  if (pipe(fds) != 0) std::_Exit(90);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  dup2(fds[1], STDERR_FILENO);
  psx_crash_trace_install_handlers();
  std::thread([] {
    const struct timespec wait = {0, 200000000};
    nanosleep(&wait, nullptr);
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGTERM);
  }).detach();
  std::thread([] {
    // The stop wakes every thread: the bound sleeps on for what is left.
    struct timespec bound = {20, 0};
    while (nanosleep(&bound, &bound) != 0) {
    }
    std::_Exit(5);
  }).detach();
  // Far more than the pipe holds: without the stop this waits for good.
  static char text[1 << 16];
  std::memset(text, 'x', sizeof text);
  std::size_t left = sizeof text;
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, text + (sizeof text - left), left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= std::size_t(n);
  }
  std::_Exit(left > 0 && psx_soft_exit_signal_pending() ? 0 : 4);
}

TEST(FatalHaltDeathTest, StopSignalOnAnotherThreadFreesAWriteToAFullStandardError) {
  // 5: the write still waited 20 s after the stop signal; 4: it went through or no stop was seen.
  EXPECT_EXIT(stop_on_another_thread_while_stderr_is_full(), testing::ExitedWithCode(0), "")
      << "the write to a standard error nobody reads was not freed by a stop signal taken on another thread";
}

TEST(FatalReport, NoCpuGivesNullAndTheEmptyJalTarget) {
  static char buf[1 << 20];
  debug_cpu_ptr = nullptr;
  const int n = psx_crash_report_build(buf, sizeof buf, "why");
  ASSERT_GT(n, 0);
  const std::string r(buf, static_cast<size_t>(n));
  EXPECT_NE(r.find("\"cpu\": null,"), std::string::npos);
  EXPECT_NE(r.find(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"), std::string::npos);
  EXPECT_NE(r.find("\"scratchpad\":{\"addr\":\"0x1F800000\",\"len\":1024,"), std::string::npos);
}

TEST(FatalReport, JalBeforeTheReturnAddressDumpsItsTarget) {
  static char buf[1 << 20];
  PsxCpuContext ctx;
  exec_test::reset_machine(&ctx);
  // jal 0x80020000 at 0x80010000; the return address is 0x80010008.
  exec_test::wr32(0x80010000u, (3u << 26) | ((0x80020000u >> 2) & 0x03FFFFFFu));
  exec_test::wr32(0x80020000u, 0x11223344u);
  ctx.gpr[31] = 0x80010008u;
  debug_cpu_ptr = &ctx;
  const int n = psx_crash_report_build(buf, sizeof buf, "why");
  debug_cpu_ptr = nullptr;
  const std::string r(buf, static_cast<size_t>(n));
  EXPECT_NE(r.find("\"jal_target\":{\"addr\":\"0x80020000\",\"len\":64,\"hex\":\"44332211"), std::string::npos);
  EXPECT_NE(r.find("\"ra\":{\"addr\":\"0x8000FFE8\",\"len\":64"), std::string::npos);
  exec_test::deactivate_backend();
}

TEST(FatalReport, PeekStopsAtTheEndOfTheScratchpadAndRam) {
  unsigned char dst[64];
  EXPECT_EQ(crash_peek_guest(0x1F800000u + 1024 - 16, dst, 64), 16);
  EXPECT_EQ(crash_peek_guest(0x9F800000u + 1024 - 16, dst, 64), 16) << "taken modulo 0x20000000";
  EXPECT_EQ(crash_peek_guest(0x801FFFF0u, dst, 64), 16);
  EXPECT_EQ(crash_peek_guest(0x1F801070u, dst, 4), 0) << "I/O ports read as nothing";
}

TEST(FatalReport, LongReasonIsCutAndEscaped) {
  static char buf[1 << 20];
  std::string reason(500, 'a');
  reason[10] = '\\';
  const int n = psx_crash_report_build(buf, sizeof buf, reason.c_str());
  const std::string r(buf, static_cast<size_t>(n));
  const size_t start = r.find("\"reason\": \"") + 11;
  const size_t end = r.find("\",\n", start);
  EXPECT_EQ(end - start, 382u);
  EXPECT_EQ(r.substr(start + 10, 2), "\\\\");
}

// While a fatal halt keeps the debug server alive, SIGTERM was never looked at: the process had
// to be killed. The first soft-exit signal now ends the halt with status 1, exit hooks included.
[[noreturn]] static void halt_with_server_then_sigterm(const std::string &dir) {
  if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
  psx_crash_trace_install_handlers();
  debug_server_init(test_free_loopback_port());  // the halt then serves instead of exiting
  int listening = 0, port = 0, error = 0;
  debug_server_get_status(&listening, &port, &error);
  if (!listening) std::_Exit(98);
  std::atexit([] { std::fputs("exit hooks ran\n", stderr); });
  std::raise(SIGTERM);
  psx_fatal_halt("halted");
}

TEST(FatalHaltDeathTest, SoftExitSignalEndsTheHaltLoop) {
  const std::string dir = fresh_dir("halt_signal");
  EXPECT_EXIT(halt_with_server_then_sigterm(dir), testing::ExitedWithCode(1),
              "signal 15 during the fatal halt; exiting.\nexit hooks ran");
}

// An abort in an exit hook used to replace the fatal report with a two-line one.
TEST(FatalHaltDeathTest, LaterSignalWritesBesideTheReportOfThisRun) {
  const std::string dir = fresh_dir("beside");
  std::remove((dir + "/psx_last_run_report.signal.json").c_str());
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        psx_crash_trace_install_handlers();
        psx_crash_trace_dump("the real failure");
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "FATAL: signal_6");
  EXPECT_NE(read_file(dir + "/psx_last_run_report.json").find("\"reason\": \"the real failure\""), std::string::npos);
  EXPECT_NE(read_file(dir + "/psx_last_run_report.signal.json").find("\"reason\": \"signal_6\""), std::string::npos);
}

// A fatal signal on a full disk used to empty the report that was there: the new one is written
// whole or not at all, and what it could not write leaves nothing behind.
TEST(FatalHaltDeathTest, SignalReportThatCannotBeWrittenKeepsTheOldReport) {
  const std::string dir = fresh_dir("full");
  const std::string old_report = "{\n  \"reason\": \"the run before\"\n}\n";
  std::ofstream(dir + "/psx_last_run_report.json", std::ios::binary) << old_report;
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        psx_crash_trace_install_handlers();
        // No byte more may be written: a full disk, as the handler meets it.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none {};
        getrlimit(RLIMIT_FSIZE, &none);
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
        std::abort();
      },
      // The captured standard error is a file as well: it holds nothing either.
      testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(read_file(dir + "/psx_last_run_report.json"), old_report);
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != "psx_last_run_report.json") left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// A fatal halt on a full disk used to empty the psx_crash.txt that was there: the new line is
// written whole or not at all, and standard error says which file could not be written and why.
TEST(FatalHaltDeathTest, CrashLineThatCannotBeWrittenKeepsTheOldFileAndSaysSo) {
  test_files::FullFolder folder(fresh_dir("crash_full") + "/dumps");
  if (!folder.ready(test_files::FullFolder::kFull)) GTEST_SKIP() << folder.why();
  const std::string dir = folder.path().string();
  const std::string old_line = "the run before\n";
  std::ofstream(dir + "/psx_crash.txt", std::ios::binary) << old_line;
  ASSERT_TRUE(folder.fill());
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        psx_crash_txt_write("a new reason that needs a new page of room");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "vantrel: psx_crash.txt could not be written to .*No space left on device");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"), old_line);
}

// A stack overflow left no report: the handler had no stack to run on.
static volatile int s_recursion_limit = 0x7FFFFFFF;  // never reached: the stack ends first
static int recurse_for_ever(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  if (depth >= s_recursion_limit) return pad[0];
  return recurse_for_ever(depth + 1) + pad[0];
}

TEST(FatalHaltDeathTest, StackOverflowStillWritesTheReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer handles stack overflows itself";
#endif
  const std::string dir = fresh_dir("overflow");
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::_Exit(99);
        psx_crash_trace_install_handlers();
        std::_Exit(recurse_for_ever(0));
      },
      testing::KilledBySignal(SIGSEGV), "FATAL: signal_11");
  EXPECT_NE(read_file(dir + "/psx_last_run_report.json").find("\"reason\": \"signal_11\""), std::string::npos);
}
