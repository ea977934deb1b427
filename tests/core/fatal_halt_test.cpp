#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fatal.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/debug_state.h"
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
  if (chdir(dir.c_str()) != 0) std::_Exit(99);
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
  EXPECT_NE(report.find("\"reason\": \"BREAK @ \\\"x\\\"next\""), std::string::npos) << report.substr(0, 200);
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
        if (chdir(dir.c_str()) != 0) std::_Exit(99);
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
