// The renderer operation table, its software instance, the forwarders and back-end selection.
#include "gpu/renderer_ops.h"

#include <cstdio>

#include "gpu/sw_renderer.h"

// The entries are matched to the struct by position. Neighbours of the same type, such as
// sw_render_display and sw_render_display_hires, could be swapped without a compile error. Every
// optional slot is filled, so the software renderer also reports widescreen support.
const gr_backend_ops SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};

// Active from the first instruction, before any selection.
const gr_backend_ops *g_b = &SW_BACKEND;
// Kind of the table g_b points at, 0 being software. gr_set_backend changes both together.
static int g_effective = 0;
// The hardware tables, offered from above when the machine is wired.
static const gr_backend_ops *g_offered[3] = {nullptr, nullptr, nullptr};

// Only stores the pointers, so the tables must outlive their use and the active renderer does not
// change. Slot 0 stays null because software needs no offer.
void gr_offer_backends(const gr_backend_ops *opengl, const gr_backend_ops *vulkan) {
  g_offered[1] = opengl;
  g_offered[2] = vulkan;
}

// Moves the pointer and nothing else: the new table's init is not called here and no scale,
// drawing area or other setting is carried over. gpu_reset_state, for one, runs gr_init on
// whichever table is active by then.
void gr_set_backend(int which) {
  // Also keeps the index inside g_offered.
  if (which == 1 || which == 2) {
    const gr_backend_ops *table = g_offered[which];
    const char *kind = which == 1 ? "opengl" : "vulkan";
    if (table) {
      g_b = table;
      g_effective = which;
      std::printf("vantrel: renderer = %s (%s)\n", kind, table->name ? table->name : "");
      return;
    }
    // Not an error for the caller: control goes on to the software lines below, which also serve
    // every other value of which, without a message.
    std::printf("vantrel: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                kind);
  }
  g_effective = 0;
  g_b = &SW_BACKEND;
}

// Tells what is in use, not what was asked for: after a request for 2 with no Vulkan table offered
// it returns 0.
int gr_backend() { return g_effective; }
// Decided by the presentation slot alone; the other wide slots are not looked at.
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

// This and the other forwarders without a null test need their slot filled in every table; a null
// there would be called.
void gr_init(u16 *vram) { g_b->init(vram); }
void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
void gr_set_texture_filter(int on) { g_b->set_texture_filter(on); }
int gr_texture_filter() { return g_b->texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) { g_b->set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }
void gr_set_texture_window(u32 word) { g_b->set_texture_window(word); }
void gr_set_color_modulation(int r, int g, int b, int raw) {
  g_b->set_color_modulation(r, g, b, raw);
}

// An optional slot. Without it the positions are dropped, and the draw call that follows still has
// its whole-pixel coordinates.
void gr_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
  if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

// Optional in the same way: a table without it never hears of the weights.
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}

// The cast keeps the low 16 bits, so 0x12345678 would arrive as 0x5678. Callers must pass a colour
// already in VRAM format, not a 24-bit one.
void gr_fill_rect(int x, int y, int w, int h, u32 colour) {
  g_b->fill_rect(x, y, w, h, static_cast<u16>(colour));
}

void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  g_b->copy_rect(sx, sy, dx, dy, w, h);
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour) {
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, static_cast<u16>(colour));
}

// Each corner colour is cut to 16 bits separately, as in gr_fill_rect.
void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2,
                              u32 c2) {
  g_b->draw_gouraud_triangle(x0, y0, static_cast<u16>(c0), x1, y1, static_cast<u16>(c1), x2, y2,
                             static_cast<u16>(c2));
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage) {
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                              texpage);
}

// Unlike the Gouraud colours, the three rgb values go through at full int width.
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1,
                                      int u1, int v1, int rgb1, int x2, int y2, int u2, int v2,
                                      int rgb2, u16 clut_x, u16 clut_y, u16 texpage, int raw) {
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2,
                                     rgb2, clut_x, clut_y, texpage, raw);
}

void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour) {
  g_b->draw_flat_rect(x, y, w, h, static_cast<u16>(colour));
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                           u16 texpage) {
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}

// Takes a second pair of texture coordinates where gr_draw_textured_rect has only one, so the
// texture span is given apart from w and h.
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage) {
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour) {
  g_b->draw_line(x0, y0, x1, y1, static_cast<u16>(colour));
}

// Shaded polylines end up here one segment at a time, with the colours of the previous and the new
// vertex.
void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
  g_b->draw_shaded_line(x0, y0, static_cast<u16>(c0), x1, y1, static_cast<u16>(c1));
}

// The table's own result is handed back unchanged, here and in the high-resolution variant.
int gr_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
  return g_b->render_display(out, pitch_bytes, x, y, w, h);
}

int gr_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
  return g_b->render_display_hires(out, pitch_bytes, x, y, w, h);
}

void gr_vram_write(int x, int y, u16 value) { g_b->vram_write(x, y, value); }
// GPUREAD and the mask test of gp0_store_half read pixels through here, so they get the active
// renderer's answer and not a direct look at s_vram.
u16 gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }

// gp0_commit_cpu_to_vram passes the rectangle unsplit, so x + w or y + h may run past the edge of
// VRAM and the table has to cope with that.
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *src) {
  g_b->vram_transfer_in(x, y, w, h, src);
}

void gr_vram_transfer_out(int x, int y, int w, int h, u16 *dst) {
  g_b->vram_transfer_out(x, y, w, h, dst);
}

// The four values are two corners, not a corner and a size. gpu_snapshot_read calls this after a
// restore.
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int *x1, int *y1, int *x2, int *y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// From here on every slot is optional, so a renderer without a widescreen surface can leave them
// null and callers need not ask first.
void gr_wide_configure(int wide_width, int side_offset) {
  if (g_b->wide_configure) g_b->wide_configure(wide_width, side_offset);
}

void gr_wide_set_target(int base_x) {
  if (g_b->wide_set_target) g_b->wide_set_target(base_x);
}

// Does nothing if the slot is null, like gr_wide_set_target, so the two can be called in pairs on
// any table.
void gr_wide_disable_target() {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
}

void gr_wide_clear(int base_x, int y, int h, u16 colour) {
  if (g_b->wide_clear) g_b->wide_clear(base_x, y, h, colour);
}

// The flags are passed on as they are; their meaning is left to the table.
void gr_wide_clear_margins(int base_x, int y, int h, u16 colour, u32 flags) {
  if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, h, colour, flags);
}

// 0 is also the answer when the slot is null, the same case in which gr_wide_supported returns 0.
int gr_render_wide_display(u32 *out, int pitch_bytes, int base_x, int y, int h) {
  return g_b->render_wide_display ? g_b->render_wide_display(out, pitch_bytes, base_x, y, h) : 0;
}

// When the slot is null, out_w and out_h are not written, so a caller must look at the result
// before using them.
int gr_wide_dump_full(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x) {
  return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity_pixels, out_w, out_h, base_x) : 0;
}
