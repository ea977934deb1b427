#pragma once
// Renderer state, raster targets and the per-pixel pipeline shared by the software rasteriser's
// primitives. Only the software back end's files include this.
#include "core/cpu_context.h"
#include "gpu/vram_dirty.h"

// Renderer state.
extern u16 *g_vram;
extern i32 g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern i32 g_semi_trans_enabled, g_semi_trans_mode;
extern i32 g_mask_set_bit, g_mask_check_bit;
extern u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern u8 g_mod_r, g_mod_g, g_mod_b;
extern i32 g_raw_texture;
extern i32 g_texture_filter;
extern i32 g_uv_lim[4];  // u_min, v_min, u_max, v_max
extern i32 g_precise_valid, g_precise_x16[3], g_precise_y16[3];
extern i32 g_perspective_valid;
extern float g_perspective_q[3];
extern i32 g_perspective_triangles;
extern i32 g_scale;
extern u16 *g_hr;
extern i32 g_hr_w, g_hr_h;
extern i32 g_wide_w, g_wide_off;
extern u16 *g_wide_cur;
extern i32 g_wide_cur_base;

// The surface one rasteriser pass writes into. The clip rectangle kept here is already
// intersected with the surface bounds.
struct SwTarget {
  u16 *pixels;
  i32 width, height, scale;
  i32 clip_x1, clip_y1, clip_x2, clip_y2;
  bool is_vram;
};

SwTarget sw_target_vram();
SwTarget sw_target_hr();    // valid only while g_hr exists
SwTarget sw_target_wide();  // valid only while g_wide_cur is set

// Rounds a 16.16 value times the scale half away from zero.
i32 sw_round_scaled16(i32 p16, i32 s);
// The backdrop stretch of widescreen passes: whether it applies, and the stretched x.
bool sw_wide_stretch_active();
i32 sw_wide_stretch_x(i32 x);
void sw_free_wide_surfaces();

// Each 15-bit channel k expands to 8 bits as (k << 3) | (k >> 2); bit 15 is ignored.
inline u32 sw_argb_from_15(u16 c) {
  u32 r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
  r = (r << 3) | (r >> 2);
  g = (g << 3) | (g >> 2);
  b = (b << 3) | (b >> 2);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// 5-bit modulation: min((t * m) >> 4, 31), as a table indexed [m][t].
struct SwModTable {
  u8 v[32][32];
};
extern const SwModTable g_sw_mod_table;

inline u16 sw_modulate(u16 texel, u32 mr, u32 mg, u32 mb) {
  u32 r = g_sw_mod_table.v[mr][texel & 31];
  u32 g = g_sw_mod_table.v[mg][(texel >> 5) & 31];
  u32 b = g_sw_mod_table.v[mb][(texel >> 10) & 31];
  return static_cast<u16>(r | (g << 5) | (b << 10) | (texel & 0x8000));
}

// Semi-transparency of a 15-bit foreground over a background; the result has bit 15 clear.
inline u16 sw_blend(u16 back, u16 fore, i32 mode) {
  i32 br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
  i32 fr = fore & 31, fg = (fore >> 5) & 31, fb = (fore >> 10) & 31;
  i32 r, g, b;
  switch (mode) {
    case 0: r = (br + fr) >> 1; g = (bg + fg) >> 1; b = (bb + fb) >> 1; break;
    case 1:
      r = br + fr; g = bg + fg; b = bb + fb;
      if (r > 31) r = 31;
      if (g > 31) g = 31;
      if (b > 31) b = 31;
      break;
    case 2:
      r = br - fr; g = bg - fg; b = bb - fb;
      if (r < 0) r = 0;
      if (g < 0) g = 0;
      if (b < 0) b = 0;
      break;
    default:
      r = br + (fr >> 2); g = bg + (fg >> 2); b = bb + (fb >> 2);
      if (r > 31) r = 31;
      if (g > 31) g = 31;
      if (b > 31) b = 31;
      break;
  }
  return static_cast<u16>(r | (g << 5) | (b << 10));
}

// The pixel pipeline: mask check, semi-transparency, mask set.
inline void sw_plot(u16 *p, u16 colour, bool semi) {
  u16 d = *p;
  if (g_mask_check_bit && (d & 0x8000)) return;
  if (semi) colour = sw_blend(d, colour, g_semi_trans_mode);
  *p = static_cast<u16>(colour | (g_mask_set_bit ? 0x8000 : 0));
}

// A textured pixel: the texel's bit 15 selects semi-transparency and is not stored.
inline void sw_plot_texel(u16 *p, u16 texel) {
  u16 d = *p;
  if (g_mask_check_bit && (d & 0x8000)) return;
  u16 c = texel & 0x7FFF;
  if (g_semi_trans_enabled && (texel & 0x8000)) c = sw_blend(d, c, g_semi_trans_mode);
  // A textured pixel keeps its texel's bit 15 as its mask bit; set-mask only adds to it.
  *p = static_cast<u16>(c | (texel & 0x8000) | (g_mask_set_bit ? 0x8000 : 0));
}

// Texture sampling context of one primitive: page, depth, CLUT and texture window.
struct SwTexture {
  const u16 *vram;
  i32 page_x;
  i32 page_row;  // 256 when the page lies in the lower half
  i32 depth;     // 0 4-bit, 1 8-bit, 2/3 15-bit
  i32 clut_x, clut_y;
  u32 and_u, or_u, and_v, or_v;
};

SwTexture sw_texture_setup(u16 texpage, u16 clut_x, u16 clut_y);

// One texel of a known colour depth; 0 is transparent. u and v are 0..255.
template <int Depth>
inline u16 sw_texel_fetch_depth(const SwTexture &t, u32 u, u32 v) {
  u = (u & t.and_u) | t.or_u;
  v = (v & t.and_v) | t.or_v;
  const u16 *row = t.vram + (((v + t.page_row) & 511) << 10);
  if constexpr (Depth == 0) {
    u16 w = row[(t.page_x + (u >> 2)) & 1023];
    u32 index = (w >> ((u & 3) * 4)) & 15;
    return t.vram[(t.clut_y << 10) + ((t.clut_x + index) & 1023)];
  } else if constexpr (Depth == 1) {
    u16 w = row[(t.page_x + (u >> 1)) & 1023];
    u32 index = (w >> ((u & 1) * 8)) & 255;
    return t.vram[(t.clut_y << 10) + ((t.clut_x + index) & 1023)];
  } else {
    return row[(t.page_x + u) & 1023];
  }
}

// One texel; 0 is transparent. u and v are 0..255.
inline u16 sw_texel_fetch(const SwTexture &t, u32 u, u32 v) {
  u = (u & t.and_u) | t.or_u;
  v = (v & t.and_v) | t.or_v;
  const u16 *row = t.vram + (((v + t.page_row) & 511) << 10);
  switch (t.depth) {
    case 0: {
      u16 w = row[(t.page_x + (u >> 2)) & 1023];
      u32 index = (w >> ((u & 3) * 4)) & 15;
      return t.vram[(t.clut_y << 10) + ((t.clut_x + index) & 1023)];
    }
    case 1: {
      u16 w = row[(t.page_x + (u >> 1)) & 1023];
      u32 index = (w >> ((u & 1) * 8)) & 255;
      return t.vram[(t.clut_y << 10) + ((t.clut_x + index) & 1023)];
    }
    default:
      return row[(t.page_x + u) & 1023];
  }
}

// Bilinear texel at (u, v) in texel units; 0 is transparent.
u16 sw_texel_fetch_bilinear(const SwTexture &t, float u, float v);
// The texel range that bilinear filtering may reach for one primitive.
void sw_uv_limits_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                           int y2, int u2, int v2);
void sw_uv_limits_rect(int u_lo, int u_hi, int u_dir, int v_lo, int v_hi, int v_dir);

// Offset of a filtered sample inside its texel at a target scale.
inline float sw_filter_offset(i32 scale) { return 0.5f / static_cast<float>(scale > 1 ? scale : 1) - 0.015625f; }

// Rasterisers on one target.
void raster_flat_rect(const SwTarget &t, int x, int y, int w, int h, u16 colour);
void raster_textured_rect(const SwTarget &t, int x, int y, int w, int h, int u, int v, u16 clut_x,
                          u16 clut_y, u16 texpage);
void raster_textured_rect_scaled(const SwTarget &t, int x, int y, int w, int h, int u0, int v0,
                                 int u1, int v1, u16 clut_x, u16 clut_y, u16 texpage);
