// After a state load the host drops the old timeline: no pacing catch-up, one forced present,
// audio re-based.
#include <gtest/gtest.h>

#include "host/audio/audio_out.h"
#include "host/frame/pacer.h"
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
