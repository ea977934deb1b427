// Drawing on the card: the flat and textured batches, the console's blend modes, the mask bit
// through alpha and stencil, and lines.
#include <cstdlib>
#include <vector>

#include "gpu/sw_renderer.h"
#include "render/exact_triangle.h"
#include "render/gl/gl_internal.h"

namespace {

// Turns the guest's drawing commands into vertices and draws them on the high-resolution target,
// repeating them on the widescreen surface where wanted. Each glb_draw operation runs the software
// twin first in dual raster or while the pipeline is down, then queues triangles in the flat or
// the textured batch; lines are drawn at once. Queuing one kind flushes the other, so the guest's
// order is kept. A batch remembers the state it was opened with and is flushed when that changes,
// while the setters for drawing area and mask bits flush before changing what is read at flush
// time.
float s_fb[BATCH_MAX_VERTS * GEO_FLOATS];
// Counts vertices, so it grows by three for each triangle.
int s_fb_n = 0;
int s_fb_semi = -2;  // matches no primitive until the first one sets it
int s_fb_mask = -1;

float s_tb[BATCH_MAX_VERTS * TEX_FLOATS];
int s_tb_n = 0;
int s_tb_semi = -2;
int s_tb_mask = -1;
int s_tb_filter = 0;
// The widescreen gate of the queued triangles; it belongs to the batch key because the scale it
// selects is set once per draw.
int s_tb_gate = 0;
int s_tb_twin[4] = {};

GlBatchDiag s_batch_diag = {};
// Set while a rectangle spanning the whole 4:3 picture is flushed: it reaches the surface as one
// full-width band instead.
int s_wide_suppress = 0;
uint64_t s_scene_prims = 0;
uint64_t s_scene_prims_tex = 0;

// Appending is allowed at exactly this count, which fills the array to its last vertex.
constexpr int BATCH_APPEND_LIMIT = BATCH_MAX_VERTS - 3;  // room for one more triangle

// Smallest and largest x of n vertices whose x comes first in each stride of floats.
void x_range(const float *v, int n, int stride, float *lo, float *hi) {
  *lo = *hi = n ? v[0] : 0.0f;
  for (int i = 1; i < n; ++i) {
    const float x = v[i * stride];
    *lo = x < *lo ? x : *lo;
    *hi = x > *hi ? x : *hi;
  }
}

// Draws what is bound a second time into the current widescreen surface.
void wide_pass(int geometry, int gate, GLenum prim, int first, int count) {
  // Reuses the program, buffer, blend and stencil state of the draw just made, so it must run
  // before gl_neutral_state. With ablate at 2 the target is still opened and closed, but nothing
  // is drawn.
  wide_target_begin(geometry);
  wide_set_bd_scale(gate, geometry);
  if (s_wide.ablate != 2) {
    glDrawArrays(prim, first, count);
    s_draw_calls += 1;
  }
  wide_target_end(geometry);
}

// Folds the two semi-transparency fields into one number, with -1 for opaque, so that batches can
// compare a single value.
int prim_mode() { return s_st.semi_on ? s_st.semi_mode : -1; }

// Bounding box of a primitive, clipped to the drawing area and VRAM, merged into what the raw
// mirror lacks and recorded as a "draw".
void mark_prim_dirty(int minx, int miny, int maxx, int maxy) {
  // A box wholly outside the drawing area ends with its first corner past its last. It then adds
  // nothing to the pack region, though the primitive is still recorded and counted.
  int x0 = minx < s_st.x1 ? s_st.x1 : minx, y0 = miny < s_st.y1 ? s_st.y1 : miny;
  int x1 = maxx > s_st.x2 ? s_st.x2 : maxx, y1 = maxy > s_st.y2 ? s_st.y2 : maxy;
  if (x0 <= x1 && y0 <= y1) {
    pack_merge(x0 < 0 ? 0 : x0, y0 < 0 ? 0 : y0, x1 > VRAM_W - 1 ? VRAM_W - 1 : x1,
               y1 > VRAM_H - 1 ? VRAM_H - 1 : y1);
  }
  // The CPU copy now lags behind the card, except in dual raster, where the twin has drawn the
  // same primitive.
  if (!s_cpu_auth_dual) s_gpu_dirty = 1;
  coh_record(GL_COH_DRAW, x0, y0, x1, y1);
  s_scene_prims += 1;
  if (s_wide.cur) s_wide.bdg_prims += 1;
}

void triangle_box(const float *xs, const float *ys, int *out) {
  float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
  for (int i = 1; i < 3; ++i) {
    mnx = xs[i] < mnx ? xs[i] : mnx;
    mxx = xs[i] > mxx ? xs[i] : mxx;
    mny = ys[i] < mny ? ys[i] : mny;
    mxy = ys[i] > mxy ? ys[i] : mxy;
  }
  // The conversion below drops the fraction: a largest x of 10.7 becomes 10, and the extra pixel
  // makes it 11.
  const int extra = s_st.precise_valid ? 1 : 0;  // sub-pixel vertices may reach one pixel further
  out[0] = int(mnx);
  out[1] = int(mny);
  out[2] = int(mxx) + extra;
  out[3] = int(mxy) + extra;
}

void colour15(u16 c, float *rgb) {
  // Each channel is shifted up without filling the low bits, so 31 becomes 248 of 255. An
  // eight-bit target stores that exactly, and shifting down by three gives 31 back.
  rgb[0] = float((c & 31) << 3) / 255.0f;
  rgb[1] = float(((c >> 5) & 31) << 3) / 255.0f;
  rgb[2] = float(((c >> 10) & 31) << 3) / 255.0f;
}

// Replaces the whole buffer store on each call and leaves the vertex array bound for the draw that
// follows.
void upload(GLuint vao, GLuint vbo, const float *data, int floats) {
  p_glBindVertexArray(vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, vbo);
  p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(floats * sizeof(float)), data, GL_STREAM_DRAW);
}

void use_geometry_state(int mode, int mask) {
  hr_begin();
  // An opaque mode sets nothing here and relies on gl_neutral_state having switched blending off
  // after the previous draw.
  if (mode >= 0) apply_psx_blend(mode);
  apply_stencil(mask);
  p_glUseProgram(s_prog.geo);
  // Mode 3 adds a quarter of the source; the shader does the division because the blend factors
  // for it are plain ones.
  p_glUniform1i(s_prog.geo_quarter, mode == 3 ? 1 : 0);
}

// Flat and Gouraud triangles: three positions with one colour each.
void geometry_triangle(const int *x, const int *y, const u16 *c, int exact) {
  flush_tex_batch();
  // CPU writes still waiting were made before this triangle, so they go to the card before it is
  // queued and cannot land on top of it.
  if (up_count()) flush_cpu_upload();
  float xs[3], ys[3];
  for (int i = 0; i < 3; ++i) {
    xs[i] = s_st.precise_valid ? s_st.px[i] : float(x[i]);
    ys[i] = s_st.precise_valid ? s_st.py[i] : float(y[i]);
  }
  int box[4];
  triangle_box(xs, ys, box);
  mark_prim_dirty(box[0], box[1], box[2], box[3]);
  const int mode = prim_mode();
  // Semi-transparent flat triangles may share a batch: they take a single pass, and GL blends the
  // triangles of one draw in order. Only a change of mode or mask bit forces a flush.
  if (s_fb_n && (s_fb_semi != mode || s_fb_mask != s_st.mask_set)) flush_flat_batch();
  if (s_fb_n > BATCH_APPEND_LIMIT) flush_flat_batch();
  s_fb_semi = mode;
  s_fb_mask = s_st.mask_set;
  float setup[render_exact::kFloats];
  const int col[3] = {c[0], c[1], c[2]}, uv[3] = {0, 0, 0};
  // Works from the integer vertices even when precise ones are drawn. The result is per triangle,
  // so the loop below copies the same values to all three vertices.
  render_exact::setup(x, y, col, uv, exact, setup);
  for (int i = 0; i < 3; ++i) {
    float *v = s_fb + s_fb_n * GEO_FLOATS;
    v[0] = xs[i];
    v[1] = ys[i];
    colour15(c[i], v + 2);
    // Alpha carries the console's mask bit.
    v[5] = s_st.mask_set ? 1.0f : 0.0f;
    for (int k = 0; k < render_exact::kFloats; ++k) v[6 + k] = setup[k];
    s_fb_n += 1;
  }
  // Precise and perspective data belong to one triangle; left set, they would bend the next one to
  // these vertices.
  s_st.precise_valid = 0;
  s_st.persp_valid = 0;
}

// One textured triangle on its way to the batch. Rectangles leave the members from exact onward at
// zero.
struct TexPrim {
  float x[3], y[3];
  int u[3], v[3];
  float rgb[3][3];
  int clut_x, clut_y;
  u16 page;
  int raw;
  // Inclusive bounds within the 256-texel page.
  int lim[4];  // u min, v min, u max, v max
  // A true triangle: the call's integer vertices, its own coordinates and 15-bit vertex colours
  // for the software rasteriser's setup (exact 0 for rectangles).
  int exact;
  int xi[3], yi[3], uv[3], col15[3];
};

int page_depth(u16 page) {
  // Bits 7 and 8 select the texel depth, and the value 3 is treated like 2, direct 15-bit colour.
  const int d = (page >> 7) & 3;
  return d == 3 ? 2 : d;
}

// Both boxes include their last pixel, so sharing a single edge column or row counts as overlap.
bool rect_overlaps(const GlIRect &r, int x0, int y0, int x1, int y1) {
  return !(r.x1 < x0 || r.x0 > x1 || r.y1 < y0 || r.y0 > y1);
}

// Texels drawn by the card since the last pack must reach the raw mirror before they are sampled.
void sample_after_draw_guard(const TexPrim &p) {
  if (!s_pack_dirty_on) return;
  // Page 0x85 has column 5, row 0 and depth 1: it starts at x 320 and, being 128 words wide, ends
  // at 447.
  const int px = (p.page & 15) * 64, py = ((p.page >> 4) & 1) * 256;
  const int depth = page_depth(p.page);
  const int pw = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
  bool hit = rect_overlaps(s_pack_dirty, px, py, px + pw - 1, py + 255);
  if (!hit && depth < 2) {
    // A palette is one row of 16 or 256 words; direct colour has none.
    const int n = depth == 0 ? 16 : 256;
    hit = rect_overlaps(s_pack_dirty, p.clut_x, p.clut_y, p.clut_x + n - 1, p.clut_y);
  }
  if (!hit) return;
  // The dirty box grows when a primitive is queued, so the overlapping pixels may still sit in a
  // batch. Both batches must be drawn before the pack reads the target, and queued textured
  // triangles must sample the mirror before it changes.
  flush_flat_batch();
  flush_tex_batch();
  pack_flush();
}

void textured_triangle(TexPrim &p) {
  s_scene_prims_tex += 1;
  if (up_count()) flush_cpu_upload();
  // Runs before this triangle's own box is marked; otherwise a triangle drawn over its own texture
  // page would trigger the pack by itself.
  sample_after_draw_guard(p);
  int box[4];
  triangle_box(p.x, p.y, box);
  mark_prim_dirty(box[0], box[1], box[2], box[3]);
  // Flat triangles queued earlier have to be drawn beneath this one.
  flush_flat_batch();

  const int mode = prim_mode();
  const int twin[4] = {s_st.tw_mx, s_st.tw_my, s_st.tw_ox, s_st.tw_oy};
  float lo = p.x[0], hi = p.x[0];
  for (int i = 1; i < 3; ++i) {
    lo = p.x[i] < lo ? p.x[i] : lo;
    hi = p.x[i] > hi ? p.x[i] : hi;
  }
  // Decided from the triangle's horizontal span, which is why lo and hi are gathered before the
  // batch key is compared.
  const int gate = wide_backdrop_gate(lo, hi);
  if (mode < 0) {
    if (s_tb_n) {
      int reason = -1;
      // The numbers index the counters in s_batch_diag, and the first difference found is the one
      // counted. Reason 0, below, stands for a semi-transparent primitive arriving behind queued
      // opaque ones.
      if (s_tb_semi != -1) reason = 1;
      else if (s_tb_mask != s_st.mask_set) reason = 2;
      else if (s_tb_filter != s_st.filter) reason = 3;
      else if (s_tb_gate != gate) reason = 4;
      else if (s_tb_twin[0] != twin[0] || s_tb_twin[1] != twin[1] || s_tb_twin[2] != twin[2] ||
               s_tb_twin[3] != twin[3])
        reason = 5;
      else if (s_tb_n > BATCH_APPEND_LIMIT) reason = 6;
      if (reason >= 0) {
        s_batch_diag.reason[reason] += 1;
        flush_tex_batch();
      }
    }
  } else if (s_tb_n) {
    s_batch_diag.reason[0] += 1;
    flush_tex_batch();
  }
  // The key is stored only when the batch is empty; a triangle joining a filled batch has just
  // been found equal to it.
  if (!s_tb_n) {
    s_tb_semi = mode;
    s_tb_mask = s_st.mask_set;
    s_tb_filter = s_st.filter;
    s_tb_gate = gate;
    for (int i = 0; i < 4; ++i) s_tb_twin[i] = twin[i];
  }
  const int depth = page_depth(p.page);
  float setup[render_exact::kFloats];
  // Perspective-correct and filtered sampling keep the card's own interpolation.
  const int exact = s_st.persp_valid || s_st.filter ? 0 : p.exact;
  render_exact::setup(p.xi, p.yi, p.col15, p.uv, exact, setup);
  if (exact) {
    // The software rasteriser reaches every texel its coordinates name.
    p.lim[0] = p.lim[1] = 0;
    p.lim[2] = p.lim[3] = 255;
  }
  for (int i = 0; i < 3; ++i) {
    // The indices below pair with the byte offsets in make_vertex_arrays at four bytes per float;
    // a change here needs the same change there.
    float *v = s_tb + s_tb_n * TEX_FLOATS;
    for (int k = 0; k < render_exact::kFloats; ++k) v[20 + k] = setup[k];
    v[0] = p.x[i];
    v[1] = p.y[i];
    v[2] = float(p.u[i]);
    v[3] = float(p.v[i]);
    v[4] = p.rgb[i][0];
    v[5] = p.rgb[i][1];
    v[6] = p.rgb[i][2];
    v[7] = 1.0f;
    v[8] = float((p.page & 15) * 64);
    v[9] = float(((p.page >> 4) & 1) * 256);
    v[10] = float(p.clut_x);
    v[11] = float(p.clut_y);
    v[12] = float(depth);
    v[13] = float(p.raw);
    v[14] = float(p.lim[0]);
    v[15] = float(p.lim[1]);
    v[16] = float(p.lim[2]);
    v[17] = float(p.lim[3]);
    // Opaque is 0 and the four modes become 1 to 4, so mode 0 can be told from opaque.
    v[18] = mode < 0 ? 0.0f : float(mode + 1);
    // Zero stands for affine mapping; it cannot be mistaken for a weight, since persp_valid
    // requires all three to be above zero.
    v[19] = s_st.persp_valid ? s_st.pw[i] : 0.0f;
    s_tb_n += 1;
  }
  // A semi-transparent primitive reads what lies under it, so it can share a draw with nothing.
  if (mode >= 0) flush_tex_batch();
}

// Inclusive texel range of one axis: (min & 255, max & 255) inside one 256-texel block.
void axis_limits(int lo, int hi, int *out_lo, int *out_hi) {
  // 256 to 271 lies in one block and gives 0 to 15, while 250 to 260 crosses a block edge and
  // wraps, so the whole axis is allowed.
  if ((lo >> 8) == (hi >> 8)) {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  } else {
    *out_lo = 0;
    *out_hi = 255;
  }
}

// Gives a direction only when exactly one of the two gradients is non-zero, that is, when the
// coordinate runs along a single screen axis. A slanted or constant mapping returns 0 and its
// limits are not trimmed.
int sign_only(int64_t a, int64_t b) {
  if (a != 0 && b == 0) return a > 0 ? 1 : -1;
  if (a == 0 && b != 0) return b > 0 ? 1 : -1;
  return 0;
}

// The texels the console's rasteriser can reach: with an increasing mapping the last one is
// never sampled, with a decreasing one the first.
void triangle_limits(TexPrim &p, const int *xi, const int *yi) {
  int umin = p.u[0], umax = p.u[0], vmin = p.v[0], vmax = p.v[0];
  for (int i = 1; i < 3; ++i) {
    umin = p.u[i] < umin ? p.u[i] : umin;
    umax = p.u[i] > umax ? p.u[i] : umax;
    vmin = p.v[i] < vmin ? p.v[i] : vmin;
    vmax = p.v[i] > vmax ? p.v[i] : vmax;
  }
  // Kept in 64 bits because products of coordinate differences are summed below.
  const int64_t x0 = xi[0], y0 = yi[0], x1 = xi[1], y1 = yi[1], x2 = xi[2], y2 = yi[2];
  // Twice the signed area. A degenerate triangle gives 0, has no gradient, and keeps the plain
  // minimum and maximum.
  const int64_t d = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (d != 0) {
    const int64_t *u = nullptr;
    int64_t uu[3] = {p.u[0], p.u[1], p.u[2]}, vv[3] = {p.v[0], p.v[1], p.v[2]};
    u = uu;
    // The gradients scaled by d, which avoids a division. For (0,0), (16,0), (0,16) with u of 0,
    // 16, 0, nux is 256, nuy is 0 and d is 256, so u increases.
    const int64_t nux = u[0] * (y1 - y2) + u[1] * (y2 - y0) + u[2] * (y0 - y1);
    const int64_t nuy = u[0] * (x2 - x1) + u[1] * (x0 - x2) + u[2] * (x1 - x0);
    const int64_t nvx = vv[0] * (y1 - y2) + vv[1] * (y2 - y0) + vv[2] * (y0 - y1);
    const int64_t nvy = vv[0] * (x2 - x1) + vv[1] * (x0 - x2) + vv[2] * (x1 - x0);
    int ku = sign_only(nux, nuy), kv = sign_only(nvx, nvy);
    // The true gradient is the numerator divided by d, so a negative d reverses the direction.
    if (d < 0) {
      ku = -ku;
      kv = -kv;
    }
    // In the example above the range 0 to 16 becomes 0 to 15. With u mirrored to 16, 0, 16 it
    // becomes 1 to 16.
    if (ku > 0 && umin < umax) umax -= 1;
    else if (ku < 0 && umin < umax) umin += 1;
    if (kv > 0 && vmin < vmax) vmax -= 1;
    else if (kv < 0 && vmin < vmax) vmin += 1;
    // The mirrored example then runs from 17 down to 1. The limits use the minimum and maximum
    // taken earlier, so this shift does not move them.
    if (ku < 0)
      for (int &x : p.u) x += 1;
    if (kv < 0)
      for (int &x : p.v) x += 1;
  }
  axis_limits(umin, umax, &p.lim[0], &p.lim[2]);
  axis_limits(vmin, vmax, &p.lim[1], &p.lim[3]);
}

void modulation_rgb(float *rgb) {
  rgb[0] = float(s_st.mod_r) / 255.0f;
  rgb[1] = float(s_st.mod_g) / 255.0f;
  rgb[2] = float(s_st.mod_b) / 255.0f;
}

// Does for one axis of a rectangle what triangle_limits does for a triangle: 0 to 16 gives limits
// 0 to 15 with the ends unchanged, while 16 to 0 gives limits 1 to 16 and ends 17 and 1. Equal
// ends stay as they are.
void rect_axis(int a, int b, int *lo, int *hi, int *a_out, int *b_out) {
  int mn = a < b ? a : b, mx = a < b ? b : a;
  if (b > a) mx -= 1;
  else if (b < a && mn != mx) mn += 1;
  axis_limits(mn, mx, lo, hi);
  if (b < a) {
    a += 1;
    b += 1;
  }
  *a_out = a;
  *b_out = b;
}

void textured_rect(int x, int y, int w, int h, int uL, int vT, int uR, int vB, u16 clut_x, u16 clut_y,
                   u16 page) {
  TexPrim p{};
  int lim[4];
  // The ends are passed in by value and written back, so the corner coordinates below already
  // carry the shift for a mirrored axis.
  rect_axis(uL, uR, &lim[0], &lim[2], &uL, &uR);
  rect_axis(vT, vB, &lim[1], &lim[3], &vT, &vB);
  p.clut_x = clut_x;
  p.clut_y = clut_y;
  p.page = page;
  p.raw = s_st.raw;
  for (int i = 0; i < 4; ++i) p.lim[i] = lim[i];
  for (auto &c : p.rgb) modulation_rgb(c);
  const float fx = float(x), fy = float(y), fx2 = float(x + w), fy2 = float(y + h);
  // Upper left half of the rectangle; bx and by hold the lower right half, which shares its
  // diagonal.
  const float ax[3] = {fx, fx2, fx}, ay[3] = {fy, fy, fy2};
  const int au[3] = {uL, uR, uL}, av[3] = {vT, vT, vB};
  const float bx[3] = {fx2, fx, fx2}, by[3] = {fy, fy2, fy2};
  const int bu[3] = {uR, uL, uR}, bv[3] = {vT, vB, vB};
  for (int i = 0; i < 3; ++i) {
    p.x[i] = ax[i];
    p.y[i] = ay[i];
    p.u[i] = au[i];
    p.v[i] = av[i];
  }
  // Rectangles draw from their own corners, and a precise triangle announced earlier must still be
  // waiting for its triangle afterwards.
  const int saved_precise = s_st.precise_valid;
  s_st.precise_valid = 0;
  textured_triangle(p);
  for (int i = 0; i < 3; ++i) {
    p.x[i] = bx[i];
    p.y[i] = by[i];
    p.u[i] = bu[i];
    p.v[i] = bv[i];
  }
  textured_triangle(p);
  s_st.precise_valid = saved_precise;
}

// Lines follow the reference rasteriser's walk point by point (both end points drawn, a zero
// length line is one point), each point an S x S block on the card.
void draw_line_points(int x0, int y0, u16 c0, int x1, int y1, u16 c1, bool shaded) {
  flush_tex_batch();
  if (up_count()) flush_cpu_upload();
  mark_prim_dirty(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 < x1 ? x1 : x0, y0 < y1 ? y1 : y0);
  // Both batches are now empty; the line is drawn immediately from its own vertex list.
  flush_flat_batch();
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int n = dx > dy ? dx : dy;
  // A line of zero length still draws one point, and the colour steps divide by n.
  if (n == 0) n = 1;
  const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
  std::vector<float> verts;
  verts.reserve(size_t(dx > dy ? dx + 1 : dy + 1) * 6 * GEO_FLOATS);
  // The error term decides which axis moves. From (0,0) to (4,2) the points are (0,0), (1,1),
  // (2,1), (3,2) and (4,2): five, one more than the longer side.
  int err = dx - dy, x = x0, y = y0, k = 0;
  const float alpha = s_st.mask_set ? 1.0f : 0.0f;
  for (;;) {
    // k counts steps along the longer axis and reaches n at the last point, which gets c1 exactly.
    // Red from 0 to 31 over 4 steps gives 0, 7, 15, 23 and 31.
    const u16 c = shaded ? u16((r0 + k * dr / n) | ((g0 + k * dg / n) << 5) | ((b0 + k * db / n) << 10)) : c0;
    float rgb[3];
    colour15(c, rgb);
    const float qx[6] = {0, 1, 0, 1, 0, 1}, qy[6] = {0, 0, 1, 0, 1, 1};
    for (int i = 0; i < 6; ++i) {
      verts.insert(verts.end(), {float(x) + qx[i], float(y) + qy[i], rgb[0], rgb[1], rgb[2], alpha});
      // The set-up floats stay zero: a point is a plain unit square, but its vertices must keep
      // the full stride.
      verts.resize(verts.size() + render_exact::kFloats, 0.0f);
    }
    if (x == x1 && y == y1) break;
    const int e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    k++;
  }
  use_geometry_state(prim_mode(), s_st.mask_set);
  upload(s_geo_vao, s_geo_vbo, verts.data(), int(verts.size()));
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(verts.size() / GEO_FLOATS));
  s_draw_calls += 1;
  const float lo = float(x0 < x1 ? x0 : x1), hi = float(x0 < x1 ? x1 : x0);
  if (!s_wide_suppress && wide_pass_wanted(lo, hi, g_ws_bd_stretch_on))
    wide_pass(1, wide_backdrop_gate(lo, hi), GL_TRIANGLES, 0, GLsizei(verts.size() / GEO_FLOATS));
  gl_neutral_state();
}

// A rectangle covering the whole 4:3 picture covers the whole surface: the game's full-screen
// backgrounds and fades reach the margins too.
void wide_band(int y, int h, u16 colour) {
  // For example, base 0, side offset 56 and surface width 432 give a band from -56 to 376.
  const float x0 = float(s_wide.cur_base - s_wide.off), x1 = x0 + float(s_wide.w);
  const float y0 = float(y), y1 = float(y + h);
  float rgb[3];
  colour15(colour, rgb);
  const float a = s_st.mask_set ? 1.0f : 0.0f;
  const float quad[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
  float verts[6 * GEO_FLOATS] = {};
  for (int i = 0; i < 6; ++i) {
    float *v = verts + i * GEO_FLOATS;
    v[0] = quad[i][0];
    v[1] = quad[i][1];
    v[2] = rgb[0];
    v[3] = rgb[1];
    v[4] = rgb[2];
    v[5] = a;
  }
  use_geometry_state(prim_mode(), s_st.mask_set);
  upload(s_geo_vao, s_geo_vbo, verts, 6 * GEO_FLOATS);
  // Draws only to the widescreen surface; glb_draw_flat_rect has already put the rectangle on the
  // main target.
  wide_pass(1, 0, GL_TRIANGLES, 0, 6);
  gl_neutral_state();
}

// "dual": the twin runs first in dual raster and is all that runs while the pipeline is down.
bool twin_only() { return !s_raster_ok; }
// In dual raster the twin and the card both draw; with the pipeline down this is true as well, and
// the twin_only test that follows ends the operation.
bool twin_first() { return s_cpu_auth_dual || !s_raster_ok; }

}  // namespace

void hr_begin() {
  const int S = s_scale;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, S * VRAM_W, S * VRAM_H);
  glEnable(GL_SCISSOR_TEST);
  // The corners are inclusive, so 0 to 319 is 320 wide, or 640 at scale 2. An inverted area is
  // clamped to zero size, which rejects every pixel, since GL refuses a negative one.
  int w = s_st.x2 - s_st.x1 + 1, h = s_st.y2 - s_st.y1 + 1;
  glScissor(s_st.x1 * S, s_st.y1 * S, (w < 0 ? 0 : w) * S, (h < 0 ? 0 : h) * S);
}

// Called at the end of the drawing paths here. Later code counts on it: use_geometry_state, for
// one, does not switch blending off for opaque primitives.
void gl_neutral_state() {
  glDisable(GL_BLEND);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glUseProgram(0);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Check-mask rejects pixels whose mask bit is set; every drawn pixel takes the set-mask bit.
void apply_stencil(int set_mask) {
  glEnable(GL_STENCIL_TEST);
  // Only stencil bit 0 is used, as a copy of the mask bit.
  glStencilMask(1);
  if (!s_st.mask_check) {
    glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  } else {
    // The test passes only where the bit is 0. GL_REPLACE would write the reference, also 0, so
    // GL_INVERT is used to turn the bit into 1.
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
  }
}

// The console's four semi-transparency modes; alpha (the mask bit) is always the source's.
void apply_psx_blend(int mode) {
  glEnable(GL_BLEND);
  // With 200 on the target and 100 drawn, mode 0 gives 150, mode 1 saturates at 255, mode 2 gives
  // 100 and mode 3 gives 225.
  switch (mode & 3) {
    case 0:
      p_glBlendColor(0, 0, 0, 0.5f);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      // The factor one half comes from the constant's alpha; the separate alpha factors copy the
      // source's mask bit whole.
      p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
      break;
    case 1:
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    case 2:
      // Reverse subtraction gives target minus source. It is limited to colour, because alpha
      // would otherwise lose its mask bit.
      p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
    default:
      // The programs quartered the source already (u_quarter, semimode 3).
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
      break;
  }
}

void flush_flat_batch() {
  if (!s_fb_n) return;
  const int n = s_fb_n;
  // Cleared before drawing, so a flush reached from inside this one returns at once; the vertices
  // stay in s_fb for x_range below.
  s_fb_n = 0;
  // Mode and mask bit come from the batch, not from s_st, which may already describe the next
  // primitive.
  use_geometry_state(s_fb_semi, s_fb_mask);
  upload(s_geo_vao, s_geo_vbo, s_fb, n * GEO_FLOATS);
  glDrawArrays(GL_TRIANGLES, 0, n);
  s_draw_calls += 1;
  float lo, hi;
  x_range(s_fb, n, GEO_FLOATS, &lo, &hi);
  if (!s_wide_suppress && wide_pass_wanted(lo, hi, g_ws_bd_stretch_on)) wide_pass(1, 0, GL_TRIANGLES, 0, n);
  gl_neutral_state();
}

void flush_tex_batch() {
  if (!s_tb_n) return;
  const int n = s_tb_n;
  s_tb_n = 0;
  s_batch_diag.flushes += 1;
  hr_begin();
  // Slot 1 holds the filtering program. s_tex_bound remembers the choice beyond this function.
  s_tex_bound = &s_prog.tex[s_tb_filter ? 1 : 0];
  const GlTexProgram &prog = *s_tex_bound;
  p_glUseProgram(prog.prog);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_raw_tex);
  p_glUniform4i(prog.twin, s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]);
  p_glUniform1i(prog.maskset, s_tb_mask);
  p_glUniform1i(prog.semimode, s_tb_semi < 0 ? 0 : s_tb_semi);
  upload(s_tex_vao, s_tex_vbo, s_tb, n * TEX_FLOATS);
  // A texel with bit 15 set marks its pixel even without set-mask. Its alpha is right already;
  // the stencil is only read under check-mask, so without it the stencil is rebuilt from alpha
  // when check-mask comes on, and with it those pixels (all drawn below) are marked at once.
  const bool mark_stencil = !s_tb_mask && s_st.mask_check;
  // Run once for the main target and perhaps again for the widescreen surface. It starts by
  // resetting blend and stencil, because the previous run may have left blending on or a different
  // stencil rule.
  auto passes = [&]() {
    glDisable(GL_BLEND);
    apply_stencil(s_tb_mask);
    if (s_tb_semi < 0) {
      p_glUniform1i(prog.semipass, 0);
      glDrawArrays(GL_TRIANGLES, 0, n);
      s_draw_calls += 1;
    } else {
      // Texels with bit 15 clear are opaque even in a semi-transparent primitive.
      p_glUniform1i(prog.semipass, 1);
      // Two passes over the same triangles split the texels by bit 15: pass 1 draws the opaque
      // ones unblended, pass 2 blends the rest.
      glDrawArrays(GL_TRIANGLES, 0, n);
      p_glUniform1i(prog.semipass, 2);
      apply_psx_blend(s_tb_semi);
      glDrawArrays(GL_TRIANGLES, 0, n);
      s_draw_calls += 2;
    }
    if (mark_stencil) {
      glDisable(GL_BLEND);
      // Touches the stencil only. The test is off here, but pixels that check-mask rejected
      // already hold a 1, so writing 1 again does not change them.
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glStencilFunc(GL_ALWAYS, 1, 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      p_glUniform1i(prog.semipass, 2);
      glDrawArrays(GL_TRIANGLES, 0, n);
      s_draw_calls += 1;
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
  };
  passes();
  // The stencil pass wrote 0 here even where a texel's bit 15 went into alpha, so the two may now
  // differ.
  if (!s_tb_mask && !s_st.mask_check) s_stencil_valid = 0;
  float lo, hi;
  x_range(s_tb, n, TEX_FLOATS, &lo, &hi);
  if (wide_pass_wanted(lo, hi, s_tb_gate != 0)) {
    wide_target_begin(0);
    wide_set_bd_scale(s_tb_gate, 0);
    if (s_wide.ablate != 2) passes();
    wide_target_end(0);
  }
  gl_neutral_state();
}

// Writes stencil 1 wherever the stencil program keeps a pixel of the target's own colour. w and h
// are in card pixels and must fit inside the scratch texture.
void rebuild_target_stencil(GLuint fbo, int w, int h) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
  // A texture cannot be sampled reliably while it is attached to the framebuffer being drawn, so
  // the program reads this copy.
  p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glStencilMask(1);
  glClearStencil(0);
  // Everything starts at 0; the draw below only ever writes ones.
  glClear(GL_STENCIL_BUFFER_BIT);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  p_glUseProgram(s_prog.stencil);
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
  p_glBindVertexArray(s_empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s_draw_calls += 1;
  gl_neutral_state();
}

// Drops queued vertices without drawing them and puts back keys that match no primitive.
void gl_draw_reset() {
  s_fb_n = 0;
  s_fb_semi = -2;
  s_fb_mask = -1;
  s_tb_n = 0;
  s_tb_semi = -2;
  s_tb_mask = -1;
}

void glb_set_mask_bits(int set_mask, int check_mask) {
  set_mask = set_mask ? 1 : 0;
  check_mask = check_mask ? 1 : 0;
  // Queued primitives were issued under the old flags and are drawn with the flags current at
  // their flush, so they go out before the flags change.
  if (set_mask != s_st.mask_set || check_mask != s_st.mask_check) {
    flush_flat_batch();
    flush_tex_batch();
  }
  // The stencil matters only from here on, so the rebuild is left until check-mask comes on.
  // Waiting CPU writes go first, because they may change mask bits too.
  if (check_mask && !s_st.mask_check && s_raster_ok) {
    if (up_count()) flush_cpu_upload();
    if (!s_stencil_valid) rebuild_target_stencil(s_hr_fbo, s_scale * VRAM_W, s_scale * VRAM_H);
    s_stencil_valid = 1;
  }
  s_st.mask_check = check_mask;
  s_st.mask_set = set_mask;
  sw_set_mask_bits(set_mask, check_mask);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
  if (twin_first()) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  if (twin_only()) return;
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const u16 c[3] = {colour, colour, colour};
  // The same path as Gouraud, with one colour at all three corners.
  geometry_triangle(x, y, c, render_exact::kValues);
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
  if (twin_first()) sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  if (twin_only()) return;
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const u16 c[3] = {c0, c1, c2};
  geometry_triangle(x, y, c, render_exact::kValues);
}

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
  if (twin_first()) sw_draw_flat_rect(x, y, w, h, colour);
  // The size test comes after the twin call, which receives the rectangle unchanged.
  if (twin_only() || w < 1 || h < 1) return;
  const int saved = s_st.precise_valid;
  s_st.precise_valid = 0;
  const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
  const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
  const u16 c[3] = {colour, colour, colour};
  // The width without its side margins, 320 for a 432-wide surface with an offset of 56. A
  // rectangle counts as a band when it starts at or before the base and reaches across all of it.
  const int inner = s_wide.w - 2 * s_wide.off;
  const bool band = s_wide.cur && inner > 0 && x <= s_wide.cur_base && x + w - s_wide.cur_base >= inner;
  // The suppress flag is read when the batch is flushed. This flush sends earlier triangles out
  // without it, and the one after the two halves draws them while it is still set.
  if (band) flush_flat_batch();
  s_wide_suppress = band ? 1 : 0;
  geometry_triangle(ax, ay, c, 0);
  geometry_triangle(bx, by, c, 0);
  if (band) flush_flat_batch();
  s_wide_suppress = 0;
  s_st.precise_valid = saved;
  if (band && s_wide.ablate != 1) wide_band(y, h, colour);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage) {
  if (twin_first())
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
  if (twin_only()) return;
  TexPrim p{};
  const int xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  for (int i = 0; i < 3; ++i) {
    p.x[i] = s_st.precise_valid ? s_st.px[i] : float(xi[i]);
    p.y[i] = s_st.precise_valid ? s_st.py[i] : float(yi[i]);
    p.u[i] = us[i];
    p.v[i] = vs[i];
    modulation_rgb(p.rgb[i]);
    p.xi[i] = xi[i];
    p.yi[i] = yi[i];
    // u and v share one word, so u 10 and v 3 give 778. It is filled before triangle_limits may
    // shift p.u and p.v, and so keeps the caller's values.
    p.uv[i] = (us[i] & 255) | ((vs[i] & 255) << 8);
  }
  p.exact = render_exact::kValues;
  p.clut_x = clut_x;
  p.clut_y = clut_y;
  p.page = texpage;
  p.raw = s_st.raw;
  // Must run before textured_triangle copies the limits and coordinates into vertices; it takes
  // the integer corners even when precise ones are drawn.
  triangle_limits(p, xi, yi);
  textured_triangle(p);
  s_st.precise_valid = 0;
  s_st.persp_valid = 0;
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                       int rgb1, int x2, int y2, int u2, int v2, int rgb2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw) {
  if (twin_first())
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, clut_x,
                                     clut_y, texpage, raw);
  if (twin_only()) return;
  TexPrim p{};
  const int xi[3] = {x0, x1, x2}, yi[3] = {y0, y1, y2};
  const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2}, cs[3] = {rgb0, rgb1, rgb2};
  for (int i = 0; i < 3; ++i) {
    p.x[i] = s_st.precise_valid ? s_st.px[i] : float(xi[i]);
    p.y[i] = s_st.precise_valid ? s_st.py[i] : float(yi[i]);
    p.u[i] = us[i];
    p.v[i] = vs[i];
    p.rgb[i][0] = float(cs[i] & 255) / 255.0f;
    p.rgb[i][1] = float((cs[i] >> 8) & 255) / 255.0f;
    p.rgb[i][2] = float((cs[i] >> 16) & 255) / 255.0f;
    p.xi[i] = xi[i];
    p.yi[i] = yi[i];
    p.uv[i] = (us[i] & 255) | ((vs[i] & 255) << 8);
    // Reduces 24-bit colour, red in the low byte, to five bits a channel: red 255, green 128 and
    // blue 0 become 31 + 16 * 32 = 543.
    p.col15[i] = ((cs[i] >> 3) & 31) | (((cs[i] >> 11) & 31) << 5) | (((cs[i] >> 19) & 31) << 10);
  }
  // Raw texels are not multiplied by a vertex colour, so the shaded flag is left out for them.
  p.exact = raw ? render_exact::kValues : render_exact::kValues | render_exact::kShaded;
  p.clut_x = clut_x;
  p.clut_y = clut_y;
  p.page = texpage;
  p.raw = raw ? 1 : 0;
  triangle_limits(p, xi, yi);
  textured_triangle(p);
  s_st.precise_valid = 0;
  s_st.persp_valid = 0;
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
  if (twin_first()) sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
  if (twin_only() || w < 1 || h < 1) return;
  // One texel per pixel: the far ends are the start plus the size, and rect_axis trims the last
  // texel.
  textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage) {
  if (twin_first()) sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
  if (twin_only() || w < 1 || h < 1) return;
  // The caller gives both ends, so u1 or v1 may be smaller for a mirrored picture; rect_axis
  // handles that direction.
  textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
  if (twin_first()) sw_draw_line(x0, y0, x1, y1, colour);
  if (twin_only()) return;
  // One colour at both ends with shading off, so the walk reuses c0 for each point.
  draw_line_points(x0, y0, colour, x1, y1, colour, false);
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
  if (twin_first()) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  if (twin_only()) return;
  draw_line_points(x0, y0, c0, x1, y1, c1, true);
}

void gl_renderer_batch_diag(GlBatchDiag *out) {
  if (out) *out = s_batch_diag;
}

// Counts what was queued for the card: a rectangle adds two, a line one. The fraction is 0 before
// the first primitive, which avoids dividing by zero.
uint64_t gl_renderer_perf_prim_split(double *textured_fraction) {
  if (textured_fraction)
    *textured_fraction = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
  return s_scene_prims;
}

int gl_renderer_perf_aggregate(int selector, GlPerfAggregate *out) {
  (void)selector;
  if (out) *out = GlPerfAggregate{};
  return 0;
}

uint64_t gl_renderer_draw_calls() { return s_draw_calls; }
