// Cycle-timed loads: retirement of the previous load, wait states by region, scratchpad.
#include <gtest/gtest.h>

#include <cstring>

#include "core/clock.h"
#include "core/memory.h"
#include "core/timed_loads.h"

namespace {

// Starts each test with the clock at boot, no load pending and load timing switched on, so the
// first load of a test has no earlier one to retire.
class TimedLoads : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
  void SetUp() override {
    psx_cycles_reset_for_boot();
    ctx = PsxCpuContext{};
    ctx.pending_load_reg = PSX_NO_REG;
    ctx.last_load_reg = PSX_NO_REG;
    g_psx_load_delay = 1;
  }
  // Returns the clock cycles that f charged; assertions inside f add nothing to the guest's clock.
  template <typename F>
  u64 cost(F f) {
    const u64 before = psx_get_cycle_count();
    f();
    return psx_get_cycle_count() - before;
  }
};

// The first load costs 1 + 5 + 2 = 8 cycles and the second 1 + 5 = 6, where 5 is the wait of a RAM
// word. The second load also moves the first from pending to retired, leaving its 5 cycles as
// register 5's credit.
TEST_F(TimedLoads, SecondRamLoadRetiresTheFirst) {
  const u32 v = 0xABCD1234u;
  std::memcpy(memory_get_ram_ptr() + 0x1000, &v, 4);
  EXPECT_EQ(cost([&] { EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x80001000u, 5, 1u << 4), v); }), 1u + 5u + 2u);
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, 0x80001000u, 6, 1u << 4); }), 1u + 5u);
  EXPECT_EQ(ctx.reg_delay[5], 5u);
  EXPECT_EQ(ctx.last_load_reg, 5u);
  EXPECT_EQ(ctx.pending_load_reg, 6u);
}

// Register 5 is being loaded again, so the first load's 5 cycles are credited to register 0
// instead.
TEST_F(TimedLoads, SameDestinationRetiresIntoRegisterZero) {
  psx_cyc_load_word_slow(&ctx, 0x80001000u, 5, 0);
  psx_cyc_load_word_slow(&ctx, 0x80001000u, 5, 0);
  EXPECT_EQ(ctx.last_load_reg, 0u);
  EXPECT_EQ(ctx.reg_delay[0], 5u);
}

TEST_F(TimedLoads, ScratchpadLoadChargesNothing) {
  ctx.reg_delay[0] = 1;  // a credit to spend instead of the issue cycle
  EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, 0x1F800010u, 7, 0); }), 0u);
  EXPECT_EQ(ctx.pending_load_cycles, 0u);
  EXPECT_EQ(ctx.pending_load_reg, 7u);
}

struct WaitCase {
  u32 addr;
  int width;
  u32 wait;
};

// Width matters as much as region: at 0x1F801800 a byte waits 8 cycles and a word 26. A GTE load
// from RAM waits 4 where a word waits 5, and 0x00201000, past the first 2 MiB, still counts as
// RAM.
TEST(LoadWaitStates, ByRegionAndWidth) {
  const WaitCase cases[] = {
      {0x80001000u, PSX_LOAD_WORD, 5},  {0x00201000u, PSX_LOAD_GTE, 4},   {0xBFC00000u, PSX_LOAD_WORD, 2},
      {0x1F000000u, PSX_LOAD_BYTE, 2},  {0x1F801C00u, PSX_LOAD_WORD, 38}, {0x1F801C00u, PSX_LOAD_HALF, 18},
      {0x1F801800u, PSX_LOAD_BYTE, 8},  {0x1F801800u, PSX_LOAD_WORD, 26}, {0x1F801814u, PSX_LOAD_WORD, 3},
      {0x1F801070u, PSX_LOAD_GTE, 2},   {0x1F801100u, PSX_LOAD_HALF, 3},  {0x1F802000u, PSX_LOAD_WORD, 2},
      {0x1F800000u, PSX_LOAD_WORD, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(psx_load_wait_states(c.addr, c.width), c.wait) << std::hex << c.addr;
}

// The cost is 4 + 2 = 6, without the issue cycle an ordinary load pays. The value goes to the GTE,
// so no CPU register is pending, though the 4 wait cycles are.
TEST_F(TimedLoads, LwcTwoSkipsTheIssueCycleAndRecordsNoRegister) {
  EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x80001000u); }), 4u + 2u);
  EXPECT_EQ(ctx.pending_load_reg, PSX_NO_REG);
  EXPECT_EQ(ctx.pending_load_cycles, 4u);
}

TEST_F(TimedLoads, SwitchOffOnlyReads) {
  g_psx_load_delay = 0;
  EXPECT_EQ(cost([&] { psx_cyc_load_byte(&ctx, 0x80001000u, 5, 0); }), 0u);
  EXPECT_EQ(ctx.pending_load_reg, PSX_NO_REG);
  EXPECT_GT(cost([&] { psx_cyc_lwc2_read(&ctx, 0x80001000u); }), 0u) << "the GTE load still charges";
  // The switch is a global, put back for tests that do not go through this fixture's SetUp.
  g_psx_load_delay = 1;
}

}  // namespace
