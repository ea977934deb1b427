// After a state load the host drops the old timeline: no pacing catch-up, one forced present,
// audio re-based.
#include <gtest/gtest.h>

#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "host/audio/audio_out.h"
#include "gpu/gpu.h"
#include "host/frame/pacer.h"
#include "host/frame/post_load_probe.h"
#include "host/present/present.h"
#include "host/present/present_smooth.h"
#include "host/frame/savestate_hooks.h"
#include "host/present/osd.h"
#include "state/boot_state.h"
#include "state/rewind.h"
#include "state/savestate.h"

TEST(SavestateHooks, LoadResetsPacerForcesPresentAndResyncsAudio) {
  s_frame_pacer.deadline = 123456789;
  g_force_present_after_load = 0;
  g_audio_cycle_resync = 0;
  g_smooth_60_state.valid = 1;
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(s_frame_pacer.deadline, 0u);
  EXPECT_EQ(g_force_present_after_load, 1);
  EXPECT_EQ(g_audio_cycle_resync, 1);
  EXPECT_EQ(g_smooth_60_state.valid, 0);
  g_force_present_after_load = 0;
  g_audio_cycle_resync = 0;
}

// After a self-check or rollback snapshot load, a frame that is (or is about to be) part of a movie
// is presented afresh: a 4:3 game picture that a pending movie stream or XA audio follows too.
TEST(SavestateHooks, SnapshotLoadForcesAPresentWhileAMovieIsOnItsWay) {
  gpu_init();
  cdrom_init(nullptr);
  struct Case {
    const char *name;
    u32 reading, mode, xa;
    int forced;
  };
  const Case cases[] = {
      {"a plain data read", 1, 0x80, 0, 0},
      {"nothing on the drive", 0, 0, 0, 0},
      {"a movie stream read in XA mode", 1, 0xC0, 0, 1},
      {"XA audio streaming", 0, 0, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cdrom_internal::reading = c.reading;
    cdrom_internal::mode_reg = static_cast<u8>(c.mode);
    cdrom_internal::xa_stream_active = c.xa;
    g_force_present_after_load = 0;
    psx_frontend_on_rb_snap_loaded();
    EXPECT_EQ(g_force_present_after_load, c.forced);
  }
  cdrom_init(nullptr);
  g_force_present_after_load = 0;
  g_audio_cycle_resync = 0;
}

TEST(SavestateHooks, InstalledHooksReachTheSaveStateModule) {
  psx_frontend_install_savestate_hooks();
  const SavestateFrontendHooks *h = savestate_frontend_hooks();
  EXPECT_EQ(h->notify, &psx_frontend_on_savestate_notify);
  EXPECT_EQ(h->loaded, &psx_frontend_on_savestate_loaded);
  EXPECT_EQ(h->rb_snap_loaded, &psx_frontend_on_rb_snap_loaded);
  savestate_set_frontend_hooks(nullptr);
  EXPECT_EQ(psx_ws_get_native_wide(), 1);
  psx_ws_set_native_wide(0);
  EXPECT_EQ(psx_ws_get_native_wide(), 0);
  psx_ws_set_native_wide(1);
}

// The post-load probe follows 300 vblanks only when asked for, reports the end of a stall (no
// GP0 words) when drawing resumes, and closes with its totals.
TEST(SavestateHooks, PostLoadProbeFollowsThreeHundredVblanksWhenAskedFor) {
  unsetenv("PSX_POST_LOAD_PROBE");
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(post_load_probe_remaining(), 0);

  setenv("PSX_POST_LOAD_PROBE", "1", 1);
  gpu_init();
  testing::internal::CaptureStderr();
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(post_load_probe_remaining(), 300);
  for (int v = 1; v <= 3; ++v) post_load_probe_on_vblank(0, 1);  // nothing drawn: a stall
  gpu_write_gp0(0x02000000u);  // a fill: three GP0 words
  gpu_write_gp0(0);
  gpu_write_gp0(0);
  post_load_probe_on_vblank(1, 0);
  for (int v = 5; v <= 300; ++v) {
    gpu_write_gp0(0);  // a NOP keeps the guest drawing
    post_load_probe_on_vblank(0, 1);
  }
  post_load_probe_on_vblank(0, 1);  // past the end: silent
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_POST_LOAD_PROBE");
  g_force_present_after_load = 0;
  g_audio_cycle_resync = 0;

  EXPECT_NE(err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n"),
            std::string::npos);
  EXPECT_NE(err.find("post_load_probe STALL_END at #4 after 3 vblanks ("), std::string::npos) << err.substr(0, 2000);
  EXPECT_NE(err.find("post_load_probe stall_pcs (end):"), std::string::npos);
  EXPECT_NE(err.find("post_load_probe #4: "), std::string::npos);
  EXPECT_NE(err.find(" turbo=1 reached=0 "), std::string::npos);
  EXPECT_NE(err.find(" gp0=3 "), std::string::npos);
  // Detail lines: the first 32, every 15th, and the last; vblank 33 is none of them.
  EXPECT_NE(err.find("post_load_probe #32: "), std::string::npos);
  EXPECT_EQ(err.find("post_load_probe #33: "), std::string::npos);
  EXPECT_NE(err.find("post_load_probe #45: "), std::string::npos);
  EXPECT_NE(err.find("post_load_probe #300: "), std::string::npos);
  EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=299\n"), std::string::npos);
  EXPECT_EQ(post_load_probe_remaining(), 0);
}

namespace {

uint32_t g_message_clock = 0;
uint32_t message_clock() { return g_message_clock; }

}  // namespace

// Rewind's set-up says on screen when the memory at hand holds a smaller depth than the one asked
// for. Start-up sets rewind up before the window shows the game, by as much as the launcher, the
// window and the game's first picture take: a window that first draws 8 s after the set-up (on the
// message clock) still shows the notice for its whole 5 s, and not after.
TEST(SavestateHooks, RewindsMemoryNoticeShowsForItsWholeTimeWhenTheWindowComesLate) {
  host_osd_reset_for_tests();
  host_osd_set_clock(message_clock);
  g_message_clock = 20000;
  psx_frontend_install_savestate_hooks();  // as start-up does before rewind's set-up
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  psx_rewind_set_depth(200);
  const u64 point = (boot_state_raw_bytes() + 4095) / 4096 * 4096 + REWIND_THUMB_PIXELS * sizeof(u32);
  psx_rewind_set_memory_room_for_tests(100 * point + (u64{64} << 20));
  testing::internal::CaptureStderr();
  psx_rewind_configure(0x1234, 0x80010000u);
  // Only the notice is looked at: the ring's memory is let go at once.
  const u32 depth = rbe_snap_ring_depth(psx_rewind_ring());
  psx_rewind_reset_for_tests();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(depth, 100u);
  const std::string notice = "Rewind depth 100: not enough memory for 200";
  ASSERT_EQ(host_osd_notice(), notice);
  g_message_clock += 8000;
  u32 shown_for = 0;
  for (;; shown_for += 10, g_message_clock += 10) {
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    host_osd_needs_present();
    if (host_osd_notice() != notice || !host_osd_image_for_view(1280, 960, &px, &w, &h) || shown_for > 20000) break;
    host_osd_present_done();
  }
  EXPECT_EQ(shown_for, 5000u) << "the notice was drawn for " << shown_for << " ms of the message clock";
  savestate_set_frontend_hooks(nullptr);
  host_osd_reset_for_tests();
  host_osd_set_clock(nullptr);
}
