// Host side of save states and rewind: notices, the resynchronisation after a load, and the
// widescreen projection refresh that keeps the GTE and the GPU's widescreen engine in step with
// the display aspect.
#include "host/frame/savestate_hooks.h"

#include <cstdio>

#include "devices/mdec/mdec.h"
#include "disc/cdrom_speed.h"
#include "devices/gte/gte_projection.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "host/frame/host_globals.h"
#include "host/netplay/netplay_hooks.h"
#include "host/startup/startup_settings.h"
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
int g_ws_projection_num = 0, g_ws_projection_den = 0;
uint8_t g_ws_engaged = 1;
int g_ws_native_wide = 1;
uint32_t g_ws_anchor_addr = 0;
uint8_t g_ws_hud_sprt = 0;

constexpr int NOTICE_MS = 2000;

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
  char text[224];
  const int shown = slot + 1;
  if (!is_load && ok) {
    if (g_host_overlay_hooks.slots_changed) g_host_overlay_hooks.slots_changed();
    std::snprintf(text, sizeof text, "Saved slot %d", shown);
  }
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
  // A movie about to start (its sectors pending on the drive, or its XA audio already streaming)
  // needs the same fresh present as one on screen.
  const int movie = d24 || mdec8 || cdrom_fmv_stream_pending() || cdrom_xa_stream_active();
  present_fixups_reset_after_load(movie, d24 || mdec8);
  startup_gl_restage_vram_after_savestate();
  startup_gl_invalidate_present();
}

void psx_frontend_install_savestate_hooks() {
  static const SavestateFrontendHooks hooks = {psx_frontend_on_savestate_notify, psx_frontend_on_savestate_loaded,
                                               psx_frontend_on_rb_snap_loaded, host_osd_push};
  savestate_set_frontend_hooks(&hooks);
}

void refresh_widescreen_projection() {
  if (!g_ws_engaged) return;
  const int num = g_video_aspect_num, den = g_video_aspect_den;
  const bool is43 = num * 3 == den * 4;
  int mode = is43 ? 0 : (g_ws_native_wide ? 2 : 1);
  if (g_netplay_local_viewport == 1) {
    // Each player sees their own half of a split screen widened natively; otherwise squash.
    if (psx_netplay_active() && gpu_last_frame_vertical_split_screen()) mode = is43 ? 0 : 2;
    else mode = is43 ? 0 : 1;
  }
  if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
  g_ws_projection_mode = mode;
  g_ws_projection_num = num;
  g_ws_projection_den = den;
  if (mode == 1) gte_set_display_aspect(num, den);
  else gte_set_display_aspect(4, 3);
  gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on) {
  g_ws_native_wide = on ? 1 : 0;
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }
