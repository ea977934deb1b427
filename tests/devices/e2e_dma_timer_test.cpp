// End to end with guest programs on the interpreter and the real devices: an ordering table
// cleared by DMA channel 6 and sent to the GPU by channel 2 in linked-list mode, and root-counter
// interrupts counted by the guest against the guest clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/clock_devices.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/dma_ot.h"
#include "guest/programs/dma_otc.h"
#include "guest/programs/timer_irq.h"

namespace {

using guest_machine::word;

class DevicesE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
  }
};

// ---------------------------------------------------------------------------------------------
// Ordering table through DMA channels 6 and 2.

struct Rect {
  int x, y, w, h;
  u16 colour;
};

TEST_F(DevicesE2E, OrderingTableClearedByChannel6AndSentByChannel2DrawsTheExpectedPicture) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("dma_ot.rom");
  ASSERT_TRUE(run(120)) << "dma_ot did not finish in 120 frames";
  ASSERT_EQ(word(GUEST_RESULT_ADDR), static_cast<u32>(DMA_OT_OK));

  // The clear: MADR stays at the last entry; each entry links to the one below it and entry 0
  // holds the end marker.
  const u32 ot = DMA_OT_ADDR & 0x1FFFFFu;
  EXPECT_EQ(word(DMA_OT_CH6_MADR_ADDR), ot + 4u * (DMA_OT_ENTRIES - 1));
  for (u32 i = 0; i < DMA_OT_ENTRIES; ++i)
    EXPECT_EQ(word(DMA_OT_CLEARED_ADDR + 4 * i), i == 0 ? 0x00FFFFFFu : ot + 4 * (i - 1)) << "entry " << i;
  // Entries nothing was linked into still link downwards after the walk.
  EXPECT_EQ(word(DMA_OT_ADDR + 4 * 2), ot + 4 * 1);
  EXPECT_EQ(word(DMA_OT_ADDR + 4 * 4), ot + 4 * 3);

  // The walk ended at the end marker: MADR holds it, start and trigger are clear, and the one
  // completion raised one interrupt.
  EXPECT_EQ(word(DMA_OT_CH2_MADR_ADDR), 0x00FFFFFFu);
  EXPECT_EQ(word(DMA_OT_CH2_CHCR_ADDR), 0x00000401u);
  EXPECT_EQ(word(DMA_OT_IRQ_COUNT_ADDR), 1u);
  EXPECT_EQ(word(GUEST_IRQ_ENTRIES_ADDR), 1u);

  // The picture: the clear, then the packets from the highest entry down; within an entry the
  // packet linked last comes first, so the yellow square lies under the green rectangle.
  std::vector<u16> want(static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT, 0);
  auto paint = [&](const Rect &r, bool offset) {
    const int ox = offset ? DMA_OT_OFFSET_X : 0, oy = offset ? DMA_OT_OFFSET_Y : 0;
    for (int y = r.y + oy; y < r.y + oy + r.h; ++y)
      for (int x = r.x + ox; x < r.x + ox + r.w; ++x)
        if (x <= DMA_OT_AREA_RIGHT && y <= DMA_OT_AREA_BOTTOM) want[static_cast<size_t>(y) * GPU_VRAM_WIDTH + x] = r.colour;
  };
  paint({0, 0, DMA_OT_AREA_RIGHT + 1, DMA_OT_AREA_BOTTOM + 1, 0x0842}, false);
  const Rect drawn[] = {
      {10, 10, 60, 40, 0x001F},  // entry 6: red
      {300, 200, 1, 1, 0x7FE0},  // entry 6, same packet: cyan dot
      {20, 20, 10, 10, 0x7C00},  // entry 5: blue
      {50, 40, 10, 10, 0x03FF},  // entry 3, linked last: yellow
      {40, 30, 60, 40, 0x03E0},  // entry 3: green
      {90, 60, 16, 16, 0x7FFF},  // entry 1: white tile
  };
  for (const Rect &r : drawn) paint(r, true);

  std::vector<u16> got(want.size());
  gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, got.data());
  int differing = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] == want[i]) continue;
    if (differing++ < 8) {
      char line[80];
      std::snprintf(line, sizeof line, " (%zu,%zu) got %04X want %04X", i % GPU_VRAM_WIDTH, i / GPU_VRAM_WIDTH,
                    got[i], want[i]);
      first += line;
    }
  }
  EXPECT_EQ(differing, 0) << "pixels differ:" << first;
}

// Channel 6 runs only with the trigger bit beside the start bit, and its CHCR keeps only the
// trigger and bit 30, with bit 1 (backwards) always set.
TEST_F(DevicesE2E, Channel6NeedsTheTriggerAndReadsBackOnlyItsOwnBits) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("dma_otc.rom");
  ASSERT_TRUE(run(30)) << "dma_otc did not finish in 30 frames";
  EXPECT_EQ(word(GUEST_RESULT_ADDR), static_cast<u32>(DMA_OTC_OK));
  EXPECT_EQ(word(DMA_OTC_CHCR_NO_TRIGGER_ADDR), 0x00000002u) << std::hex << word(DMA_OTC_CHCR_NO_TRIGGER_ADDR);
  EXPECT_EQ(word(DMA_OTC_TABLE_NO_TRIGGER_ADDR), DMA_OTC_UNTOUCHED) << "nothing ran without the trigger";
  EXPECT_EQ(word(DMA_OTC_CHCR_AFTER_RUN_ADDR), 0x00000002u) << std::hex << word(DMA_OTC_CHCR_AFTER_RUN_ADDR);
  EXPECT_EQ(word(DMA_OTC_TABLE_AFTER_RUN_ADDR), 0x00FFFFFFu) << "the clear ran with the trigger";
  EXPECT_EQ(word(DMA_OTC_TABLE_AFTER_RUN_ADDR + 4), (DMA_OTC_TABLE + 8u) & 0xFFFFFFu);
  EXPECT_EQ(word(DMA_OTC_CHCR_ALL_ONES_ADDR), 0x50000002u) << std::hex << word(DMA_OTC_CHCR_ALL_ONES_ADDR);
  EXPECT_EQ(word(DMA_OTC_CHCR_ZERO_ADDR), 0x00000002u) << std::hex << word(DMA_OTC_CHCR_ZERO_ADDR);
}

// ---------------------------------------------------------------------------------------------
// Root-counter interrupts against the guest clock.

struct Sample {
  u64 cycle;
  u32 count;      // interrupts the guest counted
  u64 fired;      // firings the counter made
  bool armed;
};
std::vector<Sample> s_samples;
u32 s_counter = 0;

void sample_frame(int) {
  s_samples.push_back({psx_get_cycle_count(), word(TIMER_IRQ_COUNT_ADDR), g_timer_irq_fired[s_counter],
                       word(TIMER_IRQ_ARMED_ADDR) == 1});
}

struct TimerCase {
  const char *name;
  u32 counter, mode, target;
  double cycles_per_firing;
  int firings_per_irq;  // 2 in toggle mode: the line rises on every second firing
  bool once;
};

// Mode bits: 3 reset at target, 4 IRQ at target, 5 IRQ at wrap, 6 repeat, 7 toggle, 8-9 source.
const TimerCase kTimerCases[] = {
    {"Counter0SystemClockTarget", 0, 0x058, 20000, 20000.0, 1, false},
    {"Counter1HorizontalBlankTarget", 1, 0x158, 100, 100.0 * 2146, 1, false},
    {"Counter2SystemClockBy8Target", 2, 0x258, 1000, 8000.0, 1, false},
    {"Counter2ToggleRaisesEverySecondFiring", 2, 0x2D8, 1000, 8000.0, 2, false},
    {"Counter0WrapWithoutTarget", 0, 0x060, 0, 65536.0, 1, false},
    {"Counter2OnceFiresOnce", 2, 0x218, 1000, 8000.0, 1, true},
};

class TimerIrqE2E : public DevicesE2E, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerIrqE2E, GuestCountsTheInterruptsTheCycleSpanHolds) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const TimerCase &tc = GetParam();
  constexpr int kFrames = 40;
  boot("timer_irq.rom");
  guest_machine::set_word(TIMER_IRQ_COUNTER_ADDR, tc.counter);
  guest_machine::set_word(TIMER_IRQ_MODE_ADDR, tc.mode);
  guest_machine::set_word(TIMER_IRQ_TARGET_ADDR, tc.target);
  s_counter = tc.counter;
  s_samples.clear();
  const u64 fired_before = g_timer_irq_fired[tc.counter];
  run(kFrames, sample_frame);

  // The span runs from the first vblank after the program armed the counter to the last one.
  size_t first = 0;
  while (first < s_samples.size() && !s_samples[first].armed) ++first;
  ASSERT_LT(first + 30, s_samples.size()) << "the program did not arm the counter in time";
  const Sample &a = s_samples[first];
  const Sample &b = s_samples.back();
  const double span = static_cast<double>(b.cycle - a.cycle);
  EXPECT_EQ(word(TIMER_IRQ_OTHER_ADDR), 0u) << "an interrupt that was not the counter's arrived";
  EXPECT_EQ(word(GUEST_IRQ_ENTRIES_ADDR), word(TIMER_IRQ_COUNT_ADDR));

  if (tc.once) {
    EXPECT_EQ(b.count, 1u);
    EXPECT_EQ(b.fired - fired_before, 1u) << "a once-mode counter fires once";
    return;
  }
  const double firings = span / tc.cycles_per_firing;
  const double irqs = firings / tc.firings_per_irq;
  // A firing or interrupt just before a vblank may land on either side of it.
  EXPECT_NEAR(static_cast<double>(b.fired - a.fired), firings, 1.0) << "over " << span << " cycles";
  EXPECT_NEAR(static_cast<double>(b.count - a.count), irqs, 1.0) << "over " << span << " cycles";
  EXPECT_GT(b.count - a.count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Counters, TimerIrqE2E, ::testing::ValuesIn(kTimerCases),
                         [](const ::testing::TestParamInfo<TimerCase> &info) { return std::string(info.param.name); });

}  // namespace
