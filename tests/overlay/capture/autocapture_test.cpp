// Autocapture: the sample thresholds, the periodic writer and its join, and a code provider that
// always declines, whose request is dropped after a bounded number of attempts so that
// autocapture goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/frame_counter.h"
#include "core/overlay_state.h"
#include "debug/bus_hooks.h"
#include "overlay/capture/capture_file.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/interp.h"
#include "tests/temp_dir.h"

namespace {

class Autocapture : public ::testing::Test {
 protected:
  test_files::TempDir temp{"autocap"};
  std::string dir = temp.path().string();
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    overlay_capture_reset_for_tests();
    ASSERT_EQ(overlay_capture_set_path((dir + "/overlay_captures.json").c_str()), 1);
    overlay_capture_set_enabled(1);
    fntrace_set_game_started(1);
    const u8 bytes[16] = {1, 2, 3};
    overlay_capture_on_dma(0xA0000, sizeof bytes, bytes);
    ASSERT_EQ(overlay_capture_is_active(), 1);
    overlay_autocapture_set_enabled(1);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    g_dirty_ram_exec_pc_bitmap[0xA0000 >> 5] = 1;  // one executed word at 0xA0000
  }
  void TearDown() override {
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_autocapture_set_enabled(0);
    overlay_capture_reset_for_tests();
    fntrace_set_game_started(0);
  }
  // One host frame later by `frames`, with `disp` new dispatches.
  void tick(u64 frames, u64 disp) {
    s_frame_count += frames;
    g_dirty_window_dispatches += disp;
    overlay_autocapture_tick();
  }
  int write_state() {
    int s = 0;
    overlay_autocapture_get_gates(nullptr, &s, nullptr, nullptr, nullptr, nullptr);
    return s;
  }
  int provider_pending() {
    int p = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &p, nullptr);
    return p;
  }
};

TEST_F(Autocapture, ThresholdsWriterAndADecliningProvider) {
  tick(120, 0);  // first sample takes the baselines
  tick(120, 127);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
  EXPECT_EQ(write_state(), 0) << "127 dispatches take no snapshot";
  tick(120, 128);
  EXPECT_NE(write_state(), 0) << "128 dispatches do";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (write_state() != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(write_state(), 2);
  tick(1, 0);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
  EXPECT_TRUE(std::filesystem::exists(dir + "/overlay_captures.json"));
  EXPECT_EQ(provider_pending(), 1) << "the provider of this build declines";
  // The declined request is retried and then dropped; sampling resumes.
  for (int i = 0; i < 40 && provider_pending(); ++i) tick(60, 0);
  EXPECT_EQ(provider_pending(), 0);
  tick(120, 0);
  EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
}

}  // namespace
