// Rectangles: flat, textured one texel per pixel, and textured with a stretched texel rectangle.
#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace {

// Rows and columns of a rectangle inside a target's clip.
struct RectSpan {
  // Bounds are inclusive, so a single pixel has y0 == y1 and x0 == x1.
  i32 y0, y1, x0, x1;  // inclusive
  bool empty() const { return y0 > y1 || x0 > x1; }
};

// Expects a positive w and h. With x = -4, w = 10 and a clip starting at 0, the columns become 0
// to 5. Because the target's clip already lies inside its surface, a non-empty result can index
// the pixels directly.
inline RectSpan clip_rect(const SwTarget &t, int x, int y, int w, int h) {
  RectSpan r;
  r.y0 = y < t.clip_y1 ? t.clip_y1 : y;
  r.y1 = y + h - 1 > t.clip_y2 ? t.clip_y2 : y + h - 1;
  r.x0 = x < t.clip_x1 ? t.clip_x1 : x;
  r.x1 = x + w - 1 > t.clip_x2 ? t.clip_x2 : x + w - 1;
  return r;
}

// Only VRAM rows are reported as dirty; the scaled and widescreen surfaces have no such tracking
// here. Call it only for rows that survived clipping.
inline u16 *target_row(const SwTarget &t, i32 y) {
  if (t.is_vram) gpu_vram_dirty_mark_row(static_cast<unsigned>(y));
  return t.pixels + static_cast<size_t>(y) * static_cast<size_t>(t.width);
}

// Callers drop texel 0 before this point, because modulation can darken a visible texel to 0 and
// that pixel must still be drawn as black. Modulation keeps bit 15, which sw_plot_texel needs to
// choose blending.
inline void plot_texel_modulated(u16 *p, u16 texel) {
  if (!g_raw_texture) texel = sw_modulate(texel, g_mod_r, g_mod_g, g_mod_b);
  sw_plot_texel(p, texel);
}

}  // namespace

void raster_flat_rect(const SwTarget &t, int x, int y, int w, int h, u16 colour) {
  if (w <= 0 || h <= 0) return;
  RectSpan r = clip_rect(t, x, y, w, h);
  if (r.empty()) return;
  bool semi = g_semi_trans_enabled != 0;
  for (i32 yy = r.y0; yy <= r.y1; yy++) {
    u16 *row = target_row(t, yy);
    // When the old pixel has no influence on the result, the final colour is computed once and
    // simply stored. Blending or the mask check must read each pixel first, so they go through
    // sw_plot.
    if (!semi && !g_mask_check_bit) {
      u16 c = static_cast<u16>(colour | (g_mask_set_bit ? 0x8000 : 0));
      for (i32 xx = r.x0; xx <= r.x1; xx++) row[xx] = c;
    } else {
      for (i32 xx = r.x0; xx <= r.x1; xx++) sw_plot(row + xx, colour, semi);
    }
  }
}

// Position and size are in target pixels while u and v are in texels; the target's scale links the
// two.
void raster_textured_rect(const SwTarget &t, int x, int y, int w, int h, int u, int v, u16 clut_x,
                          u16 clut_y, u16 texpage) {
  if (w <= 0 || h <= 0) return;
  RectSpan r = clip_rect(t, x, y, w, h);
  if (r.empty()) return;
  SwTexture tex = sw_texture_setup(texpage, clut_x, clut_y);
  const i32 s = t.scale;
  const float o = sw_filter_offset(s);
  // A rectangle clipped on its left starts partway through the texture: with k0 = 5 and s = 2, tu
  // starts at u + 2 and sub at 1, the second column of that texel.
  const i32 k0 = r.x0 - x;  // first column offset, never negative
  for (i32 yy = r.y0; yy <= r.y1; yy++) {
    u16 *row = target_row(t, yy);
    const i32 tv = v + (yy - y) / s;
    // Each texel covers s target columns: step the texel coordinate instead of dividing.
    i32 tu = u + k0 / s;
    i32 sub = k0 % s;
    for (i32 xx = r.x0; xx <= r.x1; xx++) {
      u16 texel;
      if (g_texture_filter)
        texel = sw_texel_fetch_bilinear(tex, static_cast<float>(tu) + o, static_cast<float>(tv) + o);
      else
        texel = sw_texel_fetch(tex, static_cast<u32>(tu & 255), static_cast<u32>(tv & 255));
      // The step comes before the transparency test, since the continue below would otherwise
      // leave tu stuck on a transparent texel.
      if (++sub == s) {
        sub = 0;
        tu++;
      }
      if (texel == 0) continue;
      plot_texel_modulated(row + xx, texel);
    }
  }
}

// Maps the texel range u0 to u1 over w columns, with u1 itself not reached. For u0 = 0, u1 = 8 and
// w = 16, column 5 reads texel 2. A range with u1 below u0 runs backwards and mirrors the image.
void raster_textured_rect_scaled(const SwTarget &t, int x, int y, int w, int h, int u0, int v0,
                                 int u1, int v1, u16 clut_x, u16 clut_y, u16 texpage) {
  if (w <= 0 || h <= 0) return;
  RectSpan r = clip_rect(t, x, y, w, h);
  if (r.empty()) return;
  SwTexture tex = sw_texture_setup(texpage, clut_x, clut_y);
  const float o = sw_filter_offset(t.scale);
  // The differences are 64-bit so that their products with the pixel offsets below cannot
  // overflow.
  const i64 du = u1 - u0, dv = v1 - v0;
  for (i32 yy = r.y0; yy <= r.y1; yy++) {
    u16 *row = target_row(t, yy);
    i64 i = yy - y;
    i32 tv = static_cast<i32>(v0 + dv * i / h);
    // The filtered path keeps the fraction that the integer tv drops, because the bilinear fetch
    // weighs neighbouring texels by it.
    float fv = static_cast<float>(dv) * static_cast<float>(i) / static_cast<float>(h) +
               static_cast<float>(v0) + o;
    for (i32 xx = r.x0; xx <= r.x1; xx++) {
      i64 j = xx - x;
      u16 texel;
      if (g_texture_filter) {
        float fu = static_cast<float>(du) * static_cast<float>(j) / static_cast<float>(w) +
                   static_cast<float>(u0) + o;
        texel = sw_texel_fetch_bilinear(tex, fu, fv);
      } else {
        i32 tu = static_cast<i32>(u0 + du * j / w);
        texel = sw_texel_fetch(tex, static_cast<u32>(tu & 255), static_cast<u32>(tv & 255));
      }
      if (texel == 0) continue;
      plot_texel_modulated(row + xx, texel);
    }
  }
}

// Draws the same rectangle once per existing surface, with coordinates multiplied by the scale for
// all but VRAM. Without VRAM nothing is drawn at all.
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
  if (!g_vram) return;
  raster_flat_rect(sw_target_vram(), x, y, w, h, colour);
  const i32 s = g_scale;
  if (g_hr) raster_flat_rect(sw_target_hr(), x * s, y * s, w * s, h * s, colour);
  if (g_wide_cur) {
    const i32 d = g_wide_off - g_wide_cur_base;
    // Width of the 4:3 picture: the surface less its two side margins. With g_wide_w = 428 and
    // g_wide_off = 54 it is 320.
    const i32 cw = g_wide_w - 2 * g_wide_off;
    SwTarget t = sw_target_wide();
    if (cw > 0 && x - g_wide_cur_base <= 0 && x + w - g_wide_cur_base >= cw) {
      // A rectangle spanning the whole 4:3 picture covers the whole surface width.
      raster_flat_rect(t, 0, s * y, s * g_wide_w, s * h, colour);
    } else if (sw_wide_stretch_active()) {
      // Both edges are stretched and the width taken from their difference, so rectangles that
      // share an edge still meet after rounding.
      i32 xl = sw_wide_stretch_x(x), xr = sw_wide_stretch_x(x + w);
      raster_flat_rect(t, s * (xl + d), s * y, (xr - xl) * s, s * h, colour);
    } else {
      raster_flat_rect(t, s * (x + d), s * y, s * w, s * h, colour);
    }
  }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                           u16 texpage) {
  if (!g_vram) return;
  // The limits are in texels and do not depend on scale, so they are set once, before the first
  // pass samples anything.
  if (g_texture_filter) sw_uv_limits_rect(u, u + w, w > 0 ? 1 : (w < 0 ? -1 : 0), v, v + h,
                                          h > 0 ? 1 : (h < 0 ? -1 : 0));
  raster_textured_rect(sw_target_vram(), x, y, w, h, u, v, clut_x, clut_y, texpage);
  const i32 s = g_scale;
  if (g_hr)
    raster_textured_rect(sw_target_hr(), x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
  if (g_wide_cur) {
    const i32 d = g_wide_off - g_wide_cur_base;
    SwTarget t = sw_target_wide();
    // After stretching, a texel no longer covers exactly s columns, so the one-texel-per-pixel
    // rasteriser cannot be used; the range u to u + w is spread over the new width instead.
    if (sw_wide_stretch_active()) {
      i32 xl = sw_wide_stretch_x(x), xr = sw_wide_stretch_x(x + w);
      if ((xr - xl) * s > 0 && s * h > 0)
        raster_textured_rect_scaled(t, s * (xl + d), s * y, (xr - xl) * s, s * h, u, v, u + w,
                                    v + h, clut_x, clut_y, texpage);
    } else {
      raster_textured_rect(t, s * (x + d), s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    }
  }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage) {
  if (!g_vram || w <= 0 || h <= 0) return;
  if (g_texture_filter) {
    int du = u1 - u0, dv = v1 - v0;
    // The sign of each difference tells the limit code which way the texture runs, which matters
    // for mirrored rectangles.
    sw_uv_limits_rect(u0, u1, du > 0 ? 1 : (du < 0 ? -1 : 0), v0, v1,
                      dv > 0 ? 1 : (dv < 0 ? -1 : 0));
  }
  raster_textured_rect_scaled(sw_target_vram(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y,
                              texpage);
  const i32 s = g_scale;
  if (g_hr)
    raster_textured_rect_scaled(sw_target_hr(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, clut_x,
                                clut_y, texpage);
  if (g_wide_cur) {
    const i32 d = g_wide_off - g_wide_cur_base;
    if (sw_wide_stretch_active()) {
      i32 xl = sw_wide_stretch_x(x), xr = sw_wide_stretch_x(x + w);
      // x and w may be overwritten because this is the last pass; the VRAM and scaled passes have
      // already used the original values.
      x = xl;
      w = xr - xl;
    }
    if (s * w > 0 && s * h > 0)
      raster_textured_rect_scaled(sw_target_wide(), s * (x + d), s * y, s * w, s * h, u0, v0, u1,
                                  v1, clut_x, clut_y, texpage);
  }
}
