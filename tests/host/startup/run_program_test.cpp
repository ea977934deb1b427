// The process runner the start-up, launcher and stop tests share. Its count of the time a stop
// took runs from the signal it sent: a test whose moment takes long to come (its checks wait on a
// loaded machine's window) must not lend that wait to the program's stop.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "host/startup/startup_test_support.h"

namespace {

using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

TEST(RunProgram, TheStopIsTimedFromTheSignalNotFromBeforeTheMomentWasWaitedFor) {
  const TempDir dir;
  const struct {
    const char *name;
    int delay_ms;  // term_delay_ms after the moment
  } rows[] = {{"the signal at the moment", 0}, {"the signal a while after it", 300}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    RunOptions o;
    o.term_signal = SIGTERM;
    o.term_delay_ms = row.delay_ms;
    // The test's checks before its moment take long, as they do on a loaded machine; the program
    // (sleep) ends at once on the signal.
    static constexpr int kChecksMs = 3000;
    o.term_when = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kChecksMs));
      return true;
    };
    o.timeout_ms = 120000;  // only bounds a hang
    const RunResult r = startup_test::run_program({"/bin/sleep", "100"}, dir.path(), o);
    EXPECT_EQ(r.status, 128 + SIGTERM) << startup_test::both(r);
    ASSERT_GE(r.ms_after_term, 0);
    // sleep ends on the signal in milliseconds; the checks' own wait is far longer.
    EXPECT_LT(r.ms_after_term, kChecksMs) << "the checks' wait was counted as the program's stop";
  }
}

}  // namespace
