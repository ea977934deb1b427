// The bound of the fuzz runs tells of a run that goes on too long with the seed that makes it
// again, whether its rounds keep coming or one of them never ends.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "fuzz_mutate.h"

namespace {

// PSX_FUZZ_SEED set for the scope (or unset, for nullptr), the caller's value back at its end: the
// sanitizer's longer fuzz runs set it for the whole test program.
class FuzzSeedFor {
 public:
  explicit FuzzSeedFor(const char *value) {
    if (const char *old = getenv("PSX_FUZZ_SEED")) old_ = old, had_ = true;
    if (value) setenv("PSX_FUZZ_SEED", value, 1);
    else unsetenv("PSX_FUZZ_SEED");
  }
  ~FuzzSeedFor() {
    if (had_) setenv("PSX_FUZZ_SEED", old_.c_str(), 1);
    else unsetenv("PSX_FUZZ_SEED");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A run past its time stops at its next round, the failure naming the round and the seed that
// makes it again.
TEST(FuzzBudget, ARunPastItsTimeStopsAtItsNextRoundNamingItsSeed) {
  struct Case {
    const char *seed;
    const char *named;
  };
  for (const Case &c : {Case{nullptr, "the fixed seed"}, Case{"", "the fixed seed"}, Case{"5", "PSX_FUZZ_SEED=5"}}) {
    SCOPED_TRACE(c.seed ? c.seed : "(unset)");
    FuzzSeedFor seed(c.seed);
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      FuzzBudget budget("Slow.Run", 0);
      EXPECT_FALSE(budget.round(3));
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
    const std::string message = failures.GetTestPartResult(0).message();
    const std::string want = std::string("Slow.Run: round 3 of ") + c.named + " starts after 0 s of the run";
    EXPECT_NE(message.find(want), std::string::npos) << message << "\ndoes not hold: " << want;
  }
}

// A round that never ends is told of on standard error, with its round and seed, and the test
// program ends before the test runner would end it without a word.
TEST(FuzzBudget, ARoundThatHangsIsReportedWithItsSeedAndEndsTheProgram) {
  EXPECT_EXIT(
      {
        setenv("PSX_FUZZ_SEED", "77", 1);
        FuzzBudget budget("Hung.Run", 1);
        budget.round(0);
        budget.round(1);
        // Hangs, for long enough that only a watchdog that never speaks lets it end.
        sleep(60);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE),
      "Hung\\.Run: round 1 of PSX_FUZZ_SEED=77 is still running 6 s after the run began \\(its time is 1 s\\)");
}

}  // namespace
