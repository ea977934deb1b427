// Commands whose subsystem is not part of this build yet: each answers with a fixed refusal.
// What remains: the Vulkan report and the cross-frame call-depth probe; the widescreen engine's
// commands; the OpenGL performance aggregates, ablation and fast wide path; and the overlay
// loader's shadow comparison and dispatch probe.
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"

static void not_available(int id) { dbg_reply_error(id, "not available in this build"); }

#define NOT_AVAILABLE(name) \
  void handle_##name(int id, const char *) { not_available(id); }

NOT_AVAILABLE(vk_perf)
NOT_AVAILABLE(xprobe)
NOT_AVAILABLE(xprobe_arm)
NOT_AVAILABLE(xprobe_watch)
NOT_AVAILABLE(ws_aspect_cone_site)
NOT_AVAILABLE(ws_margin)
NOT_AVAILABLE(ws_hud_mode)
NOT_AVAILABLE(ws_aspect)
NOT_AVAILABLE(ws_nw)
NOT_AVAILABLE(ws_backdrop_ring)
NOT_AVAILABLE(ws_ui_groups)
NOT_AVAILABLE(ws_backdrop_margin)
NOT_AVAILABLE(ws_backdrop_stretch)
NOT_AVAILABLE(ws_dbg_stretch)
NOT_AVAILABLE(ws_far_threshold)
NOT_AVAILABLE(ws_dome)
NOT_AVAILABLE(ws_dome_probe)
NOT_AVAILABLE(ws_census)
NOT_AVAILABLE(tov6_freshfix)
NOT_AVAILABLE(frame_perf)
NOT_AVAILABLE(gl_ws_ablate)
NOT_AVAILABLE(gl_wide_fast)
NOT_AVAILABLE(overlay_diff_on)
NOT_AVAILABLE(overlay_diff_off)
NOT_AVAILABLE(overlay_shadow_dump)
NOT_AVAILABLE(overlay_shadow_detail)
NOT_AVAILABLE(overlay_cps_probe)
