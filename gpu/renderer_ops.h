/*
 * Lets the GPU code draw, move VRAM pixels and produce display images without knowing which
 * renderer does the work. A gr_backend_ops table has one function pointer per operation, g_b
 * points at the active table, and the gr_ functions call through it. A hardware table has to be
 * offered with gr_offer_backends before gr_set_backend can select it; gr_init then hands the VRAM
 * array to the active table. Blending, mask bits, texture window and drawing area are not
 * arguments of the draw calls, so they have to be set beforehand.
 */
#pragma once
// The renderer operation table: every drawing, VRAM and display-conversion operation of the GPU
// goes through the active table by way of the gr_ forwarders.
#include "core/cpu_context.h"

// SW_BACKEND fills this struct by position, so a new or moved member needs the same change there.
// Optional members, which may be null, are set_precise_triangle, set_perspective_triangle and
// everything from wide_configure down; the forwarders call the rest without a test.
struct gr_backend_ops {
  // Used in the start-up message for hardware tables; null prints as an empty string.
  const char *name;
  // gpu_reset_state calls this on every reset, so it has to stand being called again on a running
  // renderer.
  void (*init)(u16 *vram);
  void (*set_scale)(int scale);
  int (*scale)();
  void (*set_texture_filter)(int on);
  int (*texture_filter)();
  // The two values arrive together: a polyline, for example, sends its own enable bit with the
  // mode currently held in g_gpu.
  void (*set_semi_transparency)(int enabled, int mode);
  void (*set_mask_bits)(int set_mask, int check_mask);
  void (*set_texture_window)(u32 word);
  void (*set_color_modulation)(int r, int g, int b, int raw);
  void (*set_precise_triangle)(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2);
  void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);
  // Colours are 16 bits wide in the table, while the forwarders accept u32 and narrow it.
  void (*fill_rect)(int x, int y, int w, int h, u16 colour);
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
  void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                                u16 c2);
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                 int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                                 u16 texpage);
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1,
                                        int u1, int v1, int rgb1, int x2, int y2, int u2, int v2,
                                        int rgb2, u16 clut_x, u16 clut_y, u16 texpage, int raw);
  void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                             u16 texpage);
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    u16 clut_x, u16 clut_y, u16 texpage);
  void (*draw_line)(int x0, int y0, int x1, int y1, u16 colour);
  void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
  int (*render_display)(u32 *out, int pitch_bytes, int x, int y, int w, int h);
  int (*render_display_hires)(u32 *out, int pitch_bytes, int x, int y, int w, int h);
  void (*vram_write)(int x, int y, u16 value);
  // The GPU port code wraps its coordinates first, so its calls stay within 0..1023 and 0..511.
  u16 (*vram_read)(int x, int y);
  // src holds w * h pixels, row after row without gaps. The GPU passes a static buffer that the
  // next transfer overwrites, so a table that uploads later needs its own copy.
  void (*vram_transfer_in)(int x, int y, int w, int h, const u16 *src);
  void (*vram_transfer_out)(int x, int y, int w, int h, u16 *dst);
  void (*set_draw_area)(int x1, int y1, int x2, int y2);
  void (*get_draw_area)(int *x1, int *y1, int *x2, int *y2);
  void (*set_draw_offset)(int x, int y);
  // Start of the widescreen group, which a table may leave out.
  void (*wide_configure)(int wide_width, int side_offset);
  void (*wide_set_target)(int base_x);
  void (*wide_disable_target)();
  void (*wide_clear)(int base_x, int y, int h, u16 colour);
  void (*wide_clear_margins)(int base_x, int y, int h, u16 colour, u32 flags);
  // Filling this slot is what makes gr_wide_supported return 1.
  int (*render_wide_display)(u32 *out, int pitch_bytes, int base_x, int y, int h);
  int (*wide_dump_full)(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x);
};

// The extern matters: a const object at namespace scope is otherwise private to its source file in
// C++.
extern const gr_backend_ops SW_BACKEND;

// The active table; points at SW_BACKEND before any selection.
extern const gr_backend_ops *g_b;

// The hardware renderers' tables, offered by the layer above the GPU when the machine is wired;
// null for a renderer that is not built in.
void gr_offer_backends(const gr_backend_ops *opengl, const gr_backend_ops *vulkan);
// 1 asks for OpenGL, 2 for Vulkan, anything else for software.
void gr_set_backend(int which);
// The selected kind: 0 software, 1 opengl, 2 vulkan.
int gr_backend();
// 1 when the active table can present a widescreen surface.
int gr_wide_supported();

// Goes to the table active at the time of the call; one selected later has not seen it.
void gr_init(u16 *vram);
void gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int on);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(u32 word);
void gr_set_color_modulation(int r, int g, int b, int raw);
// No effect on a table without the slot, so callers need not check for support.
void gr_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
// Only the low 16 bits of the colour count, here and in the flat, Gouraud and line calls.
void gr_fill_rect(int x, int y, int w, int h, u32 colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2,
                              u32 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1,
                                      int u1, int v1, int rgb1, int x2, int y2, int u2, int v2,
                                      int rgb2, u16 clut_x, u16 clut_y, u16 texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                           u16 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);
int gr_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, u16 value);
u16 gr_vram_read(int x, int y);
// The source must be packed with a row length of w, not the 1024 of VRAM.
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *src);
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int wide_width, int side_offset);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target();
void gr_wide_clear(int base_x, int y, int h, u16 colour);
void gr_wide_clear_margins(int base_x, int y, int h, u16 colour, u32 flags);
// Returns 0 without touching out when the active table has no wide presentation.
int gr_render_wide_display(u32 *out, int pitch_bytes, int base_x, int y, int h);
// On a table without this operation the result is 0 and the size outputs keep their old contents.
int gr_wide_dump_full(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x);
