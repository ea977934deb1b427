/*
 * Interface of the software renderer. The setters store state in shared globals and the calls that
 * use it read it later, so state has to be set before the primitive it applies to.
 * sw_renderer_init supplies the VRAM pointer; fills, copies and transfers do nothing until it is
 * set. Changing the scale discards the scaled copy and the wide surfaces, so a wide target must be
 * selected again afterwards. The display functions convert finished pixels to 32-bit output and
 * return the number of pixels written, or 0 when there is nothing to show.
 */
#pragma once
// The software back end: the reference rasteriser. It draws into the GPU's VRAM (the
// authoritative copy), into a scaled copy of VRAM at internal scales 2 to 4, and into the current
// widescreen surface when one is selected.
#include "core/cpu_context.h"

// Slots of the renderer operation table.
void sw_renderer_init(u16 *vram);
// Values outside 1 to 4 are clamped. The new scaled copy starts zeroed and is not filled from VRAM
// here.
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(u32 word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
void sw_fill_rect(int x, int y, int w, int h, u16 colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1,
                                      int u1, int v1, int rgb1, int x2, int y2, int u2, int v2,
                                      int rgb2, u16 clut_x, u16 clut_y, u16 texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                           u16 texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
// The pitch is in bytes, so the rows of out may be padded.
int sw_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h);
// Sizes are in VRAM pixels, so out needs room for scale * w by scale * h.
int sw_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h);
void sw_vram_write(int x, int y, u16 value);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *src);
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *dst);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);
void sw_wide_configure(int wide_width, int side_offset);
void sw_wide_set_target(int base_x);
void sw_wide_disable_target();
void sw_wide_clear(int base_x, int y, int h, u16 colour);
void sw_wide_clear_margins(int base_x, int y, int h, u16 colour, u32 flags);
int sw_render_wide_display(u32 *out, int pitch_bytes, int base_x, int y, int h);
// The capacity is counted in pixels; a buffer too small for the whole surface gets nothing and the
// result is 0.
int sw_wide_dump_full(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x);

// Outside the table.
int sw_perspective_triangle_count();
int sw_wide_width();
void sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, u16 clut_x, u16 clut_y,
                       u16 texpage, u32 rgb, int semi, int mode, int raw);
