// The widescreen engine's configuration, ratio and offset arithmetic, the per-frame decision
// whether a frame is widened gameplay or a plain 4:3 frame (menus, movies, 2D screens), the
// activity stamps feeding it, the remembered framebuffers and the choice of the back end's
// widescreen surface.
#include <numeric>

#include "core/env.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_precise.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen/ws_internal.h"

i32 ws_mode = 0;
i32 ws_cfg_num = 4, ws_cfg_den = 3;
i32 ws_xnum = 1, ws_xden = 1;
u32 ws_anchor_addr = 0;
i32 ws_hud_sprt = 0, ws_full_2d = 0, ws_gte_game_mode_cfg = 0, ws_precise_nclip_cfg = 0;
i32 ws_auto_ui_squash = 0, ws_clear_reveal = 0;
// A negative override means none; 0 is a real override that forces a margin of zero.
i32 ws_margin_override = -1, ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
u32 ws_gameplay_state_addr = 0;
u32 ws_gameplay_state_values[16] = {};
i32 ws_gameplay_state_value_count = 0;
i32 ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
i32 ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0;
u32 ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
i32 g_ws_tex_edge_pct = 0;
i32 g_ws_bd_stretch_on = 1;
i32 g_ws_bd_stretch_pct = 0;
i32 g_ws_bd_phase_thresh = 24;
i32 g_ws_bd_phase_mode = 1;
i32 ws_fb_base[4] = {};
i32 ws_fb_base_count = 0;

// Stamps start well in the past so that nothing counts as recent before it happens.
constexpr u32 kStampPast = static_cast<u32>(-1000);
u32 ws_last_tag_stamp = kStampPast, ws_last_gte_stamp = kStampPast;
// A "last" stamp names the latest frame that was busy enough; its "sust" partner moves only when
// the frame before was busy too, so one odd frame does not count as sustained.
u32 ws_last_world3d_stamp = kStampPast, ws_sust_world3d_stamp = kStampPast;
u32 ws_last_ovh_stamp = kStampPast, ws_sust_ovh_stamp = kStampPast, ws_last_3d_stamp = kStampPast;
u32 ws_gte_frame = static_cast<u32>(-1), ws_gte_count = 0, ws_gte_prev_verts = 0;
u32 ws_ovh_frame = static_cast<u32>(-1), ws_ovh_count = 0, ws_ovh_prev = 0;

namespace {

u32 s_ws_fmv_frame_cache = static_cast<u32>(-1);
int s_ws_fmv_cached = 0;
int s_force_2d_cache = -1;
int (*s_movie_probe)(int) = nullptr;

bool force_2d() {
  return ws_full_2d || psx_env_flag("PSX_WS_FORCE_2D", &s_force_2d_cache, PsxEnvRule::OnlyOne);
}

// The movie test: a 24-bit display or colour decoded by the motion decoder within 30 frames.
// It queries two devices, so it runs once per frame.
int movie_frame(u32 f) {
  // The answer holds for the whole frame, even if the display depth changes within it.
  if (s_ws_fmv_frame_cache == f) return s_ws_fmv_cached;
  s_ws_fmv_frame_cache = f;
  s_ws_fmv_cached = (g_gpu.display_depth & 1) || (s_movie_probe && s_movie_probe(30)) ? 1 : 0;
  return s_ws_fmv_cached;
}

// An address of 0 or an empty value list means no gate, and classification then rests on the
// activity stamps.
bool gate_configured() { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0; }

bool gate_open() {
  const u32 v = psx_read_word(ws_gameplay_state_addr);
  for (i32 i = 0; i < ws_gameplay_state_value_count; i++)
    if (ws_gameplay_state_values[i] == v) return true;
  return false;
}

i32 clamp_guard(int p) { return p < 0 ? 0 : (p > 256 ? 256 : p); }

}  // namespace

void ws_force_2d_forget() { s_force_2d_cache = -1; }

void gpu_ws_set_movie_probe(int (*recently_active)(int)) { s_movie_probe = recently_active; }

// --- Setters -------------------------------------------------------------------------------------

void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode) {
  ws_mode = mode;
  if (num <= 0) num = 4;
  if (den <= 0) den = 3;
  ws_cfg_num = num;
  ws_cfg_den = den;
  // The squash factor is 4:3 divided by the configured ratio, in lowest terms. For 16:9, a = 36
  // and b = 48 share 12, giving 3/4. Other modes draw at full width and keep 1:1.
  if (mode == 1) {
    const int a = 4 * den, b = 3 * num, g = std::gcd(a, b);
    ws_xnum = a / g;
    ws_xden = b / g;
  } else {
    ws_xnum = ws_xden = 1;
  }
  ws_anchor_addr = anchor_addr;
  ws_hud_sprt = hud_sprt ? 1 : 0;
  // Comes last because the surface choice reads the mode and ratio stored above.
  ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int flag) { ws_full_2d = flag != 0; }
void gpu_ws_set_auto_ui_squash(int flag) {
  ws_auto_ui_squash = flag != 0;
  ws_ui_prepass_clear();
  ws_auto_ui_candidate_count = 0;
  ws_auto_ui_transform_count = 0;
}
void gpu_ws_set_clear_reveal(int flag) { ws_clear_reveal = flag != 0; }
void gpu_ws_set_gte_game_mode(int flag) { ws_gte_game_mode_cfg = flag != 0; }
void gpu_ws_set_precise_nclip(int flag) {
  ws_precise_nclip_cfg = flag != 0;
  // Called after the flag is stored, since gpu_ws_precise_cull_configured() reports that flag.
  gpu_pgxp_rederive_enable();
}
int gpu_ws_precise_cull_configured() { return ws_precise_nclip_cfg; }

void gpu_ws_set_gameplay_state_gate(u32 addr, const u32 *values, int count) {
  // A null list or negative count leaves the gate unconfigured; anything beyond 16 values is
  // dropped. The values are copied, so the caller's array need not outlive the call.
  if (count < 0 || !values) count = 0;
  if (count > 16) count = 16;
  ws_gameplay_state_addr = addr;
  for (int i = 0; i < count; i++) ws_gameplay_state_values[i] = values[i];
  ws_gameplay_state_value_count = count;
}

void gpu_ws_set_margin_override(int pixels) { ws_margin_override = pixels; }
void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_nw_hud_corners(int flag) { ws_nw_hud_corners = flag != 0; }
void gpu_ws_set_nw_hud_tag_rects(int flag) { ws_nw_hud_tag_rects = flag != 0; }
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi) {
  ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
  ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int flag) { ws_nw_backdrop = flag != 0; }
void gpu_ws_set_nw_flat_backdrop(int flag) { ws_nw_flat_backdrop = flag != 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(int flag) { ws_nw_phase_backdrop = flag != 0; }
void gpu_ws_set_nw_textured_edges(int flag, int percentage) {
  ws_nw_textured_edges = flag != 0;
  g_ws_tex_edge_pct = percentage;
}

// --- Classification ------------------------------------------------------------------------------

int gpu_ws_present_native_43() {
  // With widescreen off the answer is 0, not 1, so 0 alone does not mean a widened frame;
  // ws_active() tests the mode as well.
  if (ws_mode == 0) return 0;
  const u32 f = ws_frame();
  const bool forced = force_2d();
  if (gate_configured()) {
    // A closed gate gives 4:3 even when 2D widening is forced.
    if (!gate_open()) return 1;
    // An open gate is not enough by itself: unless forced or in GTE game mode, drawing must also
    // have overhung the screen edges in a sustained way within the last 6 frames.
    if (!forced && !ws_gte_game_mode_cfg && f - ws_sust_ovh_stamp > 6) return 1;
  } else if (!forced) {
    // Without a gate, GTE game mode accepts projections from the last 45 frames or a sprite tag
    // from the last 2. Outside that mode the recent tag counts only together with sustained
    // overhang.
    bool active = false;
    if (ws_gte_game_mode_cfg && f - ws_last_gte_stamp <= 45)
      active = true;
    else if (f - ws_last_tag_stamp <= 2)
      active = ws_gte_game_mode_cfg || f - ws_sust_ovh_stamp <= 6;
    if (!active) return 1;
  }
  // Reached only by frames that would be widened; a movie still turns them back to 4:3, forced or
  // not.
  return movie_frame(f);
}

int ws_active() { return ws_mode != 0 && !gpu_ws_present_native_43(); }
int ws_native_wide_active() { return ws_mode == 2 && ws_active(); }

i32 ws_disp_w() {
  int half = 0;
  if (ws_local_viewport_in_force() && ws_local_viewport_layout(nullptr, &half, nullptr, nullptr))
    return half;
  return gpu_crtc_width();
}

i32 ws_disp_h() {
  gpu_display_info d;
  gpu_get_display_info(&d);
  return d.height ? d.height : 240;
}

// Pixels added on each side for the configured ratio, 0 unless native wide is set up with a wider
// ratio. It does not ask whether the current frame is widened; ws_nw_offset() adds that test.
i32 ws_nw_configured_offset() {
  if (ws_mode != 2 || !ws_cfg_wider()) return 0;
  if (ws_local_viewport_in_force()) {
    gpu_display_info d;
    gpu_get_display_info(&d);
    if (!d.disabled && !d.depth24 && d.width > 1 && (d.width & 1) == 0 && d.height != 0) {
      const i32 half = d.width / 2;
      // The rounded width that gives one viewport the configured ratio: 16:9 at height 240 is 3844
      // / 9 = 427. A half of 160 then lacks 267 pixels, or 133 a side.
      const i32 target = (ws_cfg_num * d.height + ws_cfg_den / 2) / ws_cfg_den;
      const i32 extra = (half > target ? half : target) - half;
      if (extra > 1) return extra / 2;
    }
  }
  // Asked several times per primitive; the inputs rarely change.
  static i32 s_num = 0, s_den = 0, s_w = -1, s_offset = 0;
  const i32 W = ws_disp_w();
  // Display width and ratio are the formula's only inputs, so comparing them is enough to reuse
  // the result.
  if (W == s_w && ws_cfg_num == s_num && ws_cfg_den == s_den) return s_offset;
  s_num = ws_cfg_num;
  s_den = ws_cfg_den;
  s_w = W;
  // Half the extra width, rounded to nearest. For 16:9 and W = 320 this is (36 + 12 * 320) / 72 =
  // 53. The 64-bit arithmetic keeps the products from overflowing.
  s_offset = static_cast<i32>((4LL * ws_cfg_den + (3LL * ws_cfg_num - 4LL * ws_cfg_den) * W) / (8LL * ws_cfg_den));
  return s_offset;
}

i32 ws_nw_offset() { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
int ws_nw_extra() { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_nw_present_width() {
  if (ws_local_viewport_in_force() && ws_mode == 2 && ws_cfg_wider()) {
    const int wide = gpu_ws_netplay_local_viewport_width();
    if (wide > 0) return wide;
  }
  gpu_display_info d;
  gpu_get_display_info(&d);
  int w = d.width ? d.width : 320;
  if (ws_mode == 2 && !gpu_ws_present_native_43()) w += 2 * ws_nw_configured_offset();
  return w;
}

// How far beyond the 4:3 edges objects are still wanted. An override wins in every mode. Native
// wide does not look at the frame's classification, so its margin stays through 4:3 frames, while
// squash mode drops to 0 there.
i32 psx_ws_x_margin() {
  if (ws_margin_override >= 0) return ws_margin_override;
  if (ws_mode == 2 && ws_cfg_wider()) return ws_nw_configured_offset() + ws_cull_guard_pixels;
  if (!ws_squashing() || gpu_ws_present_native_43()) return 0;
  // The extra half-width in unsquashed pixels, rounded: for 3/4 it is (160 + 1) / 3 = 53, plus the
  // guard.
  return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

i32 psx_ws_activation_margin() {
  const i32 m = psx_ws_x_margin();
  // A zero margin stays zero, so the guard alone never widens activation.
  return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && ws_squashing() && ws_active(); }

// --- Activity stamps -----------------------------------------------------------------------------

void psx_ws_note_gte_project(int count) {
  const u32 f = ws_frame();
  if (ws_gte_frame != f) {
    // The previous count is kept only if it belongs to the frame directly before; after a gap it
    // is 0.
    ws_gte_prev_verts = ws_gte_frame == f - 1 ? ws_gte_count : 0;
    ws_gte_frame = f;
    ws_gte_count = static_cast<u32>(count);
  } else {
    ws_gte_count += static_cast<u32>(count);
  }
  if (ws_gte_game_mode_cfg && ws_gte_count >= 3) ws_last_gte_stamp = f;
  if (ws_gte_count >= 48 && ws_last_world3d_stamp != f) {
    // The old stamp has to be compared before the next line overwrites it. Reaching 48 vertices in
    // frames 10 and 11 sets the sustained stamp to 11; reaching it again within a frame changes
    // nothing.
    if (ws_last_world3d_stamp == f - 1) ws_sust_world3d_stamp = f;
    ws_last_world3d_stamp = f;
  }
}

// Counts primitives that reach more than 24 pixels past either side: on a 320-pixel display, x
// below -24 or above 344. Needs at least one vertex, as xs[0] is read unconditionally.
void ws_note_overhang(const int *xs, int n) {
  int mn = xs[0], mx = xs[0];
  for (int i = 1; i < n; i++) {
    if (xs[i] < mn) mn = xs[i];
    if (xs[i] > mx) mx = xs[i];
  }
  if (!(mn < -24 || mx > ws_disp_w() + 24)) return;
  const u32 f = ws_frame();
  if (ws_ovh_frame != f) {
    ws_ovh_prev = ws_ovh_frame == f - 1 ? ws_ovh_count : 0;
    ws_ovh_frame = f;
    ws_ovh_count = 1;
    return;
  }
  ws_ovh_count++;
  // Four such primitives make a frame count, and two counting frames in a row make the overhang
  // sustained.
  if (ws_ovh_count >= 4 && ws_last_ovh_stamp != f) {
    if (ws_last_ovh_stamp == f - 1) ws_sust_ovh_stamp = f;
    ws_last_ovh_stamp = f;
  }
}

// --- Remembered framebuffers and the display switch ----------------------------------------------

void ws_note_fb_base(i32 x) {
  for (i32 i = 0; i < ws_fb_base_count; i++)
    if (ws_fb_base[i] == x) return;
  // The oldest of four bases makes room for a new one, so the list keeps its order of arrival.
  if (ws_fb_base_count == 4) {
    for (int i = 0; i < 3; i++) ws_fb_base[i] = ws_fb_base[i + 1];
    ws_fb_base_count = 3;
  }
  ws_fb_base[ws_fb_base_count++] = x;
}

void ws_on_display_enable_write(u32 word, int display_currently_on) {
  // Switching the display off would reveal whatever the margins last held when it comes back.
  if (!ws_clear_reveal || ws_mode != 2 || ws_fb_base_count < 1) return;
  // Bit 0 set switches the display off. Only the change from on to off clears the margins;
  // repeated off writes do nothing.
  if (!(word & 1) || !display_currently_on) return;
  for (i32 i = 0; i < ws_fb_base_count; i++) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

void ws_vblank_roll() { split_trace_vblank(); }

void ws_on_gpu_reset() {
  // Drops the cached movie answer, so the next query asks again even within the same frame.
  s_ws_fmv_frame_cache = static_cast<u32>(-1);
  s_ws_fmv_cached = 0;
  split_trace_reset();
}

void ws_note_draw_area() { split_trace_note_draw_area(); }

// --- Widescreen surface choice -------------------------------------------------------------------

int ws_display_viewport_draw_target(int *x) {
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (d.disabled || d.depth24) return 0;
  const i32 w = gpu_crtc_width();
  // The right and bottom edges of the draw area are inclusive, those of the display exclusive: on
  // a display covering 0 to 319, a draw area starting at 320 is outside. On a miss *x is left
  // untouched.
  if (g_gpu.draw_area_right < d.display_x || g_gpu.draw_area_left >= d.display_x + w) return 0;
  if (g_gpu.draw_area_bottom < d.display_y || g_gpu.draw_area_top >= d.display_y + d.height) return 0;
  if (x) *x = d.display_x;
  return 1;
}

// Answers whether ws_nw_sync_target() would pick a surface, by the same tests in the same order; a
// change to one belongs in both.
bool ws_drawing_to_wide_target() {
  if (ws_mode != 2 || gpu_ws_present_native_43()) return false;
  int x;
  if (ws_local_viewport_draw_target(&x)) return true;
  // With a split-screen viewport in force, drawing outside it gets no wide surface, not even
  // through a remembered base.
  if (ws_local_viewport_in_force()) return false;
  if (ws_active() && ws_display_viewport_draw_target(&x)) return true;
  for (i32 i = 0; i < ws_fb_base_count; i++)
    if (ws_fb_base[i] == g_gpu.draw_area_left) return true;
  return false;
}

void ws_nw_sync_target() {
  if (ws_mode != 2 || gpu_ws_present_native_43()) {
    gr_wide_disable_target();
    return;
  }
  int wide = 0;
  const bool split = ws_local_viewport_in_force() && ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr);
  // An ordinary frame widens both sides: 320 + 2 * 53 = 426 pixels.
  if (!split) wide = ws_disp_w() + 2 * ws_nw_offset();
  // The size is set before a target is chosen, so the chosen surface matches the current width and
  // offset.
  gr_wide_configure(wide, ws_nw_offset());
  int x;
  if (ws_local_viewport_draw_target(&x)) {
    gr_wide_set_target(x);
    return;
  }
  if (!ws_local_viewport_in_force()) {
    if (ws_active() && ws_display_viewport_draw_target(&x)) {
      gr_wide_set_target(x);
      return;
    }
    for (i32 i = 0; i < ws_fb_base_count; i++) {
      if (ws_fb_base[i] == g_gpu.draw_area_left) {
        gr_wide_set_target(ws_fb_base[i]);
        return;
      }
    }
  }
  // Drawing that touches neither the displayed area nor a remembered base stays in plain VRAM.
  gr_wide_disable_target();
}
