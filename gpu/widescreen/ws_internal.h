#pragma once
// State and helpers shared by the widescreen engine's files. Only gpu/widescreen/ includes this
// (and the engine's tests).
#include "core/frame_counter.h"
#include "gpu/widescreen.h"

// Configuration.
extern u32 ws_anchor_addr;
extern i32 ws_hud_sprt, ws_full_2d, ws_gte_game_mode_cfg, ws_precise_nclip_cfg;
extern i32 ws_auto_ui_squash, ws_clear_reveal;
extern i32 ws_margin_override, ws_cull_guard_pixels, ws_activation_guard_pixels;
extern u32 ws_gameplay_state_addr;
extern u32 ws_gameplay_state_values[16];
extern i32 ws_gameplay_state_value_count;
extern i32 ws_nw_hud_corners, ws_nw_hud_tag_rects, ws_nw_backdrop, ws_nw_flat_backdrop;
extern i32 ws_nw_phase_backdrop, ws_nw_textured_edges;
extern u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;

// Activity stamps (frame numbers; differences taken as unsigned 32-bit values).
extern u32 ws_last_tag_stamp, ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern u32 ws_last_ovh_stamp, ws_sust_ovh_stamp, ws_last_3d_stamp;
extern u32 ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern u32 ws_ovh_frame, ws_ovh_count, ws_ovh_prev;

// Automatic HUD grouping state that the transforms read.
extern i32 ws_auto_ui_dense;
extern i32 ws_ui_prepass_rank;  // -1 for none
extern u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
// The group anchor of the pre-pass item whose packet key is key; 0 when there is none.
int ws_ui_item_anchor(u32 key, int *anchor);
void ws_ui_prepass_clear();

// The low 32 bits of the host frame counter.
inline u32 ws_frame() { return static_cast<u32>(s_frame_count); }

// Squash ratio not 1:1.
inline bool ws_squashing() { return ws_xnum != ws_xden; }
// The configured aspect is wider than 4:3.
inline bool ws_cfg_wider() { return ws_cfg_den * 4 < ws_cfg_num * 3; }

// Integer division with halves rounded away from zero: (n +- d/2) / d.
inline i64 ws_div_round(i64 n, i64 d) { return (n >= 0 ? n + d / 2 : n - d / 2) / d; }
// x scaled about anchor a by the squash ratio.
inline i32 ws_scale_about(i32 x, i32 a) {
  return a + static_cast<i32>(ws_div_round(static_cast<i64>(x - a) * ws_xnum, ws_xden));
}
inline i32 ws_scale_width(i32 w) {
  const i32 r = static_cast<i32>((static_cast<i64>(w) * ws_xnum + ws_xden / 2) / ws_xden);
  return r < 1 ? 1 : r;
}

// Display height in lines (240 when the display reports 0).
i32 ws_disp_h();
// The base of the screen-third rules: the local viewport X while one is in force, else 0.
i32 ws_screen_base();
// The screen-third anchor of an element at x, w (split-screen aware).
i32 ws_third_anchor(i32 x, i32 w);
// Whether the drawing area overlaps the displayed area (giving the display X).
int ws_display_viewport_draw_target(int *x);
// Whether drawing goes to a widescreen target this moment (the wide cull window applies).
bool ws_drawing_to_wide_target();

// The current packet address (-1 before the first GP0 word after a reset).
i32 ws_packet_addr();
// The tag anchor of the current packet: 1 when tagged.
int ws_tag_lookup(i32 *anchor);
// Tagged anchor while squashing on a widened frame.
int ws_tagged_anchor(i32 *anchor);
// Squash transforms.
int ws_sprt_fixed_transform(int *x, int y, int w);
int ws_auto_ui_transform_rect(int *x, int y, int *w, int h);
int ws_auto_ui_transform_quad(int *xs, const int *ys);
int ws_nw_hud_shift(int x, int w);
void ws_nw_hud_shift_vertices(int *xs, int n);
int ws_nw_backdrop_stretch_quad(int *xs, const int *ys);
// Records the overhang statistics of an untagged polygon.
void ws_note_overhang(const int *xs, int n);

// Forgets the cached environment switch (tests).
void ws_force_2d_forget();
// Diagnostics recording (census and backdrop-query range).
void ws_census_record(u8 opcode);
void ws_bdg_src_note(i32 addr);
int ws_dbg_gate_decide(u8 opcode, int *answer);
// Backdrop ring append (the interpreter and compiled-code paths).
void psx_ws_backdrop_ring_note(u32 pc, i32 kind, i32 wc, i32 o, i32 fin, i32 ext, i32 cam,
                               i32 cnt, u32 base, u32 dl);
// Split-screen trace (GP0 E3/E4, vblank, reset).
void split_trace_note_draw_area();
void split_trace_vblank();
void split_trace_reset();
// Recomputes g_ws_guest_hooks_on after a site table changed.
void ws_guest_hooks_refresh();
// Aspect cone: whether sites are configured, and the global counters and high-water marks.
int ws_aspect_cone_configured();
void ws_aspect_cone_stats(u64 *counters8, u32 *highwater3);
