// Software renderer state, its setters, the raster targets and texture sampling set-up.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"

u16 *g_vram = nullptr;
// The clip bounds are inclusive, so the initial values cover all of VRAM.
i32 g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
i32 g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
i32 g_mask_set_bit = 0, g_mask_check_bit = 0;
u8 g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
// A factor of 16 is neutral, because the modulation table computes (t * 16) >> 4 = t.
u8 g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
i32 g_raw_texture = 0;
i32 g_texture_filter = 0;
// Order is u low, v low, u high, v high, which is why set_limits addresses a pair as axis and axis
// + 2.
i32 g_uv_lim[4] = {0, 0, 255, 255};
i32 g_precise_valid = 0, g_precise_x16[3] = {}, g_precise_y16[3] = {};
i32 g_perspective_valid = 0;
float g_perspective_q[3] = {};
i32 g_perspective_triangles = 0;
i32 g_scale = 1;
// Null at scale 1 or after a failed allocation. Code that touches the scaled copy tests this
// pointer first.
u16 *g_hr = nullptr;
i32 g_hr_w = 1024, g_hr_h = 512;
i32 g_wide_w = 0, g_wide_off = 0;
u16 *g_wide_cur = nullptr;
i32 g_wide_cur_base = 0;

// Built at compile time and indexed by factor, then texel channel. Factors above 16 brighten and
// saturate: texel 20 with factor 24 gives 480 >> 4 = 30, while 31 with 31 gives 60 and is stored
// as 31.
static constexpr SwModTable make_mod_table() {
  SwModTable table{};
  for (int m = 0; m < 32; m++)
    for (int t = 0; t < 32; t++) {
      int v = (t * m) >> 4;
      table.v[m][t] = static_cast<u8>(v > 31 ? 31 : v);
    }
  return table;
}
const SwModTable g_sw_mod_table = make_mod_table();

// Resets the drawing state but leaves the scale, the scaled copy and the wide surfaces alone.
void sw_renderer_init(u16 *vram) {
  g_vram = vram;
  g_clip_x1 = 0;
  g_clip_y1 = 0;
  g_clip_x2 = 1023;
  g_clip_y2 = 511;
  g_semi_trans_enabled = 0;
  g_semi_trans_mode = 0;
  g_mask_set_bit = 0;
  g_mask_check_bit = 0;
  g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
  g_mod_r = g_mod_g = g_mod_b = 16;
  g_raw_texture = 0;
  // The filter is part of the drawing state; the GPU's guest reset puts the user's setting back.
  g_texture_filter = 0;
}

void sw_set_texture_filter(int on) { g_texture_filter = on ? 1 : 0; }
int sw_texture_filter() { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
  g_semi_trans_enabled = enabled;
  g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
  g_mask_set_bit = set_mask;
  g_mask_check_bit = check_mask;
}

// Four 5-bit fields, lowest first: mask x, mask y, offset x, offset y. They stay in units of 8
// texels until sw_texture_setup multiplies them.
void sw_set_texture_window(u32 word) {
  g_tw_mask_x = static_cast<u8>(word & 31);
  g_tw_mask_y = static_cast<u8>((word >> 5) & 31);
  g_tw_off_x = static_cast<u8>((word >> 10) & 31);
  g_tw_off_y = static_cast<u8>((word >> 15) & 31);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
  // Reduces 8-bit channels to the table's 5-bit index; 128 becomes the neutral 16.
  g_mod_r = static_cast<u8>((r >> 3) & 31);
  g_mod_g = static_cast<u8>((g >> 3) & 31);
  g_mod_b = static_cast<u8>((b >> 3) & 31);
  g_raw_texture = raw;
}

static int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
  // Each corner is clamped on its own; an inverted area is not reordered.
  g_clip_x1 = clamp_int(x1, 0, 1023);
  g_clip_y1 = clamp_int(y1, 0, 511);
  g_clip_x2 = clamp_int(x2, 0, 1023);
  g_clip_y2 = clamp_int(y2, 0, 511);
}

void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
  if (x1) *x1 = g_clip_x1;
  if (y1) *y1 = g_clip_y1;
  if (x2) *x2 = g_clip_x2;
  if (y2) *y2 = g_clip_y2;
}

// The core has already added the offset to every vertex.
void sw_set_draw_offset(int, int) {}

void sw_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
  g_precise_x16[0] = x0;
  g_precise_y16[0] = y0;
  g_precise_x16[1] = x1;
  g_precise_y16[1] = y1;
  g_precise_x16[2] = x2;
  g_precise_y16[2] = y2;
  g_precise_valid = valid != 0;
}

// Perspective is accepted only when all three q values are positive. The counter advances once per
// accepted call, and sw_renderer_init does not reset it.
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  g_perspective_q[0] = q0;
  g_perspective_q[1] = q1;
  g_perspective_q[2] = q2;
  if (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
    g_perspective_valid = 1;
    g_perspective_triangles++;
  } else {
    g_perspective_valid = 0;
  }
}

int sw_perspective_triangle_count() { return g_perspective_triangles; }

void sw_renderer_set_scale(int scale) {
  std::free(g_hr);
  g_hr = nullptr;
  // Wide surfaces are sized by the scale, so they cannot outlive a change of it. This also clears
  // the current wide target.
  sw_free_wide_surfaces();
  int s = scale <= 0 ? 1 : (scale > 4 ? 4 : scale);
  g_scale = s;
  g_hr_w = 1024;
  g_hr_h = 512;
  if (s > 1) {
    size_t n = static_cast<size_t>(s) * 1024 * static_cast<size_t>(s) * 512;
    g_hr = static_cast<u16 *>(std::calloc(n, sizeof(u16)));
    if (g_hr) {
      g_hr_w = s * 1024;
      g_hr_h = s * 512;
    } else {
      // Without memory the renderer falls back to scale 1, whose dimensions are already in place.
      g_scale = 1;
    }
  }
}

int sw_renderer_scale() { return g_scale; }

static SwTarget make_target(u16 *pixels, i32 w, i32 h, i32 s, i32 cx1, i32 cy1, i32 cx2, i32 cy2,
                            bool is_vram) {
  SwTarget t;
  t.pixels = pixels;
  t.width = w;
  t.height = h;
  t.scale = s;
  // Clip bounds are inclusive and limited to the surface, so a rasteriser that honours them stays
  // inside the pixel buffer.
  t.clip_x1 = cx1 < 0 ? 0 : cx1;
  t.clip_y1 = cy1 < 0 ? 0 : cy1;
  t.clip_x2 = cx2 > w - 1 ? w - 1 : cx2;
  t.clip_y2 = cy2 > h - 1 ? h - 1 : cy2;
  t.is_vram = is_vram;
  return t;
}

SwTarget sw_target_vram() {
  return make_target(g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, true);
}

SwTarget sw_target_hr() {
  // The last VRAM pixel covers s columns, hence the added s - 1: at scale 2 a right edge of 319
  // becomes 639.
  i32 s = g_scale;
  return make_target(g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1,
                     s * g_clip_y2 + s - 1, false);
}

SwTarget sw_target_wide() {
  // Only the rows follow the draw area. The columns stay open across the full width, because the
  // side margins lie outside the VRAM clip rectangle.
  i32 s = g_scale;
  return make_target(g_wide_cur, s * g_wide_w, s * 512, s, 0, s * g_clip_y1, s * g_wide_w - 1,
                     s * (g_clip_y2 + 1) - 1, false);
}

// Scales a 16.16 coordinate and rounds to the nearest integer, halves away from zero: at scale 1,
// 0x8000 gives 1 and -0x8000 gives -1. The product is 64-bit because scaling can overflow 32 bits,
// and negatives are mirrored so that the shift works on a positive number.
i32 sw_round_scaled16(i32 p16, i32 s) {
  i64 v = static_cast<i64>(p16) * s;
  if (v >= 0) return static_cast<i32>((v + 0x8000) >> 16);
  return static_cast<i32>(-((0x8000 - v) >> 16));
}

// The last test keeps the 4:3 width positive, which sw_wide_stretch_x needs because it divides by
// it.
bool sw_wide_stretch_active() {
  return g_ws_bd_stretch_on && g_wide_w > 0 && psx_ws_prim_in_backdrop() &&
         g_wide_w - 2 * g_wide_off > 0;
}

// Stretches x about the centre of the 4:3 picture and returns a framebuffer coordinate, not a
// surface column. With no percentage set, the picture grows to the full wide width: for width 426,
// offset 53 and base 0, x = 0 maps to -53 and x = 320 to 373, which become columns 0 and 426 once
// the offset is added.
i32 sw_wide_stretch_x(i32 x) {
  i32 cw = g_wide_w - 2 * g_wide_off;
  float k = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                    : static_cast<float>(g_wide_w) / static_cast<float>(cw);
  float c = static_cast<float>(g_wide_cur_base) + static_cast<float>(cw) * 0.5f;
  float xs = (static_cast<float>(x) - c) * k + c;
  return static_cast<i32>(xs >= 0.0f ? xs + 0.5f : xs - 0.5f);
}

SwTexture sw_texture_setup(u16 texpage, u16 clut_x, u16 clut_y) {
  SwTexture t;
  t.vram = g_vram;
  // For texpage 0x95 the low four bits give column 5 * 64 = 320, bit 4 gives row 256 and bits 7
  // and 8 give depth 1.
  t.page_x = (texpage & 15) * 64;
  t.page_row = 256 * ((texpage >> 4) & 1);
  t.depth = (texpage >> 7) & 3;
  t.clut_x = clut_x;
  t.clut_y = clut_y & 511;
  // A texture window with zero masks leaves coordinates unchanged, so it is always applied.
  t.and_u = ~(static_cast<u32>(g_tw_mask_x) * 8u) & 0xFFu;
  // Offset bits outside the mask are dropped. Mask 3 with offset 2 gives an AND value of 231 and
  // an OR value of 16.
  t.or_u = static_cast<u32>(g_tw_off_x & g_tw_mask_x) * 8u;
  t.and_v = ~(static_cast<u32>(g_tw_mask_y) * 8u) & 0xFFu;
  t.or_v = static_cast<u32>(g_tw_off_y & g_tw_mask_y) * 8u;
  return t;
}

static i32 clamp_lim(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Blends the texel under (u, v) with its nearest neighbour on each axis, taking texel centres at
// .5. At u = 10.25, fu is 64, so the neighbour is texel 9 and wx is 64: texel 10 weighs 192 and
// texel 9 weighs 64 out of 256.
u16 sw_texel_fetch_bilinear(const SwTexture &t, float u, float v) {
  // Beyond 2^23 a float has no fraction left to floor.
  float uf = std::fabs(u) >= 8388608.0f ? u : std::floor(u);
  float vf = std::fabs(v) >= 8388608.0f ? v : std::floor(v);
  i32 ui = static_cast<i32>(uf), vi = static_cast<i32>(vf);
  i32 fu = static_cast<i32>((u - uf) * 256.0f);
  i32 fv = static_cast<i32>((v - vf) * 256.0f);
  i32 step_x = fu < 128 ? -1 : 1;
  i32 step_y = fv < 128 ? -1 : 1;
  i32 wx = std::abs(fu - 128);
  i32 wy = std::abs(fv - 128);
  if (wx > 128) wx = 128;
  if (wy > 128) wy = 128;
  i32 u0 = ui & 255, v0 = vi & 255;
  i32 u1 = (ui + step_x) & 255, v1 = (vi + step_y) & 255;
  // Keeps neighbours inside the primitive's own texture area, so adjacent images on the page do
  // not bleed in. The limits are skipped under a texture window, which remaps the coordinates.
  if (g_tw_mask_x == 0 && g_tw_mask_y == 0) {
    u0 = clamp_lim(u0, g_uv_lim[0], g_uv_lim[2]);
    u1 = clamp_lim(u1, g_uv_lim[0], g_uv_lim[2]);
    v0 = clamp_lim(v0, g_uv_lim[1], g_uv_lim[3]);
    v1 = clamp_lim(v1, g_uv_lim[1], g_uv_lim[3]);
  }
  u16 t00 = sw_texel_fetch(t, static_cast<u32>(u0), static_cast<u32>(v0));
  // Value 0 is the transparent texel. Deciding by the nearest texel alone keeps cut-out edges
  // where unfiltered sampling would put them.
  if (t00 == 0) return 0;
  u16 tex[4] = {t00, sw_texel_fetch(t, static_cast<u32>(u1), static_cast<u32>(v0)),
                sw_texel_fetch(t, static_cast<u32>(u0), static_cast<u32>(v1)),
                sw_texel_fetch(t, static_cast<u32>(u1), static_cast<u32>(v1))};
  // The weights add up to 65536, so a channel sum stays below 2^21 and fits in 32 bits.
  i32 w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
  i32 sum = 0, sr = 0, sg = 0, sb = 0, smask = 0;
  for (int i = 0; i < 4; i++) {
    // Transparent neighbours leave the average altogether; dividing by the remaining sum keeps
    // them from darkening the edge.
    if (tex[i] == 0) w[i] = 0;
    sum += w[i];
    sr += w[i] * (tex[i] & 31);
    sg += w[i] * ((tex[i] >> 5) & 31);
    sb += w[i] * ((tex[i] >> 10) & 31);
    if (tex[i] & 0x8000) smask += w[i];
  }
  if (sum == 0) return t00;
  u16 out = static_cast<u16>((sr / sum) | ((sg / sum) << 5) | ((sb / sum) << 10));
  // Bit 15 cannot be blended, so it is set when texels carrying it hold at least half the weight.
  if (2 * smask >= sum) out |= 0x8000;
  return out;
}

// Turns a coordinate range into sampling limits. The end coordinate is exclusive, so it is trimmed
// according to direction: 16 rising to 32 gives 16..31, and 32 falling to 16 gives 17..32.
// Trimming comes before the page test so that 0..256 counts as one page; a range that still
// crosses a multiple of 256 wraps and gets the full 0..255.
static void set_limits(int axis, i32 lo, i32 hi, i32 dir) {
  if (dir > 0 && lo < hi) hi--;
  if (dir < 0 && lo < hi) lo++;
  if ((lo >> 8) != (hi >> 8)) {
    g_uv_lim[axis] = 0;
    g_uv_lim[axis + 2] = 255;
  } else {
    g_uv_lim[axis] = lo & 255;
    g_uv_lim[axis + 2] = hi & 255;
  }
}

static i32 sign_of(i64 v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Gives a direction only when the coordinate varies along a single screen axis. Otherwise the
// result is 0 and set_limits trims neither end.
static i32 gradient_dir(i64 dx_grad, i64 dy_grad) {
  if (dy_grad == 0) return sign_of(dx_grad);
  if (dx_grad == 0) return sign_of(dy_grad);
  return 0;
}

void sw_uv_limits_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                           int y2, int u2, int v2) {
  // These are the screen gradients multiplied by twice the signed area. Only their signs matter,
  // so no division is needed.
  i64 du_x = i64{u0} * (y1 - y2) + i64{u1} * (y2 - y0) + i64{u2} * (y0 - y1);
  i64 du_y = i64{u0} * (x2 - x1) + i64{u1} * (x0 - x2) + i64{u2} * (x1 - x0);
  i64 dv_x = i64{v0} * (y1 - y2) + i64{v1} * (y2 - y0) + i64{v2} * (y0 - y1);
  i64 dv_y = i64{v0} * (x2 - x1) + i64{v1} * (x0 - x2) + i64{v2} * (x1 - x0);
  i32 udir = gradient_dir(du_x, du_y);
  i32 vdir = gradient_dir(dv_x, dv_y);
  i64 area = i64{x1 - x0} * (y2 - y0) - i64{x2 - x0} * (y1 - y0);
  // Reversed winding negates the area and with it the scaled gradients, so the signs are flipped
  // back.
  if (area < 0) {
    udir = -udir;
    vdir = -vdir;
  }
  int ulo = u0 < u1 ? u0 : u1, uhi = u0 > u1 ? u0 : u1;
  if (u2 < ulo) ulo = u2;
  if (u2 > uhi) uhi = u2;
  int vlo = v0 < v1 ? v0 : v1, vhi = v0 > v1 ? v0 : v1;
  if (v2 < vlo) vlo = v2;
  if (v2 > vhi) vhi = v2;
  set_limits(0, ulo, uhi, udir);
  set_limits(1, vlo, vhi, vdir);
}

// The ends may come in either order; the separate direction argument decides which one is trimmed.
void sw_uv_limits_rect(int u_a, int u_b, int u_dir, int v_a, int v_b, int v_dir) {
  set_limits(0, u_a < u_b ? u_a : u_b, u_a > u_b ? u_a : u_b, u_dir);
  set_limits(1, v_a < v_b ? v_a : v_b, v_a > v_b ? v_a : v_b, v_dir);
}
