// The bound of the fuzz runs tells of a run that goes on too long with the seed that makes it
// again, whether its rounds keep coming or one of them never ends.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "fuzz_mutate.h"

namespace {

// A run past its time stops at its next round, the failure naming the round and the seed.
TEST(FuzzBudget, ARunPastItsTimeStopsAtItsNextRoundNamingItsSeed) {
  EXPECT_NONFATAL_FAILURE(
      {
        FuzzBudget budget("Slow.Run", 0);
        EXPECT_FALSE(budget.round(3));
      },
      "Slow.Run: round 3 of the fixed seed starts after 0 s of the run");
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
