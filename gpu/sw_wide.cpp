// Widescreen surfaces of the software back end: one wide 16-bit image per framebuffer base, the
// 4:3 picture starting at column g_wide_off. VRAM cannot hold the extra columns, so draws are
// mirrored into the current surface and the host presents it instead of VRAM.
#include <cstdlib>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace {

constexpr int kSlots = 4;
u16 *g_wide_surf[kSlots] = {};
// Parallel to g_wide_surf. A slot is in use when its surface pointer is set; -1 is just the
// resting value.
i32 g_wide_base[kSlots] = {-1, -1, -1, -1};

// Never allocates, so the display and dump functions can ask for a base that was never drawn and
// get null.
u16 *lookup(int base_x) {
  for (int i = 0; i < kSlots; i++)
    if (g_wide_surf[i] && g_wide_base[i] == base_x) return g_wide_surf[i];
  return nullptr;
}

// Surfaces are sized from the current scale and width, so both must stay fixed while any exists.
// No slot is evicted: a fifth base gets null until the surfaces are freed.
u16 *lookup_or_create(int base_x) {
  if (u16 *p = lookup(base_x)) return p;
  if (g_wide_w <= 0) return nullptr;
  for (int i = 0; i < kSlots; i++) {
    if (g_wide_surf[i]) continue;
    const size_t n = static_cast<size_t>(g_scale) * static_cast<size_t>(g_wide_w) *
                     static_cast<size_t>(g_scale) * 512;
    g_wide_surf[i] = static_cast<u16 *>(std::calloc(n, sizeof(u16)));
    if (!g_wide_surf[i]) return nullptr;
    g_wide_base[i] = base_x;
    return g_wide_surf[i];
  }
  return nullptr;
}

// Rows [s*y, s*(y + h)) clamped to the surface.
void row_span(int y, int h, i32 *r0, i32 *r1) {
  const i32 s = g_scale;
  *r0 = s * y < 0 ? 0 : s * y;
  *r1 = s * (y + h) < s * 512 ? s * (y + h) : s * 512;
}

// Row and column ends are exclusive and not checked here; callers pass ranges already within the
// surface.
void fill_span(u16 *surf, i32 r0, i32 r1, i32 c0, i32 c1, u16 colour) {
  const size_t W = static_cast<size_t>(g_scale) * static_cast<size_t>(g_wide_w);
  for (i32 r = r0; r < r1; r++) {
    u16 *row = surf + static_cast<size_t>(r) * W;
    for (i32 c = c0; c < c1; c++) row[c] = colour;
  }
}

}  // namespace

void sw_free_wide_surfaces() {
  for (int i = 0; i < kSlots; i++) {
    std::free(g_wide_surf[i]);
    g_wide_surf[i] = nullptr;
    g_wide_base[i] = -1;
  }
  // The current target points into one of the freed surfaces, so it has to be cleared with them.
  g_wide_cur = nullptr;
}

// A new width also drops the current target, so sw_wide_set_target must be called again before
// anything is mirrored.
void sw_wide_configure(int wide_width, int side_offset) {
  if (wide_width <= 0) {
    sw_free_wide_surfaces();
    g_wide_w = 0;
    g_wide_off = 0;
    return;
  }
  // The same width keeps the surfaces (and what the margins hold); only the offset moves.
  if (wide_width != g_wide_w) sw_free_wide_surfaces();
  g_wide_w = wide_width;
  g_wide_off = side_offset;
}

// The base is recorded even when no surface can be had. The null target then turns
// sw_wide_emit_tile into a no-op.
void sw_wide_set_target(int base_x) {
  g_wide_cur_base = base_x;
  g_wide_cur = g_wide_w > 0 ? lookup_or_create(base_x) : nullptr;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

void sw_wide_clear(int base_x, int y, int h, u16 colour) {
  if (g_wide_w < 1) return;
  u16 *surf = lookup_or_create(base_x);
  if (!surf) return;
  i32 r0, r1;
  row_span(y, h, &r0, &r1);
  fill_span(surf, r0, r1, 0, g_scale * g_wide_w, colour);
}

void sw_wide_clear_margins(int base_x, int y, int h, u16 colour, u32 flags) {
  if (g_wide_w < 1) return;
  u16 *surf = lookup_or_create(base_x);
  if (!surf) return;
  const i32 m = g_scale * g_wide_off, W = g_scale * g_wide_w;
  // Nothing to clear without a margin, and margins that meet or overlap would leave no picture
  // between them.
  if (m < 1 || 2 * m >= W) return;
  i32 r0, r1;
  row_span(y, h, &r0, &r1);
  // Bit 0 selects the left margin and bit 1 the right. With width 426 and offset 53 at scale 1
  // these are columns 0 to 52 and 373 to 425.
  if (flags & 1) fill_span(surf, r0, r1, 0, m, colour);
  if (flags & 2) fill_span(surf, r0, r1, W - m, W, colour);
}

int sw_render_wide_display(u32 *out, int pitch_bytes, int base_x, int y, int h) {
  const i32 s = g_scale;
  if (g_wide_w <= 0 || s * h <= 0) return 0;
  const u16 *surf = lookup(base_x);
  if (!surf || !out) return 0;
  const i32 W = s * g_wide_w, rows = s * 512;
  for (i32 i = 0; i < s * h; i++) {
    i32 r = s * y + i;
    // Rows outside the surface repeat its edge row instead of wrapping as the VRAM display does.
    r = r < 0 ? 0 : (r > rows - 1 ? rows - 1 : r);
    const u16 *src = surf + static_cast<size_t>(r) * static_cast<size_t>(W);
    u32 *dst = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(out) + static_cast<size_t>(i) * pitch_bytes);
    for (i32 j = 0; j < W; j++) dst[j] = sw_argb_from_15(src[j]);
  }
  return W * s * h;
}

int sw_wide_dump_full(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x) {
  if (g_wide_w <= 0) return 0;
  const u16 *surf = lookup(base_x);
  if (!surf || !out) return 0;
  const i32 W = g_scale * g_wide_w, H = g_scale * 512;
  // Counted in 64 bits so the product cannot overflow before it is compared with the capacity.
  const i64 n = static_cast<i64>(W) * H;
  if (capacity_pixels < n) return 0;
  for (i64 i = 0; i < n; i++) out[i] = sw_argb_from_15(surf[i]);
  if (out_w) *out_w = W;
  if (out_h) *out_h = H;
  return static_cast<int>(n);
}

int sw_wide_width() { return g_wide_w; }

// Draws one 16 x 16 tile into the wide surface only. It overwrites the shared modulation and
// semi-transparency state and does not restore it, so the next primitive must set its own.
void sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, u16 clut_x, u16 clut_y,
                       u16 texpage, u32 rgb, int semi, int mode, int raw) {
  if (!g_wide_cur) return;
  g_mod_r = static_cast<u8>((rgb & 0xFF) >> 3);
  g_mod_g = static_cast<u8>(((rgb >> 8) & 0xFF) >> 3);
  g_mod_b = static_cast<u8>(((rgb >> 16) & 0xFF) >> 3);
  g_raw_texture = raw ? 1 : 0;
  g_semi_trans_enabled = semi ? 1 : 0;
  g_semi_trans_mode = mode & 3;
  // Converts framebuffer x to a surface column. With base 320 and offset 53, d is -267 and x = 320
  // lands on column 53.
  const i32 s = g_scale, d = g_wide_off - g_wide_cur_base;
  SwTarget t = sw_target_wide();
  // Replaces the draw area's rows with a 240-line band in this local target, so the shared clip
  // stays unchanged. At scale 1 a clip_top of 256 allows rows 256 to 495.
  t.clip_y1 = s * clip_top < 0 ? 0 : s * clip_top;
  const i32 bottom = s * (clip_top + 240) - 1;
  t.clip_y2 = bottom < t.height - 1 ? bottom : t.height - 1;
  raster_textured_rect(t, s * (x + d), s * y, 16 * s, 16 * s, u, v, clut_x, clut_y, texpage);
}
