// Load turbo, the load-transition ring and the automatic FMV skip of the host frame.
#include <gtest/gtest.h>

#include <vector>

#include "debug/bus_hooks.h"
#include "devices/pad.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "host/frame/load_turbo.h"
#include "host/startup/startup_settings.h"

namespace {

uint64_t s_decodes = 0;
uint64_t fake_decodes() { return s_decodes; }

class LoadTurboTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cdrom_init(nullptr);
    fntrace_set_game_started(1);
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 6;
    host_load_turbo_set_decode_counter(fake_decodes);
    host_load_turbo_reset();
  }
  void TearDown() override {
    cdrom_internal::reading = 0;
    fntrace_set_game_started(0);
    g_turbo_loads_enabled = 0;
    g_auto_skip_fmv = 0;
    host_load_turbo_set_decode_counter(nullptr);
    host_load_turbo_reset();
  }
  // Runs one frame with the drive reading or idle; returns the frame's turbo flag.
  int frame(bool reading) {
    cdrom_internal::reading = reading ? 1 : 0;
    return host_load_turbo_step(0, 0).turbo;
  }
};

TEST_F(LoadTurboTest, TurboStartsOnTheFourthLoadingFrameAndOutlastsTheLoad) {
  // Far beyond any read burst of other tests, so only `reading` makes a load.
  std::vector<int> got;
  for (int i = 0; i < 3; i++) got.push_back(frame(true));
  for (int i = 0; i < 2; i++) got.push_back(frame(false));
  EXPECT_EQ(got, std::vector<int>({0, 0, 0, 0, 0})) << "a three-frame load stays at real time";

  got.clear();
  for (int i = 0; i < 4; i++) got.push_back(frame(true));
  for (int i = 0; i < 7; i++) got.push_back(frame(false));
  EXPECT_EQ(got, std::vector<int>({0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0}));

  // A load that starts while the release run counts turbos from its first frame.
  frame(true), frame(true), frame(true), frame(true);
  EXPECT_EQ(frame(false), 1);
  EXPECT_EQ(frame(true), 1);

  g_turbo_loads_enabled = 0;
  EXPECT_EQ(frame(true), 0);
  EXPECT_EQ(host_load_turbo_step(1, 0).turbo, 0) << "netplay never turbos";
}

TEST_F(LoadTurboTest, TransitionsAreRecordedOnlyWhenAFlagChanges) {
  const uint64_t before = load_transition_total();
  frame(false);  // the first frame always records
  frame(false);
  frame(true);  // read and load on
  frame(true);
  frame(true);
  frame(true);  // turbo on
  EXPECT_EQ(load_transition_total(), before + 3);
  LoadTransitionEntry e{};
  ASSERT_EQ(load_transition_get(before + 2, &e), 1);
  EXPECT_EQ(e.read, 1);
  EXPECT_EQ(e.load, 1);
  EXPECT_EQ(e.turbo, 1);
  EXPECT_EQ(e.load_run, 4);
  EXPECT_EQ(load_transition_get(load_transition_total(), &e), 0);
  EXPECT_EQ(load_transition_get(before + 2, nullptr), 0);
  for (int i = 0; i < 1200; i++) frame(i % 2 == 0 && i < 1100);
  ASSERT_GT(load_transition_total(), 1000u);
  EXPECT_EQ(load_transition_get(load_transition_total() - 513, &e), 0);
  EXPECT_EQ(load_transition_get(load_transition_total() - 512, &e), 1);
}

TEST_F(LoadTurboTest, FmvSkipWithoutATablePressesStartForOneFrame) {
  g_auto_skip_fmv = 1;
  g_fmv_skip_total_table = 0;
  g_fmv_skip_no_xa = 1;
  g_fmv_skip_no_xa_hold = 4;
  sio_set_pad_state_slot(0, 0xFFFF);
  EXPECT_EQ(host_load_turbo_step(0, 0).fmv_skip, 0);
  s_decodes++;  // the decoder ran: a movie plays
  EXPECT_EQ(host_load_turbo_step(0, 0).fmv_skip, 1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  // The host frame samples the pads afresh every frame; the hold keeps skipping a few frames.
  sio_set_pad_state_slot(0, 0xFFFF);
  std::vector<int> skips;
  for (int i = 0; i < 5; i++) skips.push_back(host_load_turbo_step(0, 0).fmv_skip);
  EXPECT_EQ(skips, std::vector<int>({1, 1, 1, 0, 0}));
  g_fmv_skip_no_xa = 0;
}

}  // namespace
