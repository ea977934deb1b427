// The interpreter's cycle charges: load-latency credits after a RAM load, the load-delay switch,
#include <vector>

// instruction-cache refills and uncached ROM fetches.
#include "interp_fixture.h"
#include "mips_asm.h"

using namespace mips;

namespace {

constexpr u32 CODE = 0x800A0000u;
constexpr u32 DATA = 0x80100000u;

class InterpTiming : public InterpFixture {
 protected:
  // Cycles charged by each instruction from pc on, one entry per instruction.
  std::vector<u64> per_instruction_cycles(u32 pc, int count) {
    std::vector<u64> out;
    for (int i = 0; i < count; ++i) {
      // Follows the PC that step returns and takes the counter's difference around each step, so
      // any refill or load latency counts toward the instruction that caused it.
      const u64 before = psx_get_cycle_count();
      pc = step(pc);
      out.push_back(psx_get_cycle_count() - before);
    }
    return out;
  }
};

TEST_F(InterpTiming, IndependentInstructionsOverlapAFastPathLoad) {
  put_words(DATA, {7});
  // The load earns five credits, and each later instruction that costs nothing spends one:
  // instructions 2 to 6 are free. None of them reads r5, which would end the overlap early.
  put_words(CODE, {lw(5, 0, 4), addiu(8, 0, 1), addiu(9, 0, 2), addiu(10, 0, 3), addiu(11, 0, 4),
                   addiu(12, 0, 5), addiu(13, 0, 6), addiu(14, 0, 7)});
  ctx.gpr[4] = DATA;
  const auto c = per_instruction_cycles(CODE, 8);
  EXPECT_EQ(c[0], 1u + 7u) << "issue cycle plus the load with nothing in flight";
  EXPECT_EQ(c[1], 1u) << "the first instruction after the load pays";
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(c[i], 0u) << "instruction " << i << " overlaps the load";
  EXPECT_EQ(c[7], 1u) << "the seventh pays again";
}

TEST_F(InterpTiming, ReadingTheLoadedRegisterDropsTheRemainingCredits) {
  put_words(DATA, {7});
  // The reader is instruction 3, so two credits are spent by then and three are dropped.
  // Instruction 4, free in the test above, now pays.
  put_words(CODE, {lw(5, 0, 4), addiu(8, 0, 1), addiu(9, 0, 2), addu(10, 5, 0), addiu(11, 0, 4)});
  ctx.gpr[4] = DATA;
  const auto c = per_instruction_cycles(CODE, 5);
  EXPECT_EQ(c[1], 1u);
  EXPECT_EQ(c[2], 0u);
  EXPECT_EQ(c[3], 0u) << "the reader itself still spends a credit";
  EXPECT_EQ(c[4], 1u) << "the rest of the credits are gone";
}

TEST_F(InterpTiming, BackToBackLoadsChargeFiveForTheSecond) {
  put_words(DATA, {7, 8});
  put_words(CODE, {lw(5, 0, 4), lw(6, 4, 4)});
  ctx.gpr[4] = DATA;
  const auto c = per_instruction_cycles(CODE, 2);
  EXPECT_EQ(c[0], 8u);
  EXPECT_EQ(c[1], 1u + 5u);
  // The credits that independent instructions would spend are kept per register.
  EXPECT_EQ(ctx.reg_delay[5], 5u) << "the first load retires into its register's credits";
}

TEST_F(InterpTiming, LoadDelaySwitchOffChargesNothingForRamLoads) {
  g_psx_load_delay = 0;
  put_words(DATA, {7});
  put_words(CODE, {lw(5, 0, 4)});
  ctx.gpr[4] = DATA;
  const auto c = per_instruction_cycles(CODE, 1);
  // Not even the issue cycle is charged, although the load itself still takes effect.
  EXPECT_EQ(c[0], 0u);
  EXPECT_EQ(ctx.gpr[5], 7u);
  g_psx_load_delay = 1;
}

TEST_F(InterpTiming, CacheRefillChargesFromTheMissedWord) {
  psx_icache_reset();
  g_psx_icache_active = 1;
  // A miss fills the line from the missed word to its end. Starting at word 2 therefore makes word
  // 3 a hit, while word 0 still misses afterwards and costs the longer refill of 7.
  put_words(CODE, {nop(), nop(), nop(), nop()});
  // Third word of the line: 5 cycles of refill plus the instruction's own cycle.
  EXPECT_EQ(per_instruction_cycles(CODE + 8, 2), (std::vector<u64>{5 + 1, 1}));
  EXPECT_EQ(per_instruction_cycles(CODE, 1), (std::vector<u64>{7 + 1})) << "word 0 was left invalid";
}

TEST_F(InterpTiming, UncachedRomFetchCostsFourEveryTime) {
  psx_icache_reset();
  g_psx_icache_active = 1;
  g_interp_whole_machine = 1;
  const u64 before = psx_get_cycle_count();
  // Called directly, so no instruction cycle is added: two fetches of 4 make 8, whereas a cached
  // address would hit the second time.
  psx_icache_fetch(&ctx, 0xBFC00000u);
  psx_icache_fetch(&ctx, 0xBFC00000u);
  EXPECT_EQ(psx_get_cycle_count() - before, 8u);
}

}  // namespace
