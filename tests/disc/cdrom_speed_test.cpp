// CD-ROM load-speed features: the instant budget, the game divisor that applies once the game
// starts, warm routes, read bursts, the load queries and the post-load boost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom_test_support.h"
#include "core/frame_counter.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_speed.h"

namespace cdrom_test {
namespace {

class CdromSpeedTest : public CdromTest {
 protected:
  void TearDown() override {
    cdrom_set_game_speed(1);
    while (cdrom_savestate_boost_vblanks_remaining() > 0) cdrom_savestate_boost_vblank();
    s_frame_count = 0;
    CdromTest::TearDown();
  }

  void setloc_lba(i32 lba) {
    const i32 a = lba + 150;
    const auto bcd = [](i32 v) { return static_cast<u8>((v / 10) * 16 + v % 10); };
    command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
    ack();
  }

  // ReadN from lba at double speed; returns the cycles from ReadN to the first two sectors.
  std::vector<u64> sector_times(i32 lba, int sectors) {
    command(0x0E, {0x80});
    ack();
    setloc_lba(lba);
    const u64 t0 = now();
    command(0x06);
    ack();
    std::vector<u64> times;
    while (static_cast<int>(times.size()) < sectors) {
      const i32 before = cdrom_get_delivered_lba();
      run(100);
      if (cdrom_get_delivered_lba() != before) {
        times.push_back(now() - t0);
        ack();
      }
      if (now() - t0 > 10000000) break;
    }
    command(0x09);
    ack();
    return times;
  }

  std::string stats() {
    char buf[1024];
    cdrom_warm_route_stats_json(buf, sizeof buf);
    return buf;
  }
};

TEST_F(CdromSpeedTest, InstantRateIsClampedToTheBudgetRange) {
  const struct {
    int in, stored;
  } cases[] = {{0, 1}, {-7, 1}, {1, 1}, {100, 100}, {4096, 4096}, {5000, 4096}};
  for (const auto &c : cases) {
    cdrom_set_instant_rate(c.in);
    EXPECT_EQ(cdrom_get_instant_rate(), c.stored) << c.in;
  }
}

TEST_F(CdromSpeedTest, GameDivisorAppliesOnlyOnceTheGameStarts) {
  cdrom_set_game_speed(4);
  boot(raw_image.c_str());
  std::vector<u64> t = sector_times(0, 2);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NEAR(static_cast<double>(t[1] - t[0]), 225792.0, 200.0) << "the BIOS boot reads at native speed";

  cdrom_notify_game_started();
  EXPECT_EQ(cdrom_get_speed(), 4);
  t = sector_times(10, 3);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_NEAR(static_cast<double>(t[2] - t[1]), 56448.0, 200.0);

  // A controller reset returns to native speed until the game starts again.
  cdrom_init(nullptr);
  EXPECT_EQ(cdrom_get_speed(), 1);
  EXPECT_EQ(cdrom_get_game_speed(), 4);
}

TEST_F(CdromSpeedTest, WarmRouteFollowsTheRecordedSetlocSequence) {
  const i32 route[] = {20, 30};
  cdrom_register_warm_route(10, route, 2, 64);
  EXPECT_EQ(stats().rfind("\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,"
                          "\"arm_lba\":10,\"route_entries\":2,\"rate\":64,",
                          0),
            0u)
      << stats();

  const struct {
    i32 lba;
    int armed, active, matches, mismatches;
  } steps[] = {
      {10, 1, 0, 0, 0},  // arm
      {20, 0, 1, 1, 0},  // first entry activates
      {20, 0, 1, 1, 0},  // the same position again is accepted
      {30, 0, 1, 1, 0},  // next entry
      {40, 0, 0, 1, 1},  // off the route
      {10, 1, 0, 1, 1},  // arm again
      {20, 0, 1, 2, 1},  // active again
      {10, 1, 0, 2, 1},  // re-arming while active is no mismatch
      {25, 0, 0, 2, 2},  // armed, but no route starts there
  };
  for (const auto &s : steps) {
    setloc_lba(s.lba);
    const std::string j = stats();
    SCOPED_TRACE(j);
    EXPECT_NE(j.find("\"armed\":" + std::to_string(s.armed) + ","), std::string::npos) << s.lba;
    EXPECT_NE(j.find("\"active\":" + std::to_string(s.active) + ","), std::string::npos) << s.lba;
    EXPECT_NE(j.find("\"matches\":" + std::to_string(s.matches) + ","), std::string::npos) << s.lba;
    EXPECT_NE(j.find("\"mismatches\":" + std::to_string(s.mismatches) + ","), std::string::npos) << s.lba;
  }

  // Disabling disarms; a disabled matcher ignores Setloc.
  setloc_lba(10);
  cdrom_warm_route_set_enabled(0);
  EXPECT_NE(stats().find("\"enabled\":0,\"armed\":0,\"active\":0"), std::string::npos);
  setloc_lba(10);
  EXPECT_NE(stats().find("\"armed\":0"), std::string::npos);
}

TEST_F(CdromSpeedTest, InvalidWarmRoutesAreIgnored) {
  std::vector<i32> many(65, 5);
  cdrom_register_warm_route(1, many.data(), 65, 32);
  cdrom_register_warm_route(1, nullptr, 2, 32);
  cdrom_register_warm_route(-1, many.data(), 2, 32);
  cdrom_register_warm_route(1, many.data(), 0, 32);
  EXPECT_EQ(stats().rfind("\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,", 0), 0u) << stats();
  for (int i = 0; i < 17; i++) cdrom_register_warm_route(i, many.data(), 1, 99999);
  EXPECT_NE(stats().find("\"routes\":16,"), std::string::npos);
  EXPECT_NE(stats().find("\"rate\":4096,"), std::string::npos) << "the rate is clamped";
}

TEST_F(CdromSpeedTest, ActiveWarmRouteServesSectorsAtItsRate) {
  const i32 route[] = {20};
  cdrom_register_warm_route(10, route, 1, 64);
  setloc_lba(10);
  const std::vector<u64> t = sector_times(20, 3);
  ASSERT_EQ(t.size(), 3u);
  // 564,480 cycles a frame / 64 sectors.
  EXPECT_NEAR(static_cast<double>(t[0]), 8820.0, 200.0);
  EXPECT_NEAR(static_cast<double>(t[2] - t[1]), 8820.0, 200.0);
  EXPECT_NE(stats().find("\"sectors\":3,"), std::string::npos) << stats();
}

TEST_F(CdromSpeedTest, BurstsSplitOnGapsLongerThanThirtyFrames) {
  // Bursts live for the whole process; this test works far beyond the frames others used.
  constexpr u32 base = 1000000;
  EXPECT_EQ(cdrom_get_bursts(nullptr, 4), 0);
  const u32 total = cdrom_get_burst_total();
  for (u32 frame : {base + 10, base + 35, base + 70}) {
    s_frame_count = frame;
    ASSERT_EQ(sector_times(static_cast<i32>(frame - base), 1).size(), 1u);
  }
  EXPECT_EQ(cdrom_get_burst_total(), total + 2);
  CdromBurst b[4];
  ASSERT_EQ(cdrom_get_bursts(b, 1), 1);
  EXPECT_EQ(b[0].first_frame, base + 70);
  ASSERT_GE(cdrom_get_bursts(b, 4), 2);
  EXPECT_EQ(b[1].first_frame, base + 10);
  EXPECT_EQ(b[1].last_frame, base + 35);
  EXPECT_GE(b[1].sectors, 2u);
  EXPECT_EQ(b[1].divisor, 1);
  EXPECT_EQ(cdrom_get_bursts(b, 0), 0);

  // The load counts as running for 30 frames after its last sector.
  s_frame_count = base + 100;
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  s_frame_count = base + 101;
  EXPECT_EQ(cdrom_load_in_progress(), 0);
}

TEST_F(CdromSpeedTest, PostLoadBoostPullsFarDeadlinesClose) {
  command(0x1E);  // ReadTOC: its second response comes about a second later
  ack();
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0) << "no boost armed yet";
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  run(4096);
  EXPECT_EQ(irq_type(), 2) << "ReadTOC completed within 4,096 cycles";
  ack();
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);

  // Each vblank of the boost clamps again; a read's far delay is pulled in too.
  command(0x0E, {0x00});
  ack();
  command(0x06);
  ack();
  ASSERT_GT(cdrom_internal::read_delay, 4096);
  cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_internal::read_delay, 4096);
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
}

TEST_F(CdromSpeedTest, LoadQueriesDuringADataRead) {
  s_frame_count = 2000000;  // past every earlier test's bursts
  EXPECT_EQ(cdrom_data_read_active(), 0);
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  command(0x0E, {0x80});
  ack();
  command(0x06);
  ack();
  EXPECT_EQ(cdrom_data_read_active(), 1);
  EXPECT_EQ(cdrom_load_in_progress(), 1);
  EXPECT_EQ(cdrom_fmv_stream_pending(), 0);
  command(0x0E, {0xC0});  // XA-ADPCM mode: a movie stream
  ack();
  EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
}

}  // namespace
}  // namespace cdrom_test
