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
