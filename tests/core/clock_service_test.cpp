/*
 * Checks how guest time is kept and how devices are brought up to it. Charged cycles gather in a
 * batch, or in a registered local accumulator, until they are folded into psx_cycle_count;
 * servicing then advances the devices in steps cut at their next event and sets the next service
 * time. A fake timer with one settable event records those steps. The last tests cover idle-loop
 * skipping, which moves the clock and a loop counter together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/clock.h"
#include "core/clock_devices.h"
#include "core/interrupts.h"
#include "core/overlay_state.h"
#include "sched_test_support.h"

using namespace exec_test;

// A root counter with one event at a fixed clock value; records the steps it is advanced by.
namespace {
u64 g_timer_event_at = 0;
std::vector<u32> g_timer_steps;
std::vector<char> g_order;

void timer_advance(u32 k) {
  g_timer_steps.push_back(k);
  g_order.push_back('t');
}
u32 timer_distance(u32) {
  // An event at or before the current clock counts as past, so the default of 0 means no event.
  if (g_timer_event_at <= psx_cycle_count) return 0xFFFFFFFFu;
  return static_cast<u32>(g_timer_event_at - psx_cycle_count);
}
void sio_adv(u32) { g_order.push_back('s'); }
void cd_adv(u32) { g_order.push_back('c'); }
void dma_adv(u32) { g_order.push_back('d'); }

const PsxClockDeviceOps k_timer_devices = {sio_adv,  cd_adv,    dma_adv,  timer_advance, no_event,
                                           no_event, no_event0, timer_distance, no_event, no_event};

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_machine(&ctx);
    g_timer_steps.clear();
    g_order.clear();
    g_timer_event_at = 0;
  }
  void TearDown() override { deactivate_backend(); }
  PsxCpuContext ctx;
};
}  // namespace

TEST_F(ClockTest, BatchFoldsExactlyAtItsLimit) {
  // Servicing at cycle 0 moves the next service out to the horizon, far beyond the 64 cycles
  // charged here.
  psx_devices_service_to_now();
  ASSERT_EQ(psx_next_service_cycle, 16384u);
  psx_cyc_charge(63);
  EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
  EXPECT_EQ(g_psx_cyc_batch, 63u);
  EXPECT_EQ(psx_cycle_count, 0u);
  psx_cyc_charge(1);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 64u);
}

TEST_F(ClockTest, ServiceStepsNeverCrossADeviceEvent) {
  psx_clock_set_device_ops(&k_timer_devices);
  g_timer_event_at = 10;
  psx_cycle_count = 100;
  psx_devices_service_to_now();
  ASSERT_GE(g_timer_steps.size(), 3u);
  // The service stops one cycle short of the event at 10, takes that cycle alone, then runs the
  // rest: 9 + 1 + 90 = 100. The timer measures its distance from psx_cycle_count, so the clock has
  // to follow the steps and be back at 100 afterwards.
  EXPECT_EQ(g_timer_steps[0], 9u);
  EXPECT_EQ(g_timer_steps[1], 1u);
  EXPECT_EQ(g_timer_steps[2], 90u);
  EXPECT_EQ(psx_cycle_count, 100u);
  EXPECT_EQ(s_devices_synced_cycle, 100u);
  const std::vector<char> first_step(g_order.begin(), g_order.begin() + 4);
  EXPECT_EQ(first_step, (std::vector<char>{'s', 'c', 'd', 't'})) << "serial port, CD-ROM, DMA, root counters";
}

TEST_F(ClockTest, NextServiceIsCappedAtTheHorizon) {
  psx_cycle_count = 500;
  psx_devices_service_to_now();
  EXPECT_EQ(psx_next_service_cycle, 500u + 16384u);
  psx_clock_set_device_ops(&k_timer_devices);
  g_timer_event_at = 700;
  // No time has passed, yet the sync recomputes the deadline: the event at 700 comes before the
  // horizon at 16884.
  psx_devices_mmio_sync();
  EXPECT_EQ(psx_next_service_cycle, 700u);
}

TEST_F(ClockTest, CurrentTimeIncludesBatchAndLocalAccumulator) {
  u32 acc = 30;
  psx_cycle_count = 1000;
  g_psx_cyc_local_acc = &acc;
  g_psx_cyc_batch = 20;
  EXPECT_EQ(psx_get_cycle_count(), 1050u);
  psx_cyc_fold_all();
  EXPECT_EQ(psx_cycle_count, 1050u);
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(g_psx_cyc_local_acc, &acc) << "the accumulator stays registered";
  // Must be unregistered before acc goes out of scope, or the clock would keep a pointer to a dead
  // stack variable.
  g_psx_cyc_local_acc = nullptr;
}

TEST_F(ClockTest, CycleReplayNeedsAnActiveShadowReplay) {
  psx_cycle_count = 1234;
  EXPECT_EQ(psx_cycle_replay_begin(99), 0);
  EXPECT_EQ(psx_cycle_count, 1234u);
  g_ls_replay_active = 1;
  // Replay runs on a borrowed clock: it starts at 99, five cycles make 104, and ending it returns
  // that value and puts 1234 back.
  EXPECT_EQ(psx_cycle_replay_begin(99), 1);
  psx_advance_cycles_slow(5);
  EXPECT_EQ(psx_cycle_replay_end(), 104u);
  EXPECT_EQ(psx_cycle_count, 1234u);
  g_ls_replay_active = 0;
}

TEST_F(ClockTest, ConservativeSteppingAdvancesCycleByCycle) {
  psx_clock_set_device_ops(&k_timer_devices);
  // The event is far away, so the single-cycle steps can only come from the conservative flag.
  g_timer_event_at = 0xFFFFFFFF;
  g_event_step_conservative = 1;
  psx_advance_cycles_slow(5);
  g_event_step_conservative = 0;
  EXPECT_EQ(g_timer_steps, (std::vector<u32>{1, 1, 1, 1, 1}));
  EXPECT_EQ(s_devices_synced_cycle, 5u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
}

// Idle-loop skipping: a loop that only counts down, checked once per iteration.
namespace {
struct IdleResult {
  u32 counter;
  u64 skips;
};

// Runs a loop of 10 cycles per iteration and stops at the first skip, so the result shows the
// effect of one skip only. The limit of 12 iterations is enough for a start of 11 to reach zero
// unskipped.
IdleResult run_countdown(PsxCpuContext *ctx, u32 start, bool touch_mmio) {
  g_idle_skip_enabled = 1;
  const u64 skips_before = g_idle_skip_count;
  ctx->gpr[8] = start;
  for (int i = 0; i < 12 && ctx->gpr[8] > 0; ++i) {
    psx_cycle_count += 10;
    ctx->gpr[8] -= 1;
    // Stands for a device access within the iteration, which makes the count differ from one check
    // to the next.
    if (touch_mmio) ++g_mmio_access_count;
    psx_idle_note_check(ctx, 0x80011000u);
    if (g_idle_skip_count != skips_before) break;
  }
  g_idle_skip_enabled = 0;
  return {ctx->gpr[8], g_idle_skip_count - skips_before};
}
}  // namespace

TEST_F(ClockTest, CountdownLoopIsSkippedButNeverPastOne) {
  psx_devices_service_to_now();
  const u64 before = psx_cycle_count;
  const IdleResult r = run_countdown(&ctx, 11, false);
  EXPECT_EQ(r.skips, 1u);
  EXPECT_EQ(r.counter, 1u) << "counter 5 at the skip: at most 4 iterations skipped";
  // Six iterations really run (11 down to 5) and four are skipped (5 down to 1), 100 cycles in
  // all. The last iteration is left for the loop to run, so it leaves through its own exit test.
  EXPECT_EQ(psx_cycle_count - before, 6u * 10 + 4u * 10);
}

TEST_F(ClockTest, LoopPollingADeviceIsNeverSkipped) {
  psx_devices_service_to_now();
  const IdleResult r = run_countdown(&ctx, 11, true);
  EXPECT_EQ(r.skips, 0u);
}
