// The rewind browser over a running demo program: opening, held-key repeat, the strip and
// accepting a snapshot through the rewind requests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/menu/rewind_browser.h"
#include "state/rewind.h"
#include "state/state_test_support.h"

namespace {

class RewindBrowser : public state_test::DemoMachine {
 protected:
  void TearDown() override {
    if (psx_rewind_is_open()) psx_rewind_cancel();
    psx_rewind_present_tick(1);
    psx_rewind_present_tick(1000);
    psx_rewind_reset_for_tests();
    unsetenv("PSX_REWIND_INTERVAL");
    DemoMachine::TearDown();
  }
};

int g_stop_after = 0;
int g_frames = 0;

void count_frame(int) {
  psx_rewind_note_frame();
  if (++g_frames >= g_stop_after) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

}  // namespace

TEST_F(RewindBrowser, OpenRepeatStripAndAccept) {
  // Closed rewind only explains itself.
  EXPECT_EQ(psx_rewind_toggle(), 0);
  setenv("PSX_REWIND_INTERVAL", "4", 1);
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  testing::internal::CaptureStderr();
  psx_rewind_configure(memory_get_bios_checksum(), state_test::kEntry);
  g_frames = 0;
  g_stop_after = 60;
  run(200, count_frame);
  testing::internal::GetCapturedStderr();
  const int n = int(psx_rewind_thumb_count());
  ASSERT_GE(n, 8);

  // Opening selects the newest; the accept button still held from the hotkey does not act.
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(psx_rewind_selected(), n - 1);
  psx_rewind_nav_held(0, 0, 1, 0, 1000);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  // Held left: one step at once, the next after 280 ms, then every 70 ms.
  psx_rewind_nav_held(1, 0, 0, 0, 1000);
  EXPECT_EQ(psx_rewind_selected(), n - 2);
  psx_rewind_nav_held(1, 0, 0, 0, 1279);
  EXPECT_EQ(psx_rewind_selected(), n - 2);
  psx_rewind_nav_held(1, 0, 0, 0, 1280);
  EXPECT_EQ(psx_rewind_selected(), n - 3);
  psx_rewind_nav_held(1, 0, 0, 0, 1349);
  EXPECT_EQ(psx_rewind_selected(), n - 3);
  psx_rewind_nav_held(1, 0, 0, 0, 1350);
  EXPECT_EQ(psx_rewind_selected(), n - 4);
  psx_rewind_nav_held(0, 0, 0, 0, 1400);
  psx_rewind_move(-100);
  EXPECT_EQ(psx_rewind_selected(), 0);
  psx_rewind_move(2);
  EXPECT_EQ(psx_rewind_selected(), 2);

  // The strip slides in over 180 ms and shows the selected thumbnail framed in gold.
  psx_rewind_present_tick(2000);
  EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
  psx_rewind_present_tick(2090);
  EXPECT_NEAR(psx_rewind_slide(), 0.75f, 0.01f);
  psx_rewind_present_tick(2181);
  EXPECT_EQ(psx_rewind_slide(), 1.0f);
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 176);
  EXPECT_EQ(px[0], 0xE0101218u);
  EXPECT_EQ(px[18 * 640 + 258], 0xFFFFD24Du);  // the selected entry's border
  EXPECT_EQ(px[27 * 640 + 153], 0xFF3A3A3Au);  // the entry before it, at x 154

  // Accept and cancel on the same frame close without loading.
  psx_rewind_nav_held(0, 0, 1, 1, 2200);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  psx_rewind_present_tick(2300);
  psx_rewind_present_tick(2500);
  EXPECT_EQ(psx_rewind_needs_present(), 0);

  // Accepting the third snapshot loads it at the next safe point: three thumbnails remain and
  // the third is selected.
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_nav_held(0, 0, 0, 0, 3000);
  psx_rewind_move(-100);
  psx_rewind_move(2);
  u32 third = 0;
  ASSERT_EQ(psx_rewind_thumb(2, &third, nullptr), 1);
  psx_rewind_nav_held(0, 0, 1, 0, 3010);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  g_frames = 0;
  g_stop_after = 1;
  testing::internal::CaptureStderr();
  run(10, count_frame);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_rewind_frame_tick(), third + 1);
  EXPECT_LE(psx_rewind_thumb_count(), 4u);
  EXPECT_GE(psx_rewind_thumb_count(), 3u);
}
