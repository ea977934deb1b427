#pragma once
// Calls start-up makes into neighbours that do not offer them yet. Each wrapper does what the
// absent neighbour would answer: nothing (or its power-on value). Replace a body with the real
// call once its owner publishes it.
#include "core/cpu_context.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "devices/spu.h"
#include "disc/cdrom_speed.h"
#include "gpu/gpu_precise.h"
#include "render/gl/gl_renderer.h"
#include "host/frame/latency_ring.h"
#include "host/frame/display_aspect.h"

struct RuntimeWarmRouteView {
  u32 arm_lba;
  const u32 *lbas;
  u32 count;
  u32 per_frame;
};

// Hardware renderers.
inline void startup_gl_set_cpu_auth_dual(int on) { gl_renderer_set_cpu_auth_dual(on); }
inline void startup_gl_set_display_aspect(float /*aspect*/) {}
inline void startup_gl_set_wide_fast(int on) { gl_renderer_set_wide_fast(on); }

// Geometry engine, PGXP, GPU texture correction, SPU shadow mix.
inline void startup_gte_geometry_correction_set(int on) { gte_geometry_correction_set(on); }
inline void startup_pgxp_set_cpu_mode(int on) { pgxp_set_cpu_mode(on); }
inline void startup_pgxp_set_tolerance(float tolerance) { pgxp_set_tolerance(tolerance); }
inline void startup_gpu_texture_correction_set(int on) { gpu_texture_correction_set(on); }
inline void startup_spu_shadow_set_enabled(int on) { spu_shadow_set_enabled(on); }

// Widescreen engine's split-screen viewport of a netplay session.
inline void startup_gpu_ws_set_netplay_local_viewport(int /*on*/, int /*slot*/) {}

// CD-ROM load-speed features.
inline void startup_cdrom_register_warm_route(const RuntimeWarmRouteView &route) {
  // Route LBAs are below 2^31 (the game description refuses larger ones).
  cdrom_register_warm_route(static_cast<i32>(route.arm_lba), reinterpret_cast<const i32 *>(route.lbas), route.count,
                            route.per_frame);
}
inline void startup_cdrom_set_game_speed(int divisor) { cdrom_set_game_speed(divisor); }
inline void startup_cdrom_set_instant_rate(int rate) { cdrom_set_instant_rate(rate); }
inline int startup_cdrom_get_instant_rate() { return cdrom_get_instant_rate(); }


// Interpreter and overlay code: nothing runs in the background yet.
inline void startup_autocompile_shutdown() {}
inline void startup_overlay_autocapture_shutdown() {}
inline void startup_overlay_capture_wait_pending() {}
inline void startup_overlay_capture_write_json() {}
// The last interpreter-slice exit record fields the interpreter does not publish yet.
inline u32 startup_slice_exit_dispatchable() { return 0; }
inline u32 startup_slice_exit_dirty() { return 0; }
inline u32 startup_slice_exit_in_text() { return 0; }
inline u32 startup_slice_exit_want() { return 0; }

// Hardware renderers' netplay presentation.
inline void startup_gl_set_interpolation_suspended(int on) { gl_renderer_set_interpolation_suspended(on); }
inline int startup_gl_present_hold_last() { return gl_renderer_present_hold_last(); }
inline void startup_gl_sync_cpu() { gl_renderer_sync_cpu(); }
inline void startup_vk_sync_cpu() {}
inline void startup_vk_renderer_shutdown() {}
inline void startup_gl_restage_vram_after_savestate() { gl_renderer_restage_vram_after_savestate(); }
inline void startup_gl_invalidate_present() { gl_renderer_invalidate_present(); }
inline void startup_gl_present_probe_reset() { gl_renderer_present_probe_reset(); }
inline void startup_gl_present_probe_take(uint64_t *skips, uint64_t *swaps, uint64_t *marks, int *forced_left) {
  gl_renderer_present_probe_take(skips, swaps, marks, forced_left);
}
// The latency ring's back-end label.
inline void startup_latency_set_backend(const char *name) { latency_ring_set_backend(name); }
// The software presenter's held frame (valid flag and its source and destination rectangles).
inline bool startup_sw_hold_valid() { return false; }
inline void startup_sw_hold_draw() {}
// Mod setters of the display aspect.
inline void startup_mod_set_fixed_display_aspect(int w, int h) {
  psx_mod_set_fixed_display_aspect(static_cast<unsigned>(w), static_cast<unsigned>(h));
}
inline void startup_mod_set_adaptive_display_aspect(int w, int h) {
  psx_mod_set_adaptive_display_aspect(static_cast<unsigned>(w), static_cast<unsigned>(h));
}
