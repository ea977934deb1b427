// VRAM-wide operations of the software back end: fill, VRAM-to-VRAM copy, single pixels, block
// uploads and downloads, and conversion of the displayed area to ARGB8888.
#include <cstdlib>
#include <cstring>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace {

constexpr size_t kVramPixels = 1024 * 512;

// Wraps at the scaled edges. The remainder keeps the sign of its operand, so x and y must not be
// negative.
inline u16 *hr_at(i32 x, i32 y) {
  return g_hr + static_cast<size_t>(y % g_hr_h) * static_cast<size_t>(g_hr_w) + (x % g_hr_w);
}

// Fills the s x s block of VRAM pixel (x, y) in the scaled copy.
inline void hr_fill_block(i32 x, i32 y, u16 value) {
  const i32 s = g_scale;
  for (i32 j = 0; j < s; j++)
    for (i32 i = 0; i < s; i++) *hr_at(s * x + i, s * y + j) = value;
}

}  // namespace

// Writes the colour as given: neither the draw area nor the mask settings are consulted. Both axes
// wrap, so x = 1000 with w = 100 fills columns 1000 to 1023 and then 0 to 75.
void sw_fill_rect(int x, int y, int w, int h, u16 colour) {
  if (!g_vram || w <= 0 || h <= 0) return;
  const i32 x0 = x & 1023, y0 = y & 511;
  for (i32 i = 0; i < h; i++) {
    u16 *row = g_vram + (((y0 + i) & 511) << 10);
    if (x0 + w <= 1024) {
      for (i32 j = 0; j < w; j++) row[x0 + j] = colour;
    } else {
      for (i32 j = 0; j < w; j++) row[(x0 + j) & 1023] = colour;
    }
  }
  gpu_vram_dirty_mark_rect(x0, y0, w, h);
  if (g_hr) {
    const i32 s = g_scale;
    // The bounds may run past the scaled size; hr_at wraps each pixel just as the masks do for
    // VRAM.
    for (i32 yy = s * y0; yy < s * (y0 + h); yy++)
      for (i32 xx = s * x0; xx < s * (x0 + w); xx++) *hr_at(xx, yy) = colour;
  }
}

// Copies row by row from the top, in VRAM and the scaled copy together. Buffering makes horizontal
// overlap harmless, but with vertical overlap onto lower rows, later source rows are read after
// they have been overwritten.
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!g_vram || w <= 0 || h <= 0) return;
  if (w > 1024) w = 1024;  // the row buffer holds one VRAM row
  const i32 s = g_scale;
  u16 *block = nullptr;
  // Holds one source row at scaled resolution: s rows of s * w pixels. If the allocation fails,
  // only VRAM is copied.
  if (g_hr) block = static_cast<u16 *>(std::malloc(static_cast<size_t>(s) * s * w * sizeof(u16)));
  u16 row_buf[1024];
  const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
  for (i32 r = 0; r < h; r++) {
    const i32 src_y = (sy + r) & 511;
    const i32 dst_y = (dy + r) & 511;
    // The whole source row is read before any of it is written.
    for (i32 i = 0; i < w; i++) row_buf[i] = g_vram[(src_y << 10) + ((sx + i) & 1023)];
    // Reading scaled pixels instead of expanding row_buf preserves their extra detail. At s = 2
    // and w = 10, k = 1, i = 3, l = 1 gives index 27: row 1, column 7 of a 20-wide block.
    if (block) {
      for (i32 k = 0; k < s; k++)
        for (i32 i = 0; i < w; i++)
          for (i32 l = 0; l < s; l++)
            block[(static_cast<size_t>(k) * w + i) * s + l] =
                *hr_at(s * ((sx + i) & 1023) + l, s * src_y + k);
    }
    u16 *dst_row = g_vram + (dst_y << 10);
    for (i32 i = 0; i < w; i++) {
      const i32 x = (dx + i) & 1023;
      // The VRAM pixel's mask bit decides for its whole scaled block, so both images skip the same
      // pixels.
      if (g_mask_check_bit && (dst_row[x] & 0x8000)) continue;
      dst_row[x] = static_cast<u16>(row_buf[i] | mask_or);
      if (block) {
        for (i32 k = 0; k < s; k++)
          for (i32 l = 0; l < s; l++)
            *hr_at(s * x + l, s * dst_y + k) =
                static_cast<u16>(block[(static_cast<size_t>(k) * w + i) * s + l] | mask_or);
      }
    }
    gpu_vram_dirty_mark_row(static_cast<unsigned>(dst_y));
  }
  std::free(block);
}

// Coordinates wrap, so x = -1 addresses column 1023. Mask settings are not applied here.
void sw_vram_write(int x, int y, u16 value) {
  if (!g_vram) return;
  x &= 1023;
  y &= 511;
  g_vram[(y << 10) + x] = value;
  gpu_vram_dirty_mark_row(static_cast<unsigned>(y));
  if (g_hr) hr_fill_block(x, y, value);
}

u16 sw_vram_read(int x, int y) {
  if (!g_vram) return 0;
  return g_vram[((y & 511) << 10) + (x & 1023)];
}

// Expands each VRAM row once and copies it s times. Any finer detail in the scaled copy is
// replaced by plain s x s blocks. Without the row buffer it writes block by block, with the same
// result.
static void hr_rebuild_from_vram() {
  const i32 s = g_scale;
  u16 *tmp = static_cast<u16 *>(std::malloc(static_cast<size_t>(g_hr_w) * sizeof(u16)));
  for (i32 y = 0; y < 512; y++) {
    const u16 *src = g_vram + (y << 10);
    if (tmp) {
      for (i32 x = 0; x < 1024; x++)
        for (i32 l = 0; l < s; l++) tmp[x * s + l] = src[x];
      for (i32 k = 0; k < s; k++)
        std::memcpy(g_hr + static_cast<size_t>(s * y + k) * g_hr_w, tmp,
                    static_cast<size_t>(g_hr_w) * sizeof(u16));
    } else {
      for (i32 x = 0; x < 1024; x++) hr_fill_block(x, y, src[x]);
    }
  }
  std::free(tmp);
}

// src is tightly packed, w pixels per row. The whole of VRAM goes in one copy, an unwrapped block
// without a scaled copy goes row by row, and everything else goes pixel by pixel with wrapping.
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *src) {
  if (!src || !g_vram || w <= 0 || h <= 0) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(g_vram, src, kVramPixels * sizeof(u16));
    gpu_vram_dirty_mark_all();
    if (g_hr && g_scale >= 2) hr_rebuild_from_vram();
    return;
  }
  const i32 x0 = x & 1023, y0 = y & 511;
  // Row copies cannot wrap and do not update the scaled copy, so all of these conditions must
  // hold.
  if (!g_hr && x0 + w <= 1024 && y0 + h <= 512) {
    for (i32 r = 0; r < h; r++)
      std::memcpy(g_vram + ((y0 + r) << 10) + x0, src + static_cast<size_t>(r) * w,
                  static_cast<size_t>(w) * sizeof(u16));
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    return;
  }
  for (i32 r = 0; r < h; r++) {
    const i32 yy = (y + r) & 511;
    for (i32 j = 0; j < w; j++) {
      const i32 xx = (x + j) & 1023;
      const u16 v = src[static_cast<size_t>(r) * w + j];
      g_vram[(yy << 10) + xx] = v;
      if (g_hr) hr_fill_block(xx, yy, v);
    }
    gpu_vram_dirty_mark_row(static_cast<unsigned>(yy));
  }
}

// Reads VRAM only, so the result does not depend on the internal scale. dst is tightly packed.
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *dst) {
  if (!dst || !g_vram || w <= 0 || h <= 0) return;
  if (x == 0 && y == 0 && w == 1024 && h == 512) {
    std::memcpy(dst, g_vram, kVramPixels * sizeof(u16));
    return;
  }
  const i32 x0 = x & 1023, y0 = y & 511;
  if (x0 + w <= 1024 && y0 + h <= 512) {
    for (i32 r = 0; r < h; r++)
      std::memcpy(dst + static_cast<size_t>(r) * w, g_vram + ((y0 + r) << 10) + x0,
                  static_cast<size_t>(w) * sizeof(u16));
    return;
  }
  for (i32 r = 0; r < h; r++)
    for (i32 j = 0; j < w; j++)
      dst[static_cast<size_t>(r) * w + j] = g_vram[(((y + r) & 511) << 10) + ((x + j) & 1023)];
}

int sw_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
  if (h <= 0 || w <= 0 || !out || !g_vram) return 0;
  for (i32 r = 0; r < h; r++) {
    // The pitch counts bytes, so the row address is computed on a byte pointer.
    u32 *dst = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(out) + static_cast<size_t>(r) * pitch_bytes);
    const u16 *row = g_vram + (((y + r) & 511) << 10);
    for (i32 j = 0; j < w; j++) dst[j] = sw_argb_from_15(row[(x + j) & 1023]);
  }
  return w * h;
}

// For a 320 x 240 area at scale 3 this writes 960 x 720 and returns 691200. Without a scaled copy
// it falls back to VRAM at native size.
int sw_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h) {
  const i32 s = g_scale;
  if (!g_hr || s <= 1) return sw_render_display(out, pitch_bytes, x, y, w, h);
  if (s * h <= 0 || s * w <= 0 || !out) return 0;
  for (i32 r = 0; r < s * h; r++) {
    u32 *dst = reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(out) + static_cast<size_t>(r) * pitch_bytes);
    // A remainder is used instead of a mask because the scaled height, 1536 at scale 3, need not
    // be a power of two.
    const i32 yy = (s * y + r) % g_hr_h;
    const u16 *row = g_hr + static_cast<size_t>(yy) * g_hr_w;
    for (i32 j = 0; j < s * w; j++) dst[j] = sw_argb_from_15(row[(s * x + j) % g_hr_w]);
  }
  return s * w * s * h;
}
