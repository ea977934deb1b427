// Rewind: the tick-keyed ring, the settings as the environment and preferences give them, and
// capture and load with the demo guest program.
#include <cstdlib>
#include <map>
#include <set>

#include "core/crc32.h"
#include "state/rewind.h"
#include "state_test_support.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

u8 *block(u8 fill) {
  u8 *p = static_cast<u8 *>(std::malloc(4));
  std::memset(p, fill, 4);
  return p;
}

TEST(SnapRing, StoreReplaceEvictAndDrop) {
  SnapRing *r = rbe_snap_ring_create(3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rbe_snap_ring_depth(r), 3u);
  // The same tick twice keeps one slot holding the second block.
  ASSERT_EQ(rbe_snap_ring_store(r, 7, block(1), 4), 1);
  ASSERT_EQ(rbe_snap_ring_store(r, 7, block(2), 4), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  std::size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(r, 7, &size)[0], 2);
  EXPECT_EQ(size, 4u);
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  // Full with 5, 9, 12: tick 15 evicts 5.
  for (u32 t : {5u, 9u, 12u}) ASSERT_EQ(rbe_snap_ring_store(r, t, block(static_cast<u8>(t)), 4), 1);
  ASSERT_EQ(rbe_snap_ring_store(r, 15, block(15), 4), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 9u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 15u);
  // drop_after(9) frees 12 and 15 and keeps 9.
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 9), 2u);
  EXPECT_TRUE(rbe_snap_ring_has(r, 9));
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 9), 1);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 9), 0);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
  // A missing block is not taken; the caller keeps it.
  EXPECT_EQ(rbe_snap_ring_store(r, 1, nullptr, 4), 0);
  rbe_snap_ring_destroy(r);
  // Null rings are empty; capacities are clamped.
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_peek(nullptr, 1, &size), nullptr);
  SnapRing *d = rbe_snap_ring_create(0);
  EXPECT_EQ(rbe_snap_ring_depth(d), 40u);
  rbe_snap_ring_destroy(d);
  SnapRing *m = rbe_snap_ring_create(9999);
  EXPECT_EQ(rbe_snap_ring_depth(m), 512u);
  rbe_snap_ring_destroy(m);
}

// A snapshot written into the ring goes into the block of the one it replaces; a write that is
// abandoned puts that snapshot back as it was.
TEST(SnapRing, WritesGoIntoTheReplacedBlockAndAnAbandonedWriteChangesNothing) {
  SnapRing *r = rbe_snap_ring_create(3);
  ASSERT_NE(r, nullptr);
  SnapRingWrite w;
  // A free slot lends nothing; the caller's block is kept under the tick.
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 5, &w), 1);
  EXPECT_EQ(w.data, nullptr);
  w.data = block(5);
  w.capacity = 4;
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 4), 1);
  for (u32 t : {9u, 12u}) ASSERT_EQ(rbe_snap_ring_store(r, t, block(static_cast<u8>(t)), 4), 1);
  const u8 *oldest = rbe_snap_ring_peek(r, 5, nullptr);
  // Full: tick 15 is written into tick 5's block.
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 15, &w), 1);
  EXPECT_EQ(w.data, oldest);
  EXPECT_EQ(w.capacity, 4u);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));  // no half-written snapshot can be taken meanwhile
  // Abandoned: tick 5 is back, its block and bytes with it, and the count as it was.
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 0), 0);
  std::size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(r, 5, &size), oldest);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(oldest[0], 5);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  // Written: tick 15 holds the evicted block, tick 5 is gone.
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 15, &w), 1);
  ASSERT_EQ(w.data, oldest);
  w.data[0] = 15;
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 3), 1);
  EXPECT_EQ(rbe_snap_ring_peek(r, 15, &size), oldest);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(oldest[0], 15);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 9u);
  // The same tick again is written into its own block.
  const u8 *nine = rbe_snap_ring_peek(r, 9, nullptr);
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 9, &w), 1);
  EXPECT_EQ(w.data, nine);
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 4), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  // An abandoned write into a free slot frees the caller's block and leaves the slot free.
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 12), 1);
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 20, &w), 1);
  EXPECT_EQ(w.data, nullptr);
  w.data = block(20);
  EXPECT_EQ(rbe_snap_ring_end_write(r, &w, 0), 0);
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  EXPECT_FALSE(rbe_snap_ring_has(r, 20));
  EXPECT_EQ(rbe_snap_ring_begin_write(nullptr, 1, &w), 0);
  rbe_snap_ring_destroy(r);
}

class RewindSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char *v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_DEPTH", "PSX_REWIND_FMV_INTERVAL"}) unsetenv(v);
    psx_rewind_reset_for_tests();
  }
};

TEST_F(RewindSettingsTest, EnvironmentIsClampedAndSnapped) {
  struct Case {
    const char *var;
    const char *value;
    u32 want;
  };
  const Case cases[] = {
      {"PSX_REWIND_INTERVAL", "10", 8},  {"PSX_REWIND_INTERVAL", "60", 30}, {"PSX_REWIND_INTERVAL", "0", 1},
      {"PSX_REWIND_INTERVAL", "-3", 30}, {"PSX_REWIND_INTERVAL", "2", 1},   {"PSX_REWIND_DEPTH", "75", 50},
      {"PSX_REWIND_DEPTH", "76", 100},   {"PSX_REWIND_DEPTH", "3", 50},     {"PSX_REWIND_DEPTH", "-5", 200},
      {"PSX_REWIND_FMV_INTERVAL", "0", 1}, {"PSX_REWIND_FMV_INTERVAL", "40", 16}, {"PSX_REWIND_FMV_INTERVAL", "7", 7},
  };
  for (const Case &c : cases) {
    psx_rewind_reset_for_tests();
    setenv(c.var, c.value, 1);
    const RewindSettings s = psx_rewind_settings();
    const u32 got = std::strcmp(c.var, "PSX_REWIND_DEPTH") == 0      ? s.depth
                    : std::strcmp(c.var, "PSX_REWIND_INTERVAL") == 0 ? s.interval
                                                                     : s.fmv_interval;
    EXPECT_EQ(got, c.want) << c.var << "=" << c.value;
    unsetenv(c.var);
  }
}

TEST_F(RewindSettingsTest, PreferencesAndTheOnSwitch) {
  psx_rewind_set_interval(13);
  psx_rewind_set_depth(125);
  psx_rewind_set_enabled(1);
  RewindSettings s = psx_rewind_settings();
  EXPECT_EQ(s.interval, 12u);
  EXPECT_EQ(s.depth, 100u);  // a tie between 100 and 150 goes to 100
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.fmv_interval, 4u);
  psx_rewind_reset_for_tests();
  setenv("PSX_REWIND", "0", 1);
  psx_rewind_set_enabled(1);
  EXPECT_EQ(psx_rewind_settings().enabled, 0);
  psx_rewind_reset_for_tests();
  EXPECT_EQ(psx_rewind_settings().enabled, 0);  // off by default
  EXPECT_EQ(psx_rewind_settings().interval, 15u);
  EXPECT_EQ(psx_rewind_settings().depth, 50u);
}

class RewindDemo : public DemoMachine {
 protected:
  void TearDown() override {
    psx_rewind_reset_for_tests();
    unsetenv("PSX_REWIND_INTERVAL");
    DemoMachine::TearDown();
  }
};

struct RewindRun {
  u32 load_at = 0;
  u32 target = 0;
  int loads = 0;
  std::map<u32, u32> first, second;  // rewind tick -> VRAM hash at that vblank
};
RewindRun g_rr;

void rewind_loaded() { ++g_rr.loads; }

void rewind_frame(int) {
  psx_rewind_note_frame();
  const u32 tick = psx_rewind_frame_tick();
  const u32 vram = crc32_compute(gpu_get_vram(), GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2);
  if (g_rr.loads == 0) {
    g_rr.first[tick] = vram;
    if (tick == g_rr.load_at) {
      // The newest snapshot taken at or before tick 40 (a capture waits for a safe point, so it
      // may land a tick or two after it fell due).
      const SnapRing *ring = psx_rewind_ring();
      for (u32 t = 40; t > 0 && !g_rr.target; --t)
        if (rbe_snap_ring_has(ring, t)) g_rr.target = t;
      psx_rewind_request_load(g_rr.target);
    }
  } else {
    g_rr.second[tick] = vram;
    if (tick == g_rr.target + 20) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
}

// Snapshots are taken at the interval, and going back to one continues exactly as the game did
// from there; the snapshots after it are dropped and the tick count continues from it.
TEST_F(RewindDemo, CapturesEveryIntervalAndLoadsBack) {
  setenv("PSX_REWIND_INTERVAL", "4", 1);
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  testing::internal::CaptureStderr();
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  static const SavestateFrontendHooks hooks = {nullptr, rewind_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  g_rr = RewindRun{};
  g_rr.load_at = 80;
  run(400, rewind_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vantrel: rewind on (interval=4 fmv=4 depth=50 ~3.3s)"), std::string::npos) << log;
  ASSERT_EQ(g_rr.loads, 1) << log;
  const SnapRing *ring = psx_rewind_ring();
  ASSERT_GE(g_rr.target, 20u);
  // Captures at least 4 ticks apart; after going back to the target the newer ones were dropped
  // and capturing went on from the target.
  std::vector<u32> ticks;
  for (u32 t = 0; t <= 400; ++t)
    if (rbe_snap_ring_has(ring, t)) ticks.push_back(t);
  ASSERT_GE(ticks.size(), 3u);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 4u);
  EXPECT_LE(ticks.back(), g_rr.target + 20);
  EXPECT_GT(ticks.back(), g_rr.target);
  EXPECT_EQ(psx_rewind_thumb_count(), rbe_snap_ring_count(ring));
  u32 tick = 0;
  ASSERT_EQ(psx_rewind_thumb(psx_rewind_thumb_count() - 1, &tick, nullptr), 1);
  EXPECT_EQ(tick, ticks.back());
  ASSERT_EQ(g_rr.second.size(), 20u);
  for (const auto &[t, hash] : g_rr.second) EXPECT_EQ(hash, g_rr.first[t]) << "tick " << t;
  EXPECT_NE(g_rr.first[g_rr.target + 1], g_rr.first[g_rr.target + 20]);
}

struct FullRing {
  std::set<const u8 *> blocks;  // the ring's blocks when it first was full
  u32 newest = 0;
};
FullRing g_full;

std::set<const u8 *> ring_blocks(const SnapRing *ring) {
  std::set<const u8 *> out;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used) out.insert(ring->slots[i].data);
  return out;
}

// Once the ring is full, each capture writes into the block of the snapshot it evicts: however
// long the game runs, the ring holds the blocks it held when it filled, and no capture has to
// take fresh memory from the system.
TEST_F(RewindDemo, AFullRingCapturesIntoTheBlocksItHolds) {
  setenv("PSX_REWIND_INTERVAL", "1", 1);
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  testing::internal::CaptureStderr();
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  g_full = FullRing{};
  run(130, [](int) {
    psx_rewind_note_frame();
    const SnapRing *ring = psx_rewind_ring();
    if (g_full.blocks.empty() && rbe_snap_ring_count(ring) == rbe_snap_ring_depth(ring)) {
      g_full.blocks = ring_blocks(ring);
      g_full.newest = rbe_snap_ring_newest_tick(ring);
    }
  });
  const std::string log = testing::internal::GetCapturedStderr();
  const SnapRing *ring = psx_rewind_ring();
  ASSERT_EQ(g_full.blocks.size(), 50u) << log;
  ASSERT_GE(rbe_snap_ring_newest_tick(ring), g_full.newest + 40) << "the ring went most of the way round";
  EXPECT_EQ(ring_blocks(ring), g_full.blocks);
  const std::size_t length = boot_state_raw_bytes();
  for (u32 i = 0; i < ring->capacity; ++i) EXPECT_EQ(ring->slots[i].size, length) << "slot " << i;
  EXPECT_EQ(psx_rewind_thumb_count(), 50u);
}

// A rewind point that cannot be loaded is reported, kept, and the game goes on unchanged.
TEST_F(RewindDemo, FailedLoadIsReportedAndChangesNothing) {
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  testing::internal::CaptureStderr();
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  run(40, [](int) { psx_rewind_note_frame(); });
  const SnapRing *ring = psx_rewind_ring();
  ASSERT_GE(rbe_snap_ring_count(ring), 1u);
  const u32 tick = rbe_snap_ring_oldest_tick(ring);
  std::size_t size = 0;
  u8 *data = const_cast<u8 *>(rbe_snap_ring_peek(ring, tick, &size));
  state_test::put32(data + 8, state_test::get32(data + 8) ^ 1);  // another BIOS
  const auto ram = state_test::ram_copy();
  const u32 count = rbe_snap_ring_count(ring);
  ASSERT_EQ(psx_rewind_request_load(tick), 1);
  psx_rewind_poll(&ctx, ctx.pc);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("vantrel: rewind load of tick " + std::to_string(tick) + " failed: bios="), std::string::npos) << log;
  EXPECT_TRUE(state_test::ram_copy() == ram);
  EXPECT_EQ(rbe_snap_ring_count(ring), count);
  EXPECT_EQ(psx_rewind_request_load(99999), 0);
}

}  // namespace
