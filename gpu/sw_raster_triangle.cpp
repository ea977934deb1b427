// Triangles: one edge walk shared by the four kinds decides which pixels a triangle covers (left
// end included, right end and bottom row excluded); the kinds differ only in how colour and
// texture coordinates are interpolated along the edges and then across the span.
#include <cmath>
#include <utility>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace {

// Positions are whole pixels of the surface being drawn, so they change per pass; texture
// coordinates, colours and q do not.
struct Vtx {
  i32 x, y;
  float u, v;        // texture coordinates
  float r, g, b;     // 5-bit colour channels
  float q;           // perspective weight
};

// Edge x at row y, in 32.32 fixed point with the edge's start nudged just below the next integer.
struct Edge {
  // base is the x at row ya, and slope is the change in x per row.
  i64 base;
  i64 slope;
  i32 ya;
};

inline Edge edge_setup(const Vtx &a, const Vtx &b) {
  Edge e;
  i64 dy = b.y - a.y;
  i64 dx = b.x - a.x;
  if (dy <= 0 || dx == 0)
    e.slope = 0;
  else if (dx > 0)
    e.slope = (dx * (i64{1} << 32) + (dy - 1)) / dy;
  else
    e.slope = (dx * (i64{1} << 32) - (dy - 1)) / dy;
  // The shift is done on an unsigned value so that a negative x is moved into the upper half
  // without shifting a negative number.
  e.base = static_cast<i64>(static_cast<u64>(static_cast<i64>(a.x)) << 32) + 0xFFFFF800LL;
  e.ya = a.y;
  return e;
}

// The row distance is taken from the edge's own start, so a walk that begins at the clip's top
// needs no stepping through the skipped rows.
inline i32 edge_x(const Edge &e, i32 y) {
  return static_cast<i32>((e.base + e.slope * (y - e.ya)) >> 32);
}

// One row of a triangle as the shading code sees it.
struct Row {
  // left and right stay unclipped because the shaders measure their interpolation from them; only
  // xs and xe are limited to the clip.
  i32 y;
  i32 left, right;  // edge positions, right excluded
  i32 xs, xe;       // clipped pixel range, inclusive
  float fh, fs;     // fractions along the long and the short edge
  bool long_left;   // the long edge is the left one
  // These are top and mid above the middle vertex, and mid and bot from its row downwards.
  const Vtx *sa, *sb;  // ends of the short edge serving this row
};

// Walks the rows of a triangle over one target and hands each non-empty span to the shader.
template <typename Shader>
inline void walk(const SwTarget &t, const Vtx in[3], Shader &shader) {
  // Only pointers are sorted, so each vertex keeps its own texture coordinates, colour and q, and
  // the caller's array is left untouched.
  const Vtx *top = &in[0], *mid = &in[1], *bot = &in[2];
  // Stable ordering by y keeps argument order among equal rows.
  if (mid->y < top->y) std::swap(top, mid);
  // Swapping the lower pair may bring a vertex to the middle that is higher than the current top,
  // hence the second comparison.
  if (bot->y < mid->y) {
    std::swap(mid, bot);
    if (mid->y < top->y) std::swap(top, mid);
  }
  // All three vertices share a row, so there is nothing to draw; returning here also keeps
  // long_den from being zero.
  if (top->y == bot->y) return;

  // The long edge spans every row, while the upper and lower edges take turns on the other side.
  Edge long_e = edge_setup(*top, *bot);
  Edge upper_e = edge_setup(*top, *mid);
  Edge lower_e = edge_setup(*mid, *bot);
  const float long_den = static_cast<float>(bot->y - top->y);
  // A flat top or bottom would give a zero divisor. The substitute 1 has no effect on the picture,
  // because no row uses an edge without height.
  const float upper_den = static_cast<float>(mid->y == top->y ? 1 : mid->y - top->y);
  const float lower_den = static_cast<float>(bot->y == mid->y ? 1 : bot->y - mid->y);

  // Rows run from top->y to bot->y - 1. Leaving out the bottom row lets triangles stacked along a
  // horizontal edge meet without drawing it twice.
  i32 y0 = top->y < t.clip_y1 ? t.clip_y1 : top->y;
  i32 y1 = bot->y - 1 > t.clip_y2 ? t.clip_y2 : bot->y - 1;
  for (i32 y = y0; y <= y1; y++) {
    Row r;
    r.y = y;
    i32 xl = edge_x(long_e, y);
    i32 xsh;
    // The middle vertex's own row already belongs to the lower edge, where fs starts again at 0.
    if (y < mid->y) {
      xsh = edge_x(upper_e, y);
      r.fs = static_cast<float>(y - top->y) / upper_den;
      r.sa = top;
      r.sb = mid;
    } else {
      xsh = edge_x(lower_e, y);
      r.fs = static_cast<float>(y - mid->y) / lower_den;
      r.sa = mid;
      r.sb = bot;
    }
    // The side is decided per row by comparing positions. Where both edges meet the span is empty,
    // so the tie does not matter.
    r.long_left = xl < xsh;
    r.left = r.long_left ? xl : xsh;
    r.right = r.long_left ? xsh : xl;
    r.xs = r.left < t.clip_x1 ? t.clip_x1 : r.left;
    // Turns the excluded right end into an inclusive one: right = 12 gives 11, or 9 when clip_x2
    // is 9.
    r.xe = (r.right < t.clip_x2 + 1 ? r.right : t.clip_x2 + 1) - 1;
    // The skip comes before the dirty mark, so rows that receive no pixels are not reported as
    // changed.
    if (r.xs > r.xe) continue;
    r.fh = static_cast<float>(y - top->y) / long_den;
    if (t.is_vram) gpu_vram_dirty_mark_row(static_cast<unsigned>(y));
    // Shaders are built with null ends and depend on this assignment before span runs. The
    // pointers lead into the vertex array of the current pass, so they are only good during this
    // walk.
    shader.top = top;
    shader.bot = bot;
    shader.span(t.pixels + static_cast<size_t>(y) * static_cast<size_t>(t.width), r);
  }
}

// Needs neither vertices nor fractions; top and bot exist only because walk assigns them on
// whatever shader it is given.
struct FlatShader {
  const Vtx *top, *bot;
  u16 colour;
  bool semi;
  [[gnu::always_inline]] inline void span(u16 *row, const Row &r) {
    if (!semi && !g_mask_check_bit) {
      u16 c = static_cast<u16>(colour | (g_mask_set_bit ? 0x8000 : 0));
      for (i32 x = r.xs; x <= r.xe; x++) row[x] = c;
      return;
    }
    for (i32 x = r.xs; x <= r.xe; x++) sw_plot(row + x, colour, semi);
  }
};

// Keeps a channel within 5 bits. A larger value would spill into its neighbour when packed, or
// index past the 32 entries of the modulation table.
inline i32 clamp5(i32 v) { return v < 0 ? 0 : (v > 31 ? 31 : v); }

// Interpolates colour in two stages, first down both edges and then across the span, cutting to
// whole 5-bit steps at each stage.
struct GouraudShader {
  const Vtx *top, *bot;
  bool semi;
  [[gnu::always_inline]] inline void span(u16 *row, const Row &r) {
    // Edge colours: whole-step truncation of each end's difference.
    i32 lc[3], sc[3];
    const float la[3] = {top->r, top->g, top->b}, lb[3] = {bot->r, bot->g, bot->b};
    const float sa[3] = {r.sa->r, r.sa->g, r.sa->b}, sb[3] = {r.sb->r, r.sb->g, r.sb->b};
    for (int k = 0; k < 3; k++) {
      // The difference is truncated rather than the sum: from 31 to 0 at fh = 0.5 this gives 31 -
      // 15 = 16, whereas truncating 15.5 would give 15.
      lc[k] = static_cast<i32>(la[k]) + static_cast<i32>((lb[k] - la[k]) * r.fh);
      sc[k] = static_cast<i32>(sa[k]) + static_cast<i32>((sb[k] - sa[k]) * r.fs);
    }
    // lc belongs to the long edge and sc to the short one; long_left decides which of them starts
    // the span.
    const i32 *left_c = r.long_left ? lc : sc;
    const i32 *right_c = r.long_left ? sc : lc;
    i32 width = r.right - r.left;
    if (width < 1) {
      u16 c = static_cast<u16>(clamp5(left_c[0]) | (clamp5(left_c[1]) << 5) | (clamp5(left_c[2]) << 10));
      for (i32 x = r.xs; x <= r.xe; x++) sw_plot(row + x, c, semi);
      return;
    }
    const float fw = static_cast<float>(width);
    const float dr = static_cast<float>(right_c[0] - left_c[0]);
    const float dg = static_cast<float>(right_c[1] - left_c[1]);
    const float db = static_cast<float>(right_c[2] - left_c[2]);
    for (i32 x = r.xs; x <= r.xe; x++) {
      // Measured from the unclipped left end, so clipping hides part of the gradient without
      // shifting it. As right is excluded, tt stays below 1.
      float tt = static_cast<float>(x - r.left) / fw;
      i32 cr = clamp5(left_c[0] + static_cast<i32>(dr * tt));
      i32 cg = clamp5(left_c[1] + static_cast<i32>(dg * tt));
      i32 cb = clamp5(left_c[2] + static_cast<i32>(db * tt));
      sw_plot(row + x, static_cast<u16>(cr | (cg << 5) | (cb << 10)), semi);
    }
  }
};

// Textured kinds; Shaded adds per-pixel vertex colours in floats. Depth is the texture's colour
// depth (0 4-bit, 1 8-bit, 2 15-bit), fixed per primitive so the fetch has no branch.
template <bool Shaded, bool Perspective, bool Filter, int Depth>
struct TexShader {
  // walk fills in these two for each row; the remaining fields are fixed for one primitive on one
  // target.
  const Vtx *top, *bot;
  SwTexture tex;
  // Added to u and v only in filtered kinds. It is 0.484375 at scale 1 and 0.109375 at scale 4.
  float filter_off;
  // When set, texels are stored without modulation and the colours are ignored.
  bool raw;
  // One modulation colour for the whole triangle, used when Shaded is false. Each must be 0 to 31,
  // as it indexes the modulation table.
  u32 mr, mg, mb;

  // Attributes where one edge crosses the row. uq and vq are u and v multiplied by q; they and q
  // are filled only in perspective kinds.
  struct EdgeVals {
    float u, v, q, uq, vq, cr, cg, cb;
  };

  // The affine, unfiltered span in chunks: the interpolation of a chunk is computed first in
  // independent lanes (the same float operations per pixel, so the same results), then the
  // texels are fetched and stored.
  [[gnu::always_inline]] inline void affine_span(u16 *row, const Row &r, const EdgeVals &L,
                                                 const EdgeVals &R, float den, float du, float dv,
                                                 bool plain, u16 mask_or) {
    constexpr int kChunk = 32;
    i32 tu[kChunk], tv[kChunk], cr[kChunk], cg[kChunk], cb[kChunk];
    const float dr = R.cr - L.cr, dg = R.cg - L.cg, db = R.cb - L.cb;
    for (i32 x0 = r.xs; x0 <= r.xe; x0 += kChunk) {
      // The last chunk is shorter when the span is not a multiple of 32: 70 pixels run as 32, 32
      // and 6.
      const int n = r.xe - x0 + 1 < kChunk ? r.xe - x0 + 1 : kChunk;
      const i32 k0 = x0 - r.left;
      for (int j = 0; j < n; j++) {
        // The fraction is worked out afresh for each pixel instead of being added up, so no
        // rounding error builds up and chunk borders leave no trace.
        const float tt = static_cast<float>(k0 + j) / den;
        tu[j] = static_cast<i32>(L.u + du * tt);
        tv[j] = static_cast<i32>(L.v + dv * tt);
        if (Shaded) {
          cr[j] = static_cast<i32>(L.cr + dr * tt);
          cg[j] = static_cast<i32>(L.cg + dg * tt);
          cb[j] = static_cast<i32>(L.cb + db * tt);
        }
      }
      u16 *out = row + x0;
      for (int j = 0; j < n; j++) {
        // Coordinates wrap at 256, as the fetch expects 0 to 255; a negative value wraps round
        // too, -1 becoming 255.
        u16 texel = sw_texel_fetch_depth<Depth>(tex, static_cast<u32>(tu[j] & 255),
                                                static_cast<u32>(tv[j] & 255));
        // Transparency is judged on the raw texel, since modulation may turn a visible one into 0.
        if (texel == 0) continue;
        if (!raw) {
          if (Shaded)
            texel = sw_modulate(texel, static_cast<u32>(clamp5(cr[j])), static_cast<u32>(clamp5(cg[j])),
                                static_cast<u32>(clamp5(cb[j])));
          else
            texel = sw_modulate(texel, mr, mg, mb);
        }
        if (plain)
          out[j] = static_cast<u16>(texel | mask_or);
        else
          sw_plot_texel(out + j, texel);
      }
    }
  }

  // Interpolates down both edges for this row, then across from left to right. The plain affine
  // kind leaves for affine_span; filtered and perspective kinds use the per-pixel loop.
  [[gnu::always_inline]] inline void span(u16 *row, const Row &r) {
    EdgeVals le, se;
    auto interp = [](const Vtx *a, const Vtx *b, float f, EdgeVals &e) {
      e.u = a->u + (b->u - a->u) * f;
      e.v = a->v + (b->v - a->v) * f;
      if (Perspective) {
        e.q = a->q + (b->q - a->q) * f;
        // u * q and v * q change linearly across the screen where u and v do not, so the products
        // are interpolated and divided by q per pixel. Halfway between u = 0, q = 1 and u = 100, q
        // = 0.5 this gives 25 / 0.75, about 33, where the affine value would be 50.
        e.uq = a->u * a->q + (b->u * b->q - a->u * a->q) * f;
        e.vq = a->v * a->q + (b->v * b->q - a->v * a->q) * f;
      }
      if (Shaded) {
        e.cr = a->r + (b->r - a->r) * f;
        e.cg = a->g + (b->g - a->g) * f;
        e.cb = a->b + (b->b - a->b) * f;
      }
    };
    // The long edge uses the fraction over the whole height, the short one the fraction within its
    // own half.
    interp(top, bot, r.fh, le);
    interp(r.sa, r.sb, r.fs, se);
    const EdgeVals &L = r.long_left ? le : se;
    const EdgeVals &R = r.long_left ? se : le;
    const float den = static_cast<float>(r.right == r.left ? 1 : r.right - r.left);
    const float du = R.u - L.u, dv = R.v - L.v;
    // Without mask test or blending a texel is stored as it is.
    const bool plain = !g_mask_check_bit && !g_semi_trans_enabled;
    // A plain store bypasses sw_plot_texel, so the set-mask bit has to be added here.
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    if constexpr (!Perspective && !Filter) {
      affine_span(row, r, L, R, den, du, dv, plain, mask_or);
      return;
    }
    for (i32 x = r.xs; x <= r.xe; x++) {
      float tt = static_cast<float>(x - r.left) / den;
      float u = L.u + du * tt;
      float v = L.v + dv * tt;
      if (Perspective) {
        float q = L.q + (R.q - L.q) * tt;
        // With q at or near zero, or negative, the division is skipped and the affine u and v
        // computed above are kept.
        if (q > 1e-12f) {
          u = (L.uq + (R.uq - L.uq) * tt) / q;
          v = (L.vq + (R.vq - L.vq) * tt) / q;
        }
      }
      u16 texel;
      if (Filter)
        texel = sw_texel_fetch_bilinear(tex, u + filter_off, v + filter_off);
      else
        texel = sw_texel_fetch_depth<Depth>(tex, static_cast<u32>(static_cast<i32>(u) & 255),
                                            static_cast<u32>(static_cast<i32>(v) & 255));
      if (texel == 0) continue;
      if (!raw) {
        if (Shaded) {
          u32 cr = static_cast<u32>(clamp5(static_cast<i32>(L.cr + (R.cr - L.cr) * tt)));
          u32 cg = static_cast<u32>(clamp5(static_cast<i32>(L.cg + (R.cg - L.cg) * tt)));
          u32 cb = static_cast<u32>(clamp5(static_cast<i32>(L.cb + (R.cb - L.cb) * tt)));
          texel = sw_modulate(texel, cr, cg, cb);
        } else {
          texel = sw_modulate(texel, mr, mg, mb);
        }
      }
      if (plain)
        row[x] = static_cast<u16>(texel | mask_or);
      else
        sw_plot_texel(row + x, texel);
    }
  }
};

// The vertices of one pass: VRAM with the call's integers, the scaled copy multiplied by the
// scale (or from armed sub-pixel positions), the widescreen surface shifted to its 4:3 column.
enum class Pass { Vram, Scaled, Wide };

// Starts from a full copy, so texture coordinates, colours and q carry over unscaled. The pass
// then decides the position: at s = 2 and d = 54, an x of 10 becomes 20 in the scaled copy and 128
// in the widescreen one.
void place(Pass pass, const Vtx in[3], Vtx out[3]) {
  i32 s = g_scale;
  bool precise = g_precise_valid != 0;
  for (int i = 0; i < 3; i++) {
    out[i] = in[i];
    if (pass == Pass::Scaled) {
      out[i].x = precise ? sw_round_scaled16(g_precise_x16[i], s) : in[i].x * s;
      out[i].y = precise ? sw_round_scaled16(g_precise_y16[i], s) : in[i].y * s;
    } else if (pass == Pass::Wide) {
      i32 d = g_wide_off - g_wide_cur_base;
      // Armed sub-pixel positions take priority, and in that case the backdrop stretch is not
      // applied.
      if (precise) {
        out[i].x = sw_round_scaled16(g_precise_x16[i], s) + s * d;
        out[i].y = sw_round_scaled16(g_precise_y16[i], s);
      } else {
        i32 x = sw_wide_stretch_active() ? sw_wide_stretch_x(in[i].x) : in[i].x;
        out[i].x = s * (x + d);
        out[i].y = s * in[i].y;
      }
    }
  }
}

// Compares the two products of the cross product in 64 bits, as large scaled coordinates could
// overflow 32. Equal products mean the three points lie on one line.
inline bool zero_area(const Vtx v[3]) {
  return i64{v[1].x - v[0].x} * (v[2].y - v[0].y) == i64{v[2].x - v[0].x} * (v[1].y - v[0].y);
}

template <typename Shader>
void run_passes(const Vtx in[3], Shader &shader) {
  Vtx v[3];
  // VRAM takes the vertices as they came, so sub-pixel positions affect only the other two
  // surfaces.
  if (g_vram) walk(sw_target_vram(), in, shader);
  if (g_hr) {
    place(Pass::Scaled, in, v);
    walk(sw_target_hr(), v, shader);
  }
  if (g_wide_cur) {
    // v can be reused because the scaled walk has finished, and this walk points the shader at the
    // new vertices before each span.
    place(Pass::Wide, in, v);
    walk(sw_target_wide(), v, shader);
  }
}

// Sub-pixel positions and perspective weights are meant for one triangle. Each draw function here
// ends by clearing them, so that the next triangle does not pick up old values.
inline void disarm() {
  g_precise_valid = 0;
  g_perspective_valid = 0;
}

// Zeroes all the other attributes, so a kind that does not use them still has defined values.
inline Vtx vtx(int x, int y) {
  Vtx v{};
  v.x = x;
  v.y = y;
  return v;
}

// Red sits in the lowest five bits; bit 15 is dropped.
inline void set_color15(Vtx &v, u16 c) {
  v.r = static_cast<float>(c & 31);
  v.g = static_cast<float>((c >> 5) & 31);
  v.b = static_cast<float>((c >> 10) & 31);
}

// Red is the lowest byte, and the top five bits of each byte are kept. A byte of 128 becomes 16,
// which sw_modulate treats as neutral because t * 16 >> 4 is t again.
inline void set_color24(Vtx &v, int rgb) {
  v.r = static_cast<float>((rgb >> 3) & 31);
  v.g = static_cast<float>((rgb >> 11) & 31);
  v.b = static_cast<float>((rgb >> 19) & 31);
}

// Textured passes: the filter choice is made per target because its sample offset depends on the
// target's scale.
template <bool Shaded, bool Perspective>
void textured_passes(const Vtx in[3], u16 clut_x, u16 clut_y, u16 texpage, bool raw, u32 mr,
                     u32 mg, u32 mb) {
  // The texture context does not depend on the target, so a single one serves all passes.
  SwTexture tex = sw_texture_setup(texpage, clut_x, clut_y);
  auto run_one = [&](const SwTarget &t, const Vtx v[3]) {
    // Tested per pass, since scaling and rounding can change whether the vertices fall on one
    // line.
    if (zero_area(v)) return;
    if (g_texture_filter) {
      // The depth argument 2 is only a filler here: the filtered kind samples through
      // sw_texel_fetch_bilinear, which gets the real depth from tex.
      TexShader<Shaded, Perspective, true, 2> sh{nullptr, nullptr, tex, sw_filter_offset(t.scale), raw, mr, mg, mb};
      walk(t, v, sh);
    } else if (tex.depth == 0) {
      TexShader<Shaded, Perspective, false, 0> sh{nullptr, nullptr, tex, 0.0f, raw, mr, mg, mb};
      walk(t, v, sh);
    } else if (tex.depth == 1) {
      TexShader<Shaded, Perspective, false, 1> sh{nullptr, nullptr, tex, 0.0f, raw, mr, mg, mb};
      walk(t, v, sh);
    } else {
      // Depths 2 and 3 are both direct 15-bit texels and share this kind.
      TexShader<Shaded, Perspective, false, 2> sh{nullptr, nullptr, tex, 0.0f, raw, mr, mg, mb};
      walk(t, v, sh);
    }
  };
  Vtx v[3];
  if (g_vram) run_one(sw_target_vram(), in);
  if (g_hr) {
    place(Pass::Scaled, in, v);
    run_one(sw_target_hr(), v);
  }
  if (g_wide_cur) {
    place(Pass::Wide, in, v);
    run_one(sw_target_wide(), v);
  }
}

template <bool Shaded>
void textured_triangle(Vtx in[3], u16 clut_x, u16 clut_y, u16 texpage, bool raw, u32 mr, u32 mg,
                       u32 mb) {
  if (!g_vram) {
    // The state must be cleared even though nothing is drawn, or it would apply to a later
    // triangle.
    disarm();
    return;
  }
  if (g_texture_filter)
    sw_uv_limits_triangle(in[0].x, in[0].y, static_cast<int>(in[0].u), static_cast<int>(in[0].v),
                          in[1].x, in[1].y, static_cast<int>(in[1].u), static_cast<int>(in[1].v),
                          in[2].x, in[2].y, static_cast<int>(in[2].u), static_cast<int>(in[2].v));
  if (g_perspective_valid) {
    // Weights are stored in argument order, so they are attached before walk sorts the vertices
    // and then travel with them.
    for (int i = 0; i < 3; i++) in[i].q = g_perspective_q[i];
    textured_passes<Shaded, true>(in, clut_x, clut_y, texpage, raw, mr, mg, mb);
  } else {
    textured_passes<Shaded, false>(in, clut_x, clut_y, texpage, raw, mr, mg, mb);
  }
  disarm();
}

}  // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
  Vtx in[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  // Blending is decided once per triangle; the mask bits are read from the globals while drawing.
  FlatShader sh{nullptr, nullptr, colour, g_semi_trans_enabled != 0};
  run_passes(in, sh);
  disarm();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                              u16 c2) {
  // Colours are attached in argument order, and the sort inside walk moves them along with their
  // vertices.
  Vtx in[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  set_color15(in[0], c0);
  set_color15(in[1], c1);
  set_color15(in[2], c2);
  GouraudShader sh{nullptr, nullptr, g_semi_trans_enabled != 0};
  run_passes(in, sh);
  disarm();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                               u16 texpage) {
  Vtx in[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  for (int i = 0; i < 3; i++) {
    in[i].u = static_cast<float>(us[i]);
    in[i].v = static_cast<float>(vs[i]);
  }
  // One colour covers the whole triangle, so both it and the raw flag come from the renderer
  // state.
  textured_triangle<false>(in, clut_x, clut_y, texpage, g_raw_texture != 0, g_mod_r, g_mod_g,
                           g_mod_b);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1,
                                      int u1, int v1, int rgb1, int x2, int y2, int u2, int v2,
                                      int rgb2, u16 clut_x, u16 clut_y, u16 texpage, int raw) {
  Vtx in[3] = {vtx(x0, y0), vtx(x1, y1), vtx(x2, y2)};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2}, cs[3] = {rgb0, rgb1, rgb2};
  for (int i = 0; i < 3; i++) {
    in[i].u = static_cast<float>(us[i]);
    in[i].v = static_cast<float>(vs[i]);
    set_color24(in[i], cs[i]);
  }
  // Raw mode comes from the argument, not from g_raw_texture. The zero colours are never read, as
  // the shaded kind modulates with the vertex colours.
  textured_triangle<true>(in, clut_x, clut_y, texpage, raw != 0, 0, 0, 0);
}
