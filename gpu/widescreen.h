#pragma once
// The widescreen engine: lets a game written for a 4:3 screen fill a wider display, either by
// squashing its 2D elements while the host stretches the picture (mode 1) or by drawing into wider
// surfaces of the renderer that the host presents 1:1 (mode 2, native wide). With widescreen off
// (mode 0, scale 1:1) every hook leaves the primitive unchanged and no widescreen surface is drawn
// into. Everything runs on the emulation thread.
#include "core/cpu_context.h"

// --- Configuration (host start-up from game.toml, the host's projection refresh, debug commands)

void gpu_ws_configure(int num, int den, u32 anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int flag);
void gpu_ws_set_auto_ui_squash(int flag);
void gpu_ws_set_clear_reveal(int flag);
void gpu_ws_set_gte_game_mode(int flag);
void gpu_ws_set_precise_nclip(int flag);
void gpu_ws_set_gameplay_state_gate(u32 addr, const u32 *values, int count);
void gpu_ws_set_margin_override(int pixels);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_nw_hud_corners(int flag);
void gpu_ws_set_nw_hud_tag_rects(int flag);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(int flag);
void gpu_ws_set_nw_flat_backdrop(int flag);
int gpu_ws_nw_flat_backdrop_enabled();
void gpu_ws_set_nw_phase_backdrop(int flag);
void gpu_ws_set_nw_textured_edges(int flag, int percentage);
// Where the engine learns whether the motion decoder decoded colour within the last n frames;
// the layer above the GPU fills it at machine construction (null: never).
void gpu_ws_set_movie_probe(int (*recently_active)(int frames));

// Guest-code site tables (addresses are masked with 0x1FFFFFFF; counts are clamped).
void gpu_ws_set_explicit_cull_sites(const u32 *bias, int nbias, const u32 *slti, int nslti,
                                    const u32 *range, int nrange);
void gpu_ws_set_slti_lower_cull_sites(const u32 *addrs, int n);
void gpu_ws_set_negsub_cull_sites(const u32 *addrs, int n);
void gpu_ws_set_vxrange_cull_sites(const u32 *addrs, int n);
void gpu_ws_set_depth_cull_sites(const u32 *addrs, int n);
void gpu_ws_set_plane_nx_sites(const u32 *addrs, int n);
void gpu_ws_set_xclip_load_sites(const u32 *addrs, int n);
void gpu_ws_set_cull_keep_sites(const u32 *addrs, const u32 *words, const u32 *results, int n);
void gpu_ws_set_angle_sites(const u32 *addrs, const u32 *words, int n);
void gpu_ws_set_signed_x_bound_sites(const u32 *addrs, const u32 *words, int n);
void psx_ws_set_backdrop_sites(const u32 *addrs, int n);
void gpu_ws_set_cull_imms(const u32 *w_imms, int nw, const u32 *h_imms, int nh);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
// Aspect-cone sites (per-site lists after the first two may be null) and parameters.
void gpu_ws_set_aspect_cone(const u32 *addrs, const u32 *words, const u32 *thresholds, const u32 *obj_regs,
                            const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *guards, int n,
                            u32 forward_addr, u32 type_offset, u32 hysteresis, u32 reserve, const u32 *count_addrs,
                            const u32 *capacities, const u32 *masks);
// 1 while any guest-code site table or automatic detection is configured: the interpreter asks
// the predicates below only then.
extern int g_ws_guest_hooks_on;

// --- Frame classification and geometry

extern i32 ws_mode;
extern i32 ws_xnum, ws_xden;
extern i32 ws_cfg_num, ws_cfg_den;
int gpu_ws_present_native_43();
int ws_active();
int ws_native_wide_active();
int ws_nw_extra();
int ws_nw_present_width();
int gpu_ws_precise_nclip_enabled();
// The precise culling decision is configured (precise-vertex tracking must run).
int gpu_ws_precise_cull_configured();
void psx_ws_note_gte_project(int count);
// Displayed width in pixels (one half while a split-screen viewport is in force).
i32 ws_disp_w();
// Side offset for the configured aspect; and the same while native wide is active, else 0.
i32 ws_nw_configured_offset();
i32 ws_nw_offset();
// Re-chooses the back end's widescreen surface.
void ws_nw_sync_target();
// Framebuffer bases named by GP1(05), up to four distinct values, oldest first.
extern i32 ws_fb_base[4];
extern i32 ws_fb_base_count;
void ws_note_fb_base(i32 x);

// Backdrop stretching of widescreen surfaces by the software back end: switch and percentage
// (0 = derived from the widths).
extern i32 g_ws_bd_stretch_on;
extern i32 g_ws_bd_stretch_pct;
// Phase threshold and phase mode of the backdrop stretch, for the hardware back ends.
extern i32 g_ws_bd_phase_thresh;
extern i32 g_ws_bd_phase_mode;
// Textured-edge stretch percentage, read by the hardware back ends.
extern i32 g_ws_tex_edge_pct;

// --- Split-screen local viewports

int gpu_last_frame_vertical_split_screen();
int gpu_vertical_split_debug(int *recent, int *left_age, int *right_age);
int ws_local_viewport_in_force();
int ws_local_viewport_layout(int *vx, int *half, int *wide, int *side);
int ws_local_viewport_draw_target(int *x);
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
void gpu_ws_set_netplay_local_viewport(int enable, int slot);

// --- Sprite tags and primitive transforms

// Called after the game's sprite function built a packet (a0 holds its address).
i32 psx_ws_sprite_tag(PsxCpuContext *ctx);
int psx_ws_prim_is_tagged();
int ws_axis_aligned_quad(const int x[4], const int y[4]);
void ws_expand_fullscreen_rect(int *x, int y, int *w, int h);
int psx_ws_prim_in_backdrop();
void ws_bg_phase_note(u8 opcode);
int ws_ui_anchor_for_bounds(int x, int w, int dw);

// --- Guest-code predicates (the interpreter, translated code and compiled overlays)

i32 psx_ws_x_margin();
i32 psx_ws_activation_margin();
int psx_ws_cull_slti(i32 v, u32 imm);
int psx_ws_cull_bltz(i32 v);
int psx_ws_cull_slti_lower(i32 v, u32 imm);
int psx_ws_cull_sltiu(i32 v, u32 imm);
int psx_ws_cull_vxrange(i32 v, u32 imm);
u32 psx_ws_xclip_bound(u32 v);
u32 psx_ws_cull_keep_result(u32 vanilla, u32 forced);
i32 psx_ws_player_x_bound(i32 v);
i32 psx_ws_depth_bound(i32 v);
i32 psx_ws_plane_nx(i32 v);
i32 psx_ws_widen_angle_q12(i32 a, i32 m);
i32 psx_ws_angle_widen(i32 imm);
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_backdrop_site(u32 pc);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 vanilla, u32 *out);
int psx_ws_angle_site(u32 pc, u32 word, u32 *out);
int psx_ws_aspect_cone_site(const u32 *regs, u32 pc, u32 word, u32 vanilla, u32 *out);
int psx_ws_aspect_cone_result(u32 pc, int vanilla, u32 object, i32 x, i32 z, i32 y);
int psx_ws_aspect_cone_contains(double a, double b, double c, double d, double e, double f, i32 g, i32 h);
int psx_ws_func_has_screen_cull(const u32 *words, int n);
int psx_ws_cull_bltz_at(const u32 *words, int n, int i);
int psx_ws_is_cull_w_imm(u32 imm);
int psx_ws_auto_cull_on();
int psx_ws_backdrop_preload();
i32 psx_ws_backdrop_value(i32 v, int upper, i32 wc);
i32 psx_ws_backdrop_x(i32 v);
// Appends a backdrop event to the diagnostics ring (the interpreter's backdrop step).
void psx_ws_backdrop_ring_note(u32 pc, i32 kind, i32 wc, i32 o, i32 fin, i32 ext, i32 cam, i32 cnt,
                               u32 base, u32 dl);
// Backdrop range the interpreter's backdrop step found (g_ws_bd_from_interp and g_ws_bd_margin
// live with the core's shared state).
extern u32 g_ws_backdrop_lo, g_ws_backdrop_hi;

// --- 2D background column streaming

void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr,
                           u32 ring_cols, u32 layer_count, u32 layer_struct_stride, u32 packet_cap);
int gpu_ws_bg2d_set_parent_links(int flag);
void gpu_ws_tov6_set_freshfix(int flag);
int gpu_ws_tov6_freshfix_get();
u64 gpu_ws_tov6_refill_cols();
u64 gpu_ws_tov6_validate(u64 *mismatches);
i32 psx_ws_bg2d_stream_left(i32 x);
i32 psx_ws_bg2d_stream_right(i32 x);
i32 psx_ws_bg2d_startx(i32 x);
i32 psx_ws_bg2d_startcol(i32 col, u32 mask);
i32 psx_ws_bg2d_cols(i32 n);
int psx_ws_bg2d_undercap(i32 count, i32 native_cap);
i32 psx_ws_tov6_bg_stream_left(i32 x);
i32 psx_ws_tov6_bg_stream_right(i32 x);
i32 psx_ws_tov6_bg_startx(i32 x);
i32 psx_ws_tov6_bg_startcol(i32 col);
i32 psx_ws_tov6_bg_cols(i32 n);
int psx_ws_tov6_bg_undercap(i32 count);
u32 psx_ws_tov6_bg_bufbase(u32 addr);
void psx_ws_tov6_bg_refill_all();
void psx_ws_tov6_bg_stage_init();

// --- Hook points of GP0 command execution

// Census, backdrop phase and 3D stamp of every drawing command 0x20-0x7F, before it executes.
void ws_note_command(u8 opcode);
void ws_hook_vertices(u8 opcode, int *xs, int *ys, int n);
void ws_hook_rect(u8 opcode, int *x, int y, int *w, int h);
// Fixed-size and dot rectangles: the width to draw (size when untransformed).
int ws_hook_sprite_width(u8 opcode, int *x, int y, int size);
void ws_cull_window(int *left, int *top, int *right, int *bottom);
void ws_fill_wide_clear(int x, int y, int h, u16 colour);
void ws_note_draw_area();

// --- Hook points of GP1, the vblank and the GPU reset

void ws_on_display_enable_write(u32 word, int display_currently_on);
void ws_vblank_roll();
void ws_on_gpu_reset();
