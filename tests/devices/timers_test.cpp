// Root counters: clock sources, target and wrap events, interrupt modes, registers.
#include <gtest/gtest.h>

#include "core/interrupts.h"
#include "devices/timers.h"

namespace {

// Bits 3 to 7 choose how a counter behaves and are set by a mode write. Bits 10 to 12 report
// status: a mode write sets bit 10 itself and does not take 11 and 12 from the written value.
constexpr u32 MODE_RESET_AT_TARGET = 1u << 3;
constexpr u32 MODE_IRQ_TARGET = 1u << 4;
constexpr u32 MODE_IRQ_WRAP = 1u << 5;
constexpr u32 MODE_REPEAT = 1u << 6;
constexpr u32 MODE_TOGGLE = 1u << 7;
constexpr u32 IRQ_REQUEST_N = 1u << 10;
constexpr u32 REACHED_TARGET = 1u << 11;
constexpr u32 REACHED_WRAP = 1u << 12;

// Counters lie 0x10 apart, with the count at offset 0, the mode at 4 and the target at 8, so
// reg(2, 4) is the base plus 0x24.
u32 reg(int n, u32 off) { return TIMERS_REG_BASE + 0x10u * n + off; }
// Counters 0, 1 and 2 own bits 4, 5 and 6 of i_stat; the same bits form the mask given to
// timers_cycles_to_irq.
u32 line_bit(int n) { return 1u << (4 + n); }

class TimersTest : public ::testing::Test {
 protected:
  // The counters and i_stat are globals shared by all tests, so both are reset here. The clock
  // source test also calls this between its cases.
  void SetUp() override {
    timers_init();
    i_stat = 0;
  }
  // Mode written, then target; the mode write resets the count.
  void setup(int n, u32 mode, u32 target) {
    // A test that needs a starting count has to write it after setup(), since this write would
    // zero it.
    timers_write(reg(n, 4), mode);
    timers_write(reg(n, 8), target);
  }
  u32 count(int n) { return timers_read(reg(n, 0)); }
  // Goes through the debug getter because a register read of the mode clears the reached flags and
  // would change the state under test.
  u32 mode_peek(int n) {
    u32 m;
    timers_get_debug(n, nullptr, nullptr, &m, nullptr);
    return m;
  }
};

TEST_F(TimersTest, HblankCounterTicksOncePer2146Cycles) {
  setup(1, 0x100, 0);
  timers_advance(2145);
  EXPECT_EQ(count(1), 0u);
  timers_advance(1);
  EXPECT_EQ(count(1), 1u);
  u16 c[3], t[3];
  u32 m[3], tg[3], rem[3];
  timers_get_snapshot(c, m, t, tg, rem);
  // The 2146th cycle is used up by the tick, so nothing is carried towards the next line.
  EXPECT_EQ(rem[1], 0u);
}

struct ClockCase {
  const char *name;
  int counter;
  u32 mode;
  u32 cycles;
  u32 expected_count;
};

TEST_F(TimersTest, ClockSourcesDivideTheCpuClock) {
  // Cycle counts that do not divide evenly show that partial ticks are held back: 1004 / 5 gives
  // 200 with 4 left, and 1007 / 8 gives 125 with 7 left.
  const ClockCase cases[] = {
      {"counter 0 system clock", 0, 0x000, 1000, 1000},
      {"counter 0 dot clock (source 1)", 0, 0x100, 1000, 200},
      {"counter 0 dot clock (source 3)", 0, 0x300, 1004, 200},
      {"counter 0 source 2 is the system clock", 0, 0x200, 1000, 1000},
      {"counter 1 source 2 is the system clock", 1, 0x200, 1000, 1000},
      {"counter 2 divided by 8 (source 2)", 2, 0x200, 1000, 125},
      {"counter 2 divided by 8 (source 3)", 2, 0x300, 1007, 125},
      {"counter 2 source 1 is the system clock", 2, 0x100, 1000, 1000},
  };
  for (const ClockCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from initialised counters, so a count or remainder from the previous case
    // cannot leak in.
    SetUp();
    setup(c.counter, c.mode, 0);
    timers_advance(c.cycles);
    EXPECT_EQ(count(c.counter), c.expected_count);
  }
}

TEST_F(TimersTest, ModeWriteResetsCountToggleAndRemainderCountWriteResetsNothing) {
  setup(2, 0x200 | MODE_TOGGLE | MODE_IRQ_TARGET | MODE_REPEAT, 10);
  timers_advance(83);  // 10 ticks: fires, toggle 1; remainder 3
  u16 c[3], t[3];
  u32 m[3], tg[3], rem[3];
  timers_get_snapshot(c, m, t, tg, rem);
  ASSERT_EQ(tg[2], 1u);
  ASSERT_EQ(rem[2], 3u);
  // The count register keeps 16 bits, so 0x12345 is stored as 0x2345. The toggle phase and the 3
  // cycles towards the next tick survive this write.
  timers_write(reg(2, 0), 0x12345);
  timers_get_snapshot(c, m, t, tg, rem);
  EXPECT_EQ(c[2], 0x2345);
  EXPECT_EQ(tg[2], 1u);
  EXPECT_EQ(rem[2], 3u);
  // Writes 0xFBFF, with the request bit low and the high bits set. It reads back as 0x7FF: the low
  // ten bits are taken, the request bit goes high by itself and bits 11 to 15 are ignored.
  timers_write(reg(2, 4), 0xFFFF & ~IRQ_REQUEST_N);
  timers_get_snapshot(c, m, t, tg, rem);
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(tg[2], 0u);
  EXPECT_EQ(rem[2], 0u);
  EXPECT_EQ(m[2], 0x3FFu | IRQ_REQUEST_N);
}

TEST_F(TimersTest, ReadingTheModeClearsTheReachedFlags) {
  setup(0, 0, 5);
  timers_advance(0x10000);  // passes the target and wraps
  u32 first = timers_read(reg(0, 4));
  EXPECT_EQ(first & (REACHED_TARGET | REACHED_WRAP), REACHED_TARGET | REACHED_WRAP);
  u32 second = timers_read(reg(0, 4));
  EXPECT_EQ(second & (REACHED_TARGET | REACHED_WRAP), 0u);
}

TEST_F(TimersTest, OnceModeFiresOnceThenReportsNoInterrupt) {
  setup(0, MODE_IRQ_TARGET, 100);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 100u);
  timers_advance(100);
  EXPECT_EQ(i_stat & line_bit(0), line_bit(0));
  // Without the repeat bit, the first firing clears the interrupt enables in the stored mode. That
  // is why the distance query below finds nothing more to wait for.
  EXPECT_EQ(mode_peek(0) & (MODE_IRQ_TARGET | MODE_IRQ_WRAP), 0u);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
  i_stat = 0;
  // Two whole laps of 0x10000 pass the target twice more, yet the spent counter stays silent.
  timers_advance(0x20000);
  EXPECT_EQ(i_stat, 0u);
}

TEST_F(TimersTest, ToggleModeRaisesOnEveryOtherFiring) {
  // With reset at target 10, every advance of 10 cycles is exactly one firing, so the loop index
  // counts firings.
  setup(1, MODE_IRQ_TARGET | MODE_REPEAT | MODE_TOGGLE | MODE_RESET_AT_TARGET, 10);
  const bool raised_expected[] = {true, false, true, false, true};
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    i_stat = 0;
    timers_advance(10);
    EXPECT_EQ((i_stat & line_bit(1)) != 0, raised_expected[i]);
    // The request bit is active low and alternates with the phase.
    EXPECT_EQ((mode_peek(1) & IRQ_REQUEST_N) == 0, raised_expected[i]);
  }
}

TEST_F(TimersTest, PulseModeRaisesEveryFiringAndLeavesRequestHigh) {
  // The same set-up without the toggle bit: each firing raises the line, and the request bit is
  // high again by the time it can be read.
  setup(0, MODE_IRQ_TARGET | MODE_REPEAT | MODE_RESET_AT_TARGET, 10);
  for (int i = 0; i < 3; i++) {
    i_stat = 0;
    timers_advance(10);
    EXPECT_EQ(i_stat & line_bit(0), line_bit(0));
    EXPECT_EQ(mode_peek(0) & IRQ_REQUEST_N, IRQ_REQUEST_N);
  }
}

TEST_F(TimersTest, ResetAtTargetLeavesZeroWithNoTickAtTheTarget) {
  // The count goes from 9 straight to 0, making the period 10 ticks and not 11. The next 25 cycles
  // are two periods plus 5.
  setup(0, MODE_RESET_AT_TARGET, 10);
  timers_advance(10);
  EXPECT_EQ(count(0), 0u);
  timers_advance(25);
  EXPECT_EQ(count(0), 5u);
}

TEST_F(TimersTest, CountAtTargetPutsTheNextTargetAFullLapAway) {
  setup(0, MODE_IRQ_TARGET | MODE_REPEAT, 7);
  // Writing a count equal to the target does not fire. The target is met again after the count has
  // gone all the way round, 0x10000 ticks later.
  timers_write(reg(0, 0), 7);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0x10000u);
}

TEST_F(TimersTest, TargetZeroReachedByWrappingFiresTargetThenWrap) {
  setup(0, MODE_IRQ_TARGET | MODE_IRQ_WRAP | MODE_REPEAT, 0);
  timers_write(reg(0, 0), 0xFFF0);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0x10u);
  // Firings are compared as a difference, so the result does not depend on what this running total
  // held before the test.
  const u64 before = g_timer_irq_fired[0];
  timers_advance(0x10);
  EXPECT_EQ(g_timer_irq_fired[0] - before, 2u) << "target and wrap both fire on the same tick";
  EXPECT_EQ(count(0), 0u);
  EXPECT_EQ(timers_read(reg(0, 4)) & (REACHED_TARGET | REACHED_WRAP), REACHED_TARGET | REACHED_WRAP);
}

TEST_F(TimersTest, WrapInterruptAndWrapDistance) {
  setup(2, MODE_IRQ_WRAP | MODE_REPEAT | 0x200, 0);
  timers_write(reg(2, 0), 0xFFFE);
  // Two ticks remain from 0xFFFE to the wrap, at 8 cycles each.
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 16u);
  timers_advance(3);  // remainder 3 counts towards the first tick
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 13u);
  timers_advance(13);
  EXPECT_EQ(i_stat & line_bit(2), line_bit(2));
  EXPECT_EQ(count(2), 0u);
}

TEST_F(TimersTest, DistanceHonoursTheMaskAndIgnoresSilentCounters) {
  // Counter 0 would reach its target first, after 5 cycles, but it must not shorten the distance
  // because it cannot interrupt.
  setup(0, 0, 5);                                    // no interrupt bits
  setup(1, MODE_IRQ_TARGET | MODE_REPEAT, 300);
  setup(2, MODE_IRQ_TARGET | MODE_REPEAT, 200);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 200u);
  // Masking out counter 2, the nearest at 200, leaves counter 1 at 300. With no eligible counter
  // the answer is 0xFFFFFFFF.
  EXPECT_EQ(timers_cycles_to_irq(line_bit(0) | line_bit(1)), 300u);
  EXPECT_EQ(timers_cycles_to_irq(line_bit(0)), 0xFFFFFFFFu);
  EXPECT_EQ(timers_cycles_to_irq(0), 0xFFFFFFFFu);
}

TEST_F(TimersTest, HblankDistanceScalesByScanLine) {
  setup(1, 0x100 | MODE_IRQ_TARGET | MODE_REPEAT, 2);
  timers_advance(100);
  // Two lines are 4292 cycles, and the 100 already counted towards the first leave 4192.
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 2u * 2146u - 100u);
}

TEST_F(TimersTest, LargeAdvanceFiresEveryLapOfARepeatingCounter) {
  setup(0, MODE_IRQ_TARGET | MODE_REPEAT | MODE_RESET_AT_TARGET, 100);
  u64 before;
  timers_get_debug(0, nullptr, nullptr, nullptr, &before);
  // One call spans ten periods of 100 cycles, and each must be counted although the interrupt line
  // can show just one raised bit.
  timers_advance(1000);
  u64 after;
  timers_get_debug(0, nullptr, nullptr, nullptr, &after);
  EXPECT_EQ(after - before, 10u);
}

TEST_F(TimersTest, RegistersOutsideTheMapReadZero) {
  setup(0, 0, 0x1234);
  EXPECT_EQ(timers_read(reg(0, 8)), 0x1234u);
  EXPECT_EQ(timers_read(reg(0, 0xC)), 0u);
  EXPECT_EQ(timers_read(0x1F801130), 0u);
  EXPECT_EQ(timers_read(0x1F8010FC), 0u);
  // Neither address holds a register, so the writes must leave the neighbouring target as it was.
  timers_write(0x1F801130, 0xFFFF);
  timers_write(reg(0, 0xC), 0xFFFF);
  EXPECT_EQ(timers_read(reg(0, 8)), 0x1234u);
  u16 c = 1;
  // There is no counter 3, so the getter leaves the output alone and c keeps its 1.
  timers_get_debug(3, &c, nullptr, nullptr, nullptr);
  EXPECT_EQ(c, 1);
}

TEST_F(TimersTest, InitialModeReadsWithRequestBitLow) {
  // Initialisation leaves the whole mode at zero, unlike a mode write, which sets the request bit.
  EXPECT_EQ(timers_read(reg(0, 4)), 0u);
}

TEST_F(TimersTest, SingleTickSteppingSkipsSlowClocks) {
  setup(0, 0x100, 0);  // dot clock: not stepped here
  setup(1, 0x100, 0);  // hblank: one frame of lines per call
  setup(2, 0x200, 0);
  // 20 / 8 gives 2 ticks. The 4 cycles left over are not carried, so the following call with 7
  // adds none.
  timers_tick(20);
  EXPECT_EQ(count(0), 0u);
  EXPECT_EQ(count(1), 263u);
  EXPECT_EQ(count(2), 2u);
  timers_tick(7);
  EXPECT_EQ(count(2), 2u);
  // A call with zero cycles adds no lines: 526 is 2 * 263, from the two calls before it.
  timers_tick(0);
  EXPECT_EQ(count(1), 526u);
}

}  // namespace

// A crafted section was taken as it stood: a remainder of billions of cycles towards one divided
// tick, a toggle phase of 7 or mode bits that do not exist. Such values are refused unchanged.
TEST_F(TimersTest, SnapshotRefusesStatesTheCountersCannotReach) {
  timers_write(0x1F801124u, 0x200);  // counter 2 on the system clock / 8
  // 13 cycles are one tick of 8 plus a remainder of 5, a non-zero value that a wrongly accepted
  // snapshot would overwrite.
  timers_advance(13);
  u16 counts[3], targets[3];
  u32 modes[3], toggles[3], rems[3];
  timers_get_snapshot(counts, modes, targets, toggles, rems);
  ASSERT_EQ(rems[2], 5u);
  struct Case {
    const char *name;
    int field;  // 0 mode, 1 toggle, 2 remainder
    int counter;
    u32 value;
  } cases[] = {
      {"remainder past the divider", 2, 2, 8},
      {"remainder of an undivided clock", 2, 0, 1},
      {"huge remainder", 2, 2, 0xFFFFFFF0u},
      {"toggle phase", 1, 1, 7},
      {"mode bits", 0, 0, 0x2000},
  };
  // Each case changes one field in a fresh copy of a good snapshot, so a refusal can be put down
  // to that field.
  for (const Case &c : cases) {
    u32 m[3] = {modes[0], modes[1], modes[2]}, t[3] = {toggles[0], toggles[1], toggles[2]},
        r[3] = {rems[0], rems[1], rems[2]};
    (c.field == 0 ? m : c.field == 1 ? t : r)[c.counter] = c.value;
    EXPECT_EQ(timers_set_snapshot(counts, m, targets, t, r), 0) << c.name;
    u16 c2[3], t2[3];
    u32 m2[3], tg2[3], r2[3];
    // Reading the state back shows that a refused snapshot is not applied in part.
    timers_get_snapshot(c2, m2, t2, tg2, r2);
    EXPECT_EQ(r2[2], 5u) << c.name;
    EXPECT_EQ(m2[0], modes[0]) << c.name;
    EXPECT_EQ(tg2[1], toggles[1]) << c.name;
  }
  // The unmodified snapshot is accepted, which confirms that the refusals above came from the
  // changed values.
  EXPECT_EQ(timers_set_snapshot(counts, modes, targets, toggles, rems), 1);
}
