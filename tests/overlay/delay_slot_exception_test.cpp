// Exceptions taken in a branch delay slot, as a guest program with its own handler sees them:
// EPC names the branch, CAUSE.BD is set, and execution goes on where the handler's return from
// exception sends it, not at the branch target.
#include <gtest/gtest.h>

#include "guest/guest_machine.h"
#include "guest/programs/ds_exceptions.h"

namespace {

using guest_machine::word;

class DelaySlotException : public guest_machine::Machine {};

TEST_F(DelaySlotException, EpcNamesTheBranchAndTheHandlerChoosesWhereToGoOn) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("ds_exceptions.rom");
  ASSERT_TRUE(run(60));
  constexpr u32 kBD = 1u << 31;
  struct Case {
    const char *what;
    u32 code;  // exception code
    bool bd;
  } cases[DS_CASES] = {
      {"SYSCALL in a delay slot", 8, true},
      {"SYSCALL outside a delay slot", 8, false},
      {"BREAK in a delay slot", 9, true},
  };
  for (int n = 0; n < DS_CASES; ++n) {
    const Case &c = cases[n];
    const u32 cause = word(DS_CAUSE_ADDR(n));
    EXPECT_EQ(word(DS_EPC_ADDR(n)), word(DS_SITE_ADDR(n))) << c.what;
    EXPECT_EQ((cause >> 2) & 31, c.code) << c.what;
    EXPECT_EQ((cause & kBD) != 0, c.bd) << c.what;
    EXPECT_EQ(word(DS_WHERE_ADDR(n)), static_cast<u32>(DS_WENT_TO_LANDING)) << c.what;
  }
}

}  // namespace
