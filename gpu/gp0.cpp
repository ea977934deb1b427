// GP0 command execution: decode a collected command, apply the drawing offset, drop primitives the
// GPU cannot draw or that lie wholly outside the drawing area, split quads, and hand the result to
// the renderer.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_precise.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"

// Range and count of the vertical drawing offsets set by 0xE5. The extreme starting values let the
// first offset replace both limits.
i32 g_doff_min_this = INT_MAX, g_doff_max_this = -INT_MAX, g_doff_cnt_this = 0;
i32 g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;

namespace {

// The collected command words. Word 0 holds the opcode in its top byte and, for drawing commands,
// a 24-bit colour below it.
const u32 *cmd() { return g_gpu.gp0_cmd_buf; }

// A vertex word carries x in its low half and y in its high half.
inline i32 vx(u32 w) { return gpu_sext11(w); }
inline i32 vy(u32 w) { return gpu_sext11(w >> 16); }
inline u16 colour_of(u32 w) { return gpu_color24_to_15(w); }
// The palette column is stored in steps of 16 pixels, so field values 0 to 63 give 0 to 1008.
inline u16 clut_x_of(u32 uv) { return static_cast<u16>(((uv >> 16) & 0x3F) * 16); }
inline u16 clut_y_of(u32 uv) { return static_cast<u16>((uv >> 22) & 0x1FF); }
inline int u_of(u32 uv) { return static_cast<int>(uv & 0xFF); }
inline int v_of(u32 uv) { return static_cast<int>((uv >> 8) & 0xFF); }
// This flag and the raw flag are the two lowest opcode bits: 0x2E is semi-transparent and not raw,
// 0x2D is raw and opaque.
inline bool semi_of(u32 w0) { return (w0 >> 25) & 1; }
inline bool raw_of(u32 w0) { return (w0 >> 24) & 1; }

// Texture page settings carried by a textured polygon's attribute; they outlive a dropped polygon.
void store_texpage(u32 uv_word) {
  // The attribute sits above the texel coordinates in the second vertex's UV word. It writes the
  // same four fields as 0xE1, so later rectangles, which carry no page of their own, use this
  // page.
  const u32 t = uv_word >> 16;
  g_gpu.texpage_x = static_cast<i32>(t & 15);
  g_gpu.texpage_y = static_cast<i32>((t >> 4) & 1);
  g_gpu.semi_transparency = static_cast<i32>((t >> 5) & 3);
  g_gpu.texpage_colors = static_cast<i32>((t >> 7) & 3);
  gpustat_stale();
}

inline u16 texpage_attr(u32 uv_word) { return static_cast<u16>((uv_word >> 16) & 0x1FF); }

// Packs the stored settings into the bit layout store_texpage unpacks. Page x 5, page y 1, blend
// mode 2 and colour mode 1 give 5 + 16 + 64 + 128 = 0xD5.
u16 texpage_from_settings() {
  return static_cast<u16>(g_gpu.semi_transparency << 5 | g_gpu.texpage_y << 4 | g_gpu.texpage_x |
                          g_gpu.texpage_colors << 7);
}

// The GPU cannot draw a triangle wider than 1023 or taller than 511 pixels.
bool triangle_fits(i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
  i32 minx = std::min({x0, x1, x2}), maxx = std::max({x0, x1, x2});
  i32 miny = std::min({y0, y1, y2}), maxy = std::max({y0, y1, y2});
  // The limits apply to the difference between extremes: x from 0 to 1023 passes, 0 to 1024 does
  // not.
  return maxx - minx <= 1023 && maxy - miny <= 511;
}

struct Window {
  int left, top, right, bottom;
};

// The widescreen code receives pointers to a local copy, so its changes to the window do not go
// into the drawing area fields.
Window cull_window() {
  Window w{g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right, g_gpu.draw_area_bottom};
  ws_cull_window(&w.left, &w.top, &w.right, &w.bottom);
  return w;
}

// True when the bounding box lies wholly beyond one edge. Touching an edge counts as inside,
// because the right and bottom limits belong to the area. Needs at least one vertex. A diagonal
// shape may pass although none of its pixels fall inside.
bool out_bbox(const int *xs, const int *ys, int n) {
  int minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
  for (int i = 1; i < n; i++) {
    minx = std::min(minx, xs[i]);
    maxx = std::max(maxx, xs[i]);
    miny = std::min(miny, ys[i]);
    maxy = std::max(maxy, ys[i]);
  }
  Window w = cull_window();
  return maxx < w.left || w.right < minx || maxy < w.top || w.bottom < miny;
}

// x + w is one past the last column, hence >= on the left and top but < on the right and bottom.
// With x = 10 and w = 5 the last column is 14: a left edge of 14 keeps the rectangle, 15 drops it.
bool rect_out(int x, int y, int w, int h) {
  Window c = cull_window();
  return c.left >= x + w || c.right < x || c.top >= y + h || c.bottom < y;
}

void add_offset(int *xs, int *ys, int n) {
  for (int i = 0; i < n; i++) {
    xs[i] += g_gpu.draw_offset_x;
    ys[i] += g_gpu.draw_offset_y;
  }
}

// The blend mode comes from the current page settings, so textured polygons must run store_texpage
// before this.
void set_semi(u32 w0) { gr_set_semi_transparency(semi_of(w0), g_gpu.semi_transparency); }

void set_modulation(u32 w0) {
  gr_set_color_modulation(static_cast<int>(w0 & 0xFF), static_cast<int>((w0 >> 8) & 0xFF),
                          static_cast<int>((w0 >> 16) & 0xFF), raw_of(w0));
}

void halt_unimplemented(u8 op, u32 word) {
  char reason[96];
  std::snprintf(reason, sizeof(reason), "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op,
                word);
  psx_fatal_halt(reason);
}

// A quad's second half is drawn as (P2, P1, P3).
void arm_second_half(int i0, int i1, int i2, const int *xs, const int *ys) {
  // The indices name the command words holding P2, P1 and P3, and the coordinates are put in the
  // same order. The draw call that follows must use that order too.
  const i32 hx[3] = {xs[2], xs[1], xs[3]}, hy[3] = {ys[2], ys[1], ys[3]};
  prepare_precise_triangle(i0, i1, i2, hx, hy);
}

// Widescreen hook, drawing offset and cull of a primitive's vertices; false when it is dropped.
bool place_vertices(u32 w0, int *xs, int *ys, int n) {
  // The hook works on coordinates as sent, while the cull needs them with the offset, to compare
  // them with the drawing area. The arrays are changed in place even when the result is false.
  ws_hook_vertices(static_cast<u8>(w0 >> 24), xs, ys, n);
  add_offset(xs, ys, n);
  return !out_bbox(xs, ys, n);
}

// Size is tested on the coordinates as sent, before the widescreen hook can alter them. An
// oversized triangle never reaches the hook.
bool place_triangle(u32 w0, int *xs, int *ys) {
  return triangle_fits(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]) && place_vertices(w0, xs, ys, 3);
}

// A textured rectangle of w x h texels, drawn drawn_w pixels wide: scaled when the widescreen
// hook changed its width. Its texture page is the current one.
void draw_textured_rect(const u32 *c, int x, int y, int drawn_w, int w, int h) {
  set_modulation(c[0]);
  set_semi(c[0]);
  const int u = u_of(c[2]), v = v_of(c[2]);
  const u16 page = texpage_from_settings();
  // w stays the texel count while drawn_w is the width on screen. With u = 16, w = 16 and drawn_w
  // = 12, the scaled call maps texels from 16 up to an end of 32 onto 12 pixels.
  if (drawn_w == w)
    gr_draw_textured_rect(x, y, w, h, u, v, clut_x_of(c[2]), clut_y_of(c[2]), page);
  else
    gr_draw_textured_rect_scaled(x, y, drawn_w, h, u, v, u + w, v + h, clut_x_of(c[2]),
                                 clut_y_of(c[2]), page);
}

// 0x20-0x23
void exec_flat_triangle() {
  const u32 *c = cmd();
  int xs[3] = {vx(c[1]), vx(c[2]), vx(c[3])}, ys[3] = {vy(c[1]), vy(c[2]), vy(c[3])};
  if (!place_triangle(c[0], xs, ys)) return;
  set_semi(c[0]);
  // The numbers 1, 2, 3 are the positions of the vertex words in the command, not vertex numbers;
  // they change with each command's layout.
  prepare_precise_triangle(1, 2, 3, xs, ys);
  gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colour_of(c[0]));
}

// 0x24-0x27
void exec_textured_triangle() {
  const u32 *c = cmd();
  // Must come before the early return, so a culled triangle still changes the page, and before
  // set_semi, which reads the blend mode stored here.
  store_texpage(c[4]);
  // Vertices are in words 1, 3 and 5, each followed by its UV word. The first UV word also carries
  // the palette position, the second the page.
  int xs[3] = {vx(c[1]), vx(c[3]), vx(c[5])}, ys[3] = {vy(c[1]), vy(c[3]), vy(c[5])};
  if (!place_triangle(c[0], xs, ys)) return;
  set_modulation(c[0]);
  set_semi(c[0]);
  prepare_precise_triangle(1, 3, 5, xs, ys);
  prepare_texture_triangle(1, 3, 5);
  gr_draw_textured_triangle(xs[0], ys[0], u_of(c[2]), v_of(c[2]), xs[1], ys[1], u_of(c[4]),
                            v_of(c[4]), xs[2], ys[2], u_of(c[6]), v_of(c[6]), clut_x_of(c[2]),
                            clut_y_of(c[2]), texpage_attr(c[4]));
}

// 0x30-0x33
void exec_gouraud_triangle() {
  const u32 *c = cmd();
  // Colours and vertices alternate: the colours are in words 0, 2 and 4, the vertices in 1, 3 and
  // 5.
  int xs[3] = {vx(c[1]), vx(c[3]), vx(c[5])}, ys[3] = {vy(c[1]), vy(c[3]), vy(c[5])};
  if (!place_triangle(c[0], xs, ys)) return;
  set_semi(c[0]);
  prepare_precise_triangle(1, 3, 5, xs, ys);
  gr_draw_gouraud_triangle(xs[0], ys[0], colour_of(c[0]), xs[1], ys[1], colour_of(c[2]), xs[2],
                           ys[2], colour_of(c[4]));
}

// 0x34-0x37
void exec_shaded_textured_triangle() {
  const u32 *c = cmd();
  store_texpage(c[5]);
  // Three words per vertex, in the order colour, position, UV. That puts the page in word 5
  // instead of word 4.
  int xs[3] = {vx(c[1]), vx(c[4]), vx(c[7])}, ys[3] = {vy(c[1]), vy(c[4]), vy(c[7])};
  if (!place_triangle(c[0], xs, ys)) return;
  // No set_modulation here: the vertex colours and the raw flag go to the renderer as arguments.
  set_semi(c[0]);
  prepare_precise_triangle(1, 4, 7, xs, ys);
  prepare_texture_triangle(1, 4, 7);
  gr_draw_shaded_textured_triangle(
      xs[0], ys[0], u_of(c[2]), v_of(c[2]), static_cast<int>(c[0] & 0xFFFFFF), xs[1], ys[1],
      u_of(c[5]), v_of(c[5]), static_cast<int>(c[3] & 0xFFFFFF), xs[2], ys[2], u_of(c[8]),
      v_of(c[8]), static_cast<int>(c[6] & 0xFFFFFF), clut_x_of(c[2]), clut_y_of(c[2]),
      texpage_attr(c[5]), raw_of(c[0]));
}

// Size test of a quad's halves (P0, P1, P2) and (P1, P2, P3).
void quad_halves(const int *xs, const int *ys, bool *first, bool *second) {
  *first = triangle_fits(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2]);
  *second = triangle_fits(xs[1], ys[1], xs[2], ys[2], xs[3], ys[3]);
}

// A quad is dropped when neither half can be drawn or it lies outside the drawing area.
bool place_quad(u32 w0, int *xs, int *ys, bool *first, bool *second) {
  // The two results are also for the caller, which must skip a half that is too large even when
  // the quad as a whole is kept.
  quad_halves(xs, ys, first, second);
  return (*first || *second) && place_vertices(w0, xs, ys, 4);
}

}  // namespace

// 0x28-0x2B
void gp0_exec_mono_quad() {
  const u32 *c = cmd();
  const u16 colour = colour_of(c[0]);
  int xs[4] = {vx(c[1]), vx(c[2]), vx(c[3]), vx(c[4])};
  int ys[4] = {vy(c[1]), vy(c[2]), vy(c[3]), vy(c[4])};
  bool first, second;
  // place_quad is not used because the full-display test has to run between the size test and the
  // cull, on coordinates without the drawing offset.
  quad_halves(xs, ys, &first, &second);
  if (!first && !second) return;

  // A quad covering the whole display is drawn as one rectangle, without culling.
  gpu_display_info di;
  gpu_get_display_info(&di);
  // A reported height of 0 falls back to 240 lines, so the test below does not accept a quad of
  // arbitrary height.
  const int disp_h = di.height ? di.height : 240;
  // Requires P0 top left, P1 top right, P2 bottom left and P3 bottom right, with no mirroring. For
  // a 320 by 240 display, corners (0, 0) and (320, 240) qualify; a right edge at 319 does not.
  if (xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] && xs[0] < xs[1] &&
      ys[0] < ys[2] && xs[0] <= 0 && ys[0] <= 0 && xs[1] >= ws_disp_w() && ys[2] >= disp_h) {
    int x = xs[0], w = xs[1] - xs[0], h = ys[2] - ys[0];
    ws_expand_fullscreen_rect(&x, ys[0], &w, h);
    set_semi(c[0]);
    // place_vertices has not run on this path, so the offset is added by hand.
    gr_draw_flat_rect(x + g_gpu.draw_offset_x, ys[0] + g_gpu.draw_offset_y, w, h, colour);
    return;
  }

  if (!place_vertices(c[0], xs, ys, 4)) return;
  set_semi(c[0]);

  if (semi_of(c[0]) && ws_axis_aligned_quad(xs, ys)) {
    // Corners may come in mirrored order, so the extremes are taken over all four. The size is
    // their plain difference, which leaves out the right and bottom edges.
    int minx = std::min({xs[0], xs[1], xs[2], xs[3]}), maxx = std::max({xs[0], xs[1], xs[2], xs[3]});
    int miny = std::min({ys[0], ys[1], ys[2], ys[3]}), maxy = std::max({ys[0], ys[1], ys[2], ys[3]});
    // Blending the shared diagonal twice would show a seam.
    gr_draw_flat_rect(minx, miny, maxx - minx, maxy - miny, colour);
    return;
  }
  if (first) {
    prepare_precise_triangle(1, 2, 3, xs, ys);
    gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colour);
  }
  // Tested separately from the first half: one distant corner can make one triangle too large
  // while the other is still drawn.
  if (second) {
    arm_second_half(3, 2, 4, xs, ys);
    gr_draw_flat_triangle(xs[2], ys[2], xs[1], ys[1], xs[3], ys[3], colour);
  }
}

static void exec_gouraud_quad() {
  const u32 *c = cmd();
  int xs[4] = {vx(c[1]), vx(c[3]), vx(c[5]), vx(c[7])};
  int ys[4] = {vy(c[1]), vy(c[3]), vy(c[5]), vy(c[7])};
  const u16 cs[4] = {colour_of(c[0]), colour_of(c[2]), colour_of(c[4]), colour_of(c[6])};
  bool first, second;
  if (!place_quad(c[0], xs, ys, &first, &second)) return;
  if (first || second) {
    // The diagnostics get the placed coordinates but the untouched colour words, so the first one
    // still has the opcode in its top byte.
    const i32 qx[4] = {xs[0], xs[1], xs[2], xs[3]}, qy[4] = {ys[0], ys[1], ys[2], ys[3]};
    const u32 qc[4] = {c[0], c[2], c[4], c[6]};
    gpu_diag_shaded_quad(qx, qy, qc);
  }
  set_semi(c[0]);
  if (first) {
    prepare_precise_triangle(1, 3, 5, xs, ys);
    gr_draw_gouraud_triangle(xs[0], ys[0], cs[0], xs[1], ys[1], cs[1], xs[2], ys[2], cs[2]);
  }
  if (second) {
    // Words 5, 3 and 7 hold P2, P1 and P3, matching the vertex and colour order of the draw call
    // below.
    arm_second_half(5, 3, 7, xs, ys);
    gr_draw_gouraud_triangle(xs[2], ys[2], cs[2], xs[1], ys[1], cs[1], xs[3], ys[3], cs[3]);
  }
}

// 0x2C-0x2F
void gp0_exec_textured_quad() {
  const u32 *c = cmd();
  // Stores the page before the quad can be dropped, and before set_semi picks up the blend mode.
  store_texpage(c[4]);
  int xs[4] = {vx(c[1]), vx(c[3]), vx(c[5]), vx(c[7])};
  int ys[4] = {vy(c[1]), vy(c[3]), vy(c[5]), vy(c[7])};
  const int us[4] = {u_of(c[2]), u_of(c[4]), u_of(c[6]), u_of(c[8])};
  const int vs[4] = {v_of(c[2]), v_of(c[4]), v_of(c[6]), v_of(c[8])};
  const u16 clx = clut_x_of(c[2]), cly = clut_y_of(c[2]), page = texpage_attr(c[4]);
  bool first, second;
  if (!place_quad(c[0], xs, ys, &first, &second)) return;
  set_modulation(c[0]);
  set_semi(c[0]);

  // A screen-aligned quad with an aligned texture is a sprite: one rectangle instead of two
  // triangles.
  if (ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3] && us[0] == us[2] &&
      us[1] == us[3] && vs[0] == vs[1] && vs[2] == vs[3]) {
    // The alignment test accepts mirrored corners, so the sizes need absolute values. A quad with
    // zero width or height falls through to the triangle path.
    const int w = std::abs(xs[0] - xs[1]), h = std::abs(ys[0] - ys[2]);
    if (w > 0 && h > 0) {
      const int x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
      // Takes the texel of whichever vertex is on the left. With x 100 and 68 and u 0 and 32, the
      // rectangle starts at x 68 with u running from 32 to 0. The signed difference of -32 is not
      // the width 32, so a flipped texture goes to the scaled call.
      const int u_start = xs[0] < xs[1] ? us[0] : us[1], u_end = xs[0] < xs[1] ? us[1] : us[0];
      const int v_start = ys[0] < ys[2] ? vs[0] : vs[2], v_end = ys[0] < ys[2] ? vs[2] : vs[0];
      if (u_end - u_start == w && v_end - v_start == h)
        gr_draw_textured_rect(x, y, w, h, u_start, v_start, clx, cly, page);
      else
        gr_draw_textured_rect_scaled(x, y, w, h, u_start, v_start, u_end, v_end, clx, cly, page);
      return;
    }
  }
  if (first) {
    prepare_precise_triangle(1, 3, 5, xs, ys);
    prepare_texture_triangle(1, 3, 5);
    gr_draw_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2],
                              us[2], vs[2], clx, cly, page);
  }
  if (second) {
    arm_second_half(5, 3, 7, xs, ys);
    // Takes its word indices in the same order as arm_second_half, so that texture and position
    // data describe the same corners.
    prepare_texture_triangle(5, 3, 7);
    gr_draw_textured_triangle(xs[2], ys[2], us[2], vs[2], xs[1], ys[1], us[1], vs[1], xs[3], ys[3],
                              us[3], vs[3], clx, cly, page);
  }
}

// 0x3C-0x3F
void gp0_exec_shaded_textured_quad() {
  const u32 *c = cmd();
  store_texpage(c[5]);
  // Twelve words in all: colour, position and UV for each of four corners, with positions in words
  // 1, 4, 7 and 10.
  int xs[4] = {vx(c[1]), vx(c[4]), vx(c[7]), vx(c[10])};
  int ys[4] = {vy(c[1]), vy(c[4]), vy(c[7]), vy(c[10])};
  const int us[4] = {u_of(c[2]), u_of(c[5]), u_of(c[8]), u_of(c[11])};
  const int vs[4] = {v_of(c[2]), v_of(c[5]), v_of(c[8]), v_of(c[11])};
  // Kept as 24-bit colours, unlike the untextured shaded quad, which reduces them to 15 bits
  // first.
  const int rgb[4] = {static_cast<int>(c[0] & 0xFFFFFF), static_cast<int>(c[3] & 0xFFFFFF),
                      static_cast<int>(c[6] & 0xFFFFFF), static_cast<int>(c[9] & 0xFFFFFF)};
  const u16 clx = clut_x_of(c[2]), cly = clut_y_of(c[2]), page = texpage_attr(c[5]);
  const int raw = raw_of(c[0]);
  bool first, second;
  if (!place_quad(c[0], xs, ys, &first, &second)) return;
  set_semi(c[0]);
  if (first) {
    prepare_precise_triangle(1, 4, 7, xs, ys);
    prepare_texture_triangle(1, 4, 7);
    gr_draw_shaded_textured_triangle(xs[0], ys[0], us[0], vs[0], rgb[0], xs[1], ys[1], us[1], vs[1],
                                     rgb[1], xs[2], ys[2], us[2], vs[2], rgb[2], clx, cly, page, raw);
  }
  if (second) {
    arm_second_half(7, 4, 10, xs, ys);
    prepare_texture_triangle(7, 4, 10);
    gr_draw_shaded_textured_triangle(xs[2], ys[2], us[2], vs[2], rgb[2], xs[1], ys[1], us[1], vs[1],
                                     rgb[1], xs[3], ys[3], us[3], vs[3], rgb[3], clx, cly, page, raw);
  }
}

static void exec_line(bool shaded) {
  const u32 *c = cmd();
  // A shaded line has its second colour in word 2, which moves the second vertex to word 3.
  const u32 second_xy = shaded ? c[3] : c[2];
  int xs[2] = {vx(c[1]), vx(second_xy)}, ys[2] = {vy(c[1]), vy(second_xy)};
  // The same limits as for triangles, tested before the hook and the offset are applied.
  if (std::abs(xs[1] - xs[0]) > 1023 || std::abs(ys[1] - ys[0]) > 511) return;
  if (!place_vertices(c[0], xs, ys, 2)) return;
  set_semi(c[0]);
  if (shaded)
    gr_draw_shaded_line(xs[0], ys[0], colour_of(c[0]), xs[1], ys[1], colour_of(c[2]));
  else
    gr_draw_line(xs[0], ys[0], xs[1], ys[1], colour_of(c[0]));
}

// 0x60-0x63
static void exec_flat_rect() {
  const u32 *c = cmd();
  const u8 op = static_cast<u8>(c[0] >> 24);
  int x = vx(c[1]), y = vy(c[1]);
  const u32 wraw = c[2] & 0xFFFF, hraw = c[2] >> 16;
  // Oversized values are clamped, not wrapped: a width of 2000 becomes 1023. The textured
  // rectangle masks its size instead.
  int w = static_cast<int>(wraw > 1023 ? 1023 : wraw);
  int h = static_cast<int>(hraw > 511 ? 511 : hraw);
  ws_expand_fullscreen_rect(&x, y, &w, h);
  ws_hook_rect(op, &x, y, &w, h);
  // Checked after both widescreen calls, since either can change the width.
  if (h == 0 || w < 1) return;
  x += g_gpu.draw_offset_x;
  y += g_gpu.draw_offset_y;
  if (rect_out(x, y, w, h)) return;
  set_semi(c[0]);
  gr_draw_flat_rect(x, y, w, h, colour_of(c[0]));
}

// 0x64-0x67
void gp0_exec_textured_rect() {
  const u32 *c = cmd();
  const u8 op = static_cast<u8>(c[0] >> 24);
  int x = vx(c[1]), y = vy(c[1]);
  // Masking wraps the size, so a width of 1024 becomes 0 and the rectangle is dropped below,
  // unless the hook supplies a width.
  const int w = static_cast<int>(c[3] & 0x3FF), h = static_cast<int>((c[3] >> 16) & 0x1FF);
  // Only this copy goes to the hook; w keeps the texel count that draw_textured_rect compares it
  // with.
  int new_w = w;
  ws_hook_rect(op, &x, y, &new_w, h);
  x += g_gpu.draw_offset_x;
  y += g_gpu.draw_offset_y;
  if (new_w < 1 || h == 0) return;
  if (rect_out(x, y, new_w, h)) return;
  draw_textured_rect(c, x, y, new_w, w, h);
}

// 0x68-0x7F: fixed-size sprites. size 1, 8 or 16.
static void exec_sprite(int size, bool textured) {
  const u32 *c = cmd();
  const u8 op = static_cast<u8>(c[0] >> 24);
  int x = vx(c[1]), y = vy(c[1]);
  int w = ws_hook_sprite_width(op, &x, y, size);
  // For 8 and 16 pixel sprites a hook width of 0 means the normal size. For a single pixel it
  // stays 0 and drops the sprite.
  if (size != 1 && w == 0) w = size;
  if (w < 1) return;
  x += g_gpu.draw_offset_x;
  y += g_gpu.draw_offset_y;
  // The 1x1 textured and the 16x16 flat sprites are left to the back end's clipping.
  const bool culled = !((size == 1 && textured) || (size == 16 && !textured));
  if (culled && rect_out(x, y, w, size)) return;
  if (!textured) {
    set_semi(c[0]);
    gr_draw_flat_rect(x, y, w, size, colour_of(c[0]));
    return;
  }
  // The hook's width is the drawn width, while size remains the number of texels in both
  // directions.
  draw_textured_rect(c, x, y, w, size, size);
}

static void exec_fill() {
  const u32 *c = cmd();
  // The left edge is rounded down to a multiple of 16 and the width up: x 0x25 becomes 0x20, width
  // 17 becomes 32. A width of 0 stays 0. No drawing offset or cull is applied to a fill.
  const int x = static_cast<int>(c[1] & 0x3F0), y = static_cast<int>((c[1] >> 16) & 0x1FF);
  const int w = static_cast<int>(((c[2] & 0x3FF) + 15) & ~15u);
  const int h = static_cast<int>((c[2] >> 16) & 0x1FF);
  const u16 colour = colour_of(c[0]);
  gr_fill_rect(x, y, w, h, colour);
  ws_fill_wide_clear(x, y, h, colour);
}

static void exec_copy() {
  const u32 *c = cmd();
  int w = static_cast<int>(c[3] & 0x3FF), h = static_cast<int>((c[3] >> 16) & 0x1FF);
  // A size field of 0 stands for the full VRAM dimension, as the masks cannot hold 1024 or 512.
  // Fills have no such rule.
  if (w == 0) w = 1024;
  if (h == 0) h = 512;
  gr_copy_rect(static_cast<int>(c[1] & 0x3FF), static_cast<int>((c[1] >> 16) & 0x1FF),
               static_cast<int>(c[2] & 0x3FF), static_cast<int>((c[2] >> 16) & 0x1FF), w, h);
}

static void transfer_rect(u16 *x, u16 *y, u16 *w, u16 *h) {
  const u32 *c = cmd();
  *x = static_cast<u16>(c[1] & 0x3FF);
  *y = static_cast<u16>((c[1] >> 16) & 0x1FF);
  // Zero again selects the full width or height, for both transfer directions.
  u32 ww = c[2] & 0x3FF, hh = (c[2] >> 16) & 0x1FF;
  *w = static_cast<u16>(ww ? ww : 1024);
  *h = static_cast<u16>(hh ? hh : 512);
}

static void exec_cpu_to_vram() {
  // Only sets up the transfer; no pixels move here. The rectangle is written straight into the GPU
  // state, and the word count below depends on it.
  transfer_rect(&g_gpu.vram_write_x, &g_gpu.vram_write_y, &g_gpu.vram_write_w, &g_gpu.vram_write_h);
  g_gpu.vram_write_col = 0;
  g_gpu.vram_write_row = 0;
  // Two 16-bit pixels fit in a command word, and the count rounds up for an odd total: 3 by 3 is 9
  // pixels, so 5 words.
  g_gpu.vram_write_remaining = (static_cast<u32>(g_gpu.vram_write_w) * g_gpu.vram_write_h + 1) / 2;
  g_gpu.gp0_state = 2;
  gpu_diag_a0_begin(g_gpu.vram_write_x, g_gpu.vram_write_y, g_gpu.vram_write_w, g_gpu.vram_write_h);
}

static void exec_vram_to_cpu() {
  transfer_rect(&g_gpu.vram_read_x, &g_gpu.vram_read_y, &g_gpu.vram_read_w, &g_gpu.vram_read_h);
  g_gpu.vram_read_col = 0;
  g_gpu.vram_read_row = 0;
  // Marked active once the rectangle and both counters are in place. No word count is stored in
  // this direction.
  g_gpu.vram_read_active = 1;
  gpustat_stale();
  gpu_diag_c0_begin(g_gpu.vram_read_x, g_gpu.vram_read_y, g_gpu.vram_read_w, g_gpu.vram_read_h);
}

static void exec_environment(u8 op, u32 w) {
  switch (op) {
    case 0xE1:
      // Bits 0 to 8 have the layout of a polygon's page attribute. Bits 9 to 11 can be changed
      // only here, since store_texpage leaves them alone.
      g_gpu.texpage_x = static_cast<i32>(w & 15);
      g_gpu.texpage_y = static_cast<i32>((w >> 4) & 1);
      g_gpu.semi_transparency = static_cast<i32>((w >> 5) & 3);
      g_gpu.texpage_colors = static_cast<i32>((w >> 7) & 3);
      g_gpu.dither_enabled = static_cast<i32>((w >> 9) & 1);
      g_gpu.draw_to_display = static_cast<i32>((w >> 10) & 1);
      g_gpu.texture_disable = static_cast<i32>((w >> 11) & 1);
      gpustat_stale();
      break;
    case 0xE2:
      g_gpu.texture_window_value = static_cast<i32>(w & 0xFFFFF);
      gr_set_texture_window(w & 0xFFFFF);
      break;
    case 0xE3:
    case 0xE4:
      // Each command moves one corner and keeps the other, but the renderer is sent all four edges
      // together.
      if (op == 0xE3) {
        g_gpu.draw_area_left = static_cast<i32>(w & 0x3FF);
        g_gpu.draw_area_top = static_cast<i32>((w >> 10) & 0x3FF);
      } else {
        g_gpu.draw_area_right = static_cast<i32>(w & 0x3FF);
        g_gpu.draw_area_bottom = static_cast<i32>((w >> 10) & 0x3FF);
      }
      ws_note_draw_area();
      gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right,
                       g_gpu.draw_area_bottom);
      ws_nw_sync_target();
      break;
    case 0xE5:
      // x is taken from the bottom of the word and y from bit 11 up, unlike a vertex word, where y
      // starts at bit 16.
      g_gpu.draw_offset_x = gpu_sext11(w);
      g_gpu.draw_offset_y = gpu_sext11(w >> 11);
      if (g_gpu.draw_offset_y < g_doff_min_this) g_doff_min_this = g_gpu.draw_offset_y;
      if (g_gpu.draw_offset_y > g_doff_max_this) g_doff_max_this = g_gpu.draw_offset_y;
      g_doff_cnt_this++;
      gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
      break;
    case 0xE6:
      g_gpu.set_mask_bit = static_cast<i32>(w & 1);
      g_gpu.check_mask_bit = static_cast<i32>((w >> 1) & 1);
      gpustat_stale();
      gr_set_mask_bits(g_gpu.set_mask_bit, g_gpu.check_mask_bit);
      break;
    default:
      break;
  }
}

void gp0_execute_command() {
  // Recorded before any filtering, so commands that are ignored or end in a halt are in the ring
  // too.
  gp0_ring_record(g_gpu.gp0_cmd_buf, g_gpu.gp0_words_needed);
  const u32 w0 = g_gpu.gp0_cmd_buf[0];
  const u8 op = static_cast<u8>(w0 >> 24);
  if (op <= 0x01) return;
  if (op == 0x02) return exec_fill();
  // Reached by 0x03 to 0x1E, which do nothing. These and the fill return before ws_note_command,
  // so it does not see them.
  if (op <= 0x1E) return;
  ws_note_command(op);
  if (op >= 0x20 && op <= 0x3F) {
    // Opcode bit 2 means textured, bit 3 a quad and bit 4 shaded: 0x2D gives 3, the textured quad.
    // The two lowest bits do not affect the choice; the handlers read them as the raw and
    // semi-transparent flags.
    switch ((op >> 2) & 7) {
      case 0: return exec_flat_triangle();
      case 1: return exec_textured_triangle();
      case 2: return gp0_exec_mono_quad();
      case 3: return gp0_exec_textured_quad();
      case 4: return exec_gouraud_triangle();
      case 5: return exec_shaded_textured_triangle();
      case 6: return exec_gouraud_quad();
      default: return gp0_exec_shaded_textured_quad();
    }
  }
  if (op >= 0x40 && op <= 0x47) return exec_line(false);
  if (op >= 0x50 && op <= 0x57) return exec_line(true);
  if (op >= 0x60 && op <= 0x7F) {
    // Bit 2 again means textured, and bits 3 and 4 choose variable size, 1, 8 or 16 pixels: 0x75
    // gives 5, a textured 8 by 8 sprite.
    switch ((op >> 2) & 7) {
      case 0: return exec_flat_rect();
      case 1: return gp0_exec_textured_rect();
      case 2: return exec_sprite(1, false);
      case 3: return exec_sprite(1, true);
      case 4: return exec_sprite(8, false);
      case 5: return exec_sprite(8, true);
      case 6: return exec_sprite(16, false);
      default: return exec_sprite(16, true);
    }
  }
  if (op >= 0x80 && op <= 0x9F) return exec_copy();
  if (op >= 0xA0 && op <= 0xBF) return exec_cpu_to_vram();
  if (op >= 0xC0 && op <= 0xDF) return exec_vram_to_cpu();
  if (op >= 0xE1 && op <= 0xE6) return exec_environment(op, w0);
  if (op == 0xE0 || (op >= 0xE7 && op <= 0xEF) || op == 0xFF) return;
  // Left for this point are 0x1F, 0x48 to 0x4F, 0x58 to 0x5F and 0xF0 to 0xFE. Halting names the
  // opcode instead of silently skipping it.
  halt_unimplemented(op, w0);
}
