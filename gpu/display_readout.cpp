// Reading the displayed picture out of VRAM: 15-bit pixels through the screen colour model,
// 24-bit pixels unpacked from the byte stream of a VRAM row, and the bookkeeping that keeps
// presenters from showing the part of a 24-bit picture no upload has covered yet.
#include "core/env.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

static int s_screen_kind_cfg = 0;
static color_lut *s_screen_lut = nullptr;
static int s_screen_lut_init = 0;

void gpu_set_screen_kind(u32 kind) {
  const int k = kind >= 4 ? 0 : static_cast<int>(kind);
  if (k != s_screen_kind_cfg) {
    s_screen_kind_cfg = k;
    s_screen_lut_init = 0;
  }
}

static void rebuild_screen_lut() {
  s_screen_lut_init = 1;
  color_lut_destroy(s_screen_lut);
  s_screen_lut = nullptr;
  i32 kind = s_screen_kind_cfg;
  i32 named;
  if (screen_kind_from_name(psx_env_get("PSX_SCREEN"), &named)) kind = named;
  if (kind == 0) return;
  color_lut_config cfg{kind, -1.0, 0};
  s_screen_lut = color_lut_create(&cfg);
  if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
  }
}

// Bytes of a 24-bit row: the row read as 2,048 little-endian bytes.
static inline u8 row_byte(const u16 *row, u32 i) {
  return static_cast<u8>(row[i >> 1] >> ((i & 1) * 8));
}

static void pixel_rgb(const gpu_display_info *d, u32 x, u32 y, u8 *r, u8 *g, u8 *b) {
  const u16 *vram = gpu_get_vram();
  if (d->depth24) {
    const u32 s = 2u * (static_cast<u32>(d->display_x) & 0x3FF);
    const u16 *row = vram + (((static_cast<u32>(d->display_y) + y) & 0x1FF) << 10);
    const u64 at = static_cast<u64>(s) + 3ull * x;
    if (at + 2 > 2047) {
      *r = *g = *b = 0;
      return;
    }
    *r = row_byte(row, static_cast<u32>(at));
    *g = row_byte(row, static_cast<u32>(at + 1));
    *b = row_byte(row, static_cast<u32>(at + 2));
    return;
  }
  const u16 p = vram[(((static_cast<u32>(d->display_y) + y) & 0x1FF) << 10) +
                     ((static_cast<u32>(d->display_x) + x) & 0x3FF)];
  if (!s_screen_lut_init) rebuild_screen_lut();
  if (s_screen_lut) {
    color_lut_map555(s_screen_lut, p, r, g, b);
    return;
  }
  *r = static_cast<u8>((p & 0x1F) << 3);
  *g = static_cast<u8>(((p >> 5) & 0x1F) << 3);
  *b = static_cast<u8>(((p >> 10) & 0x1F) << 3);
}

u32 gpu_display_pixel_argb(const gpu_display_info *d, u32 x, u32 y) {
  u8 r, g, b;
  pixel_rgb(d, x, y, &r, &g, &b);
  return 0xFF000000u | static_cast<u32>(r) << 16 | static_cast<u32>(g) << 8 | b;
}

void gpu_display_row_argb(const gpu_display_info *d, u32 y, u32 *out, u32 count) {
  if (d->depth24) {
    for (u32 x = 0; x < count; ++x) out[x] = gpu_display_pixel_argb(d, x, y);
    return;
  }
  // The presenters read the whole display area every frame: a row at a time, with the screen
  // model looked up once, the row runs up to the right edge of VRAM and on from its left edge.
  if (!s_screen_lut_init) rebuild_screen_lut();
  const u16 *row = gpu_get_vram() + (((static_cast<u32>(d->display_y) + y) & 0x1FF) << 10);
  u32 col = static_cast<u32>(d->display_x) & 0x3FF;
  u32 x = 0;
  while (x < count) {
    const u32 run = count - x < 1024 - col ? count - x : 1024 - col;
    const u16 *src = row + col;
    u32 *dst = out + x;
    if (s_screen_lut) {
      for (u32 i = 0; i < run; ++i) {
        u8 r, g, b;
        color_lut_map555(s_screen_lut, src[i], &r, &g, &b);
        dst[i] = 0xFF000000u | static_cast<u32>(r) << 16 | static_cast<u32>(g) << 8 | b;
      }
    } else {
      for (u32 i = 0; i < run; ++i) {
        const u32 p = src[i];
        dst[i] = 0xFF000000u | (p & 0x1Fu) << 19 | (p & 0x3E0u) << 6 | (p & 0x7C00u) >> 7;
      }
    }
    x += run;
    col = 0;
  }
}

void gpu_display_pixel_rgb(const gpu_display_info *d, u32 x, u32 y, u8 *r, u8 *g, u8 *b) {
  pixel_rgb(d, x, y, r, g, b);
}

void gpu_depth24_present_row(const gpu_display_info *d, u32 y, u32 *out, u32 count) {
  const u32 x0 = static_cast<u32>(d->display_x) & 0x3FF;
  const u32 fit = x0 == 1023 ? 0 : (2045 - 2 * x0) / 3 + 1;
  const u16 *row = gpu_get_vram() + (((static_cast<u32>(d->display_y) + y) & 0x1FF) << 10);
  const u32 n = count < fit ? count : fit;
  u32 at = 2 * x0;
  for (u32 i = 0; i < n; i++, at += 3)
    out[i] = 0xFF000000u | static_cast<u32>(row_byte(row, at)) << 16 |
             static_cast<u32>(row_byte(row, at + 1)) << 8 | row_byte(row, at + 2);
  for (u32 i = n; i < count; i++) out[i] = 0xFF000000u;
}

int gpu_display_is_depth24() { return g_gpu.display_depth & 1; }

u32 gpu_depth24_rgb_limit(u32 x, u32 n) {
  if (!(g_gpu.display_depth & 1) || n == 0) return n;
  const u32 x1 = static_cast<u32>(g_gpu.s_d24_upload_x1);
  if (x1 != 0 && (x & 0x3FF) < x1) {
    const u32 c = 2 * (x1 - (x & 0x3FF));
    if (c > 2) return c / 3 < n ? c / 3 : n;
  }
  // A 24-bit row that no upload has covered yet counts as empty.
  return 0;
}

void gpu_depth24_upload_span_reset() { g_gpu.s_d24_upload_x1 = 0; }

int gpu_depth24_present_hold_tick() {
  if (g_gpu.s_d24_present_hold > 0) {
    g_gpu.s_d24_present_hold--;
    return 1;
  }
  return 0;
}

void gpu_depth24_on_savestate_loaded() { g_gpu.s_d24_present_hold = 0; }
