// Host side of save states and rewind: notices, the resynchronisation after a load, and the
// widescreen projection refresh (widescreen is not engaged in this build, so it stays off).
#include "host/frame/savestate_hooks.h"

#include <cstdio>

#include "devices/mdec/mdec.h"
#include "gpu/gpu.h"
#include "host/audio/audio_out.h"
#include "host/present/osd.h"
#include "host/frame/fps_readout.h"
#include "host/frame/pacer.h"
#include "host/frame/post_load_probe.h"
#include "host/input/pad_sampling.h"
#include "host/present/present.h"
#include "host/present/present_smooth.h"
#include "host/startup/startup_neighbours.h"
#include "mods/mod_runtime.h"
#include "state/savestate.h"

int g_ws_projection_mode = -1;
static int s_ws_native_wide = 0;

constexpr int NOTICE_MS = 2000;

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  char text[224];
  const int shown = slot + 1;
  if (!is_load && ok) std::snprintf(text, sizeof text, "Saved slot %d", shown);
  else if (!is_load) std::snprintf(text, sizeof text, "Save failed slot %d: %s", shown, savestate_last_status_detail());
  else if (ok) {
    // Buttons held while choosing the slot must not reach the restored game.
    pad_input_guard_arm();
    std::snprintf(text, sizeof text, "Loaded slot %d", shown);
  } else {
    std::snprintf(text, sizeof text, "Load failed slot %d: %s", shown, savestate_last_status_detail());
  }
  host_osd_push(text, NOTICE_MS);
}

void psx_frontend_on_savestate_loaded() {
  // The restored RAM may predate the mod plan's executable writes.
  mod_runtime_on_savestate_loaded();
  // The old timeline's smoothing history and pacing deadline would otherwise blend or catch up
  // across the jump.
  g_smooth_60_state.valid = 0;
  g_smooth_60_state.prev.clear();
  g_smooth_60_state.repeat_seen = 0;
  s_frame_pacer.deadline = 0;
  host_fps_readout_reset_bases();
  g_audio_cycle_resync = 1;
  gpu_depth24_on_savestate_loaded();
  present_fixups_reset_after_load(1, gpu_display_is_depth24());
  startup_gl_restage_vram_after_savestate();
  startup_gl_invalidate_present();
  post_load_probe_arm_after_load();
}

void psx_frontend_on_rb_snap_loaded() {
  g_audio_cycle_resync = 1;
  gpu_depth24_on_savestate_loaded();
  const int d24 = gpu_display_is_depth24();
  const int mdec8 = mdec_recently_active(8);
  present_fixups_reset_after_load(d24 || mdec8, d24 || mdec8);
  startup_gl_restage_vram_after_savestate();
  startup_gl_invalidate_present();
}

void psx_frontend_install_savestate_hooks() {
  static const SavestateFrontendHooks hooks = {psx_frontend_on_savestate_notify, psx_frontend_on_savestate_loaded,
                                               psx_frontend_on_rb_snap_loaded, host_osd_push};
  savestate_set_frontend_hooks(&hooks);
}

// Widescreen is never engaged in this build: the projection stays plain 4:3.
void refresh_widescreen_projection() {}

void psx_ws_set_native_wide(int on) {
  s_ws_native_wide = on ? 1 : 0;
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return s_ws_native_wide; }
