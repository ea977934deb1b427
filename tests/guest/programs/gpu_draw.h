/* The drawing of gpu_draw.c: the GP0 word stream it sends and the textures it uploads, kept free
 * of anything guest-specific so that host tests can send the same stream to a GPU of their own
 * and know what every texel holds.
 *
 * The stream sets up a drawing area of 384 x 256 with an offset of (16, 8), clears it with a
 * fill, uploads a 15-bit texture, a 4-bit and an 8-bit indexed texture and their CLUTs, and then
 * draws flat, shaded and textured triangles, quads, rectangles, sprites, lines and polylines,
 * a semi-transparent and a clipped rectangle, two rectangles under the mask bits and a VRAM
 * copy. Positions in VRAM below already include the drawing offset. */
#ifndef PSX_GUEST_GPU_DRAW_H
#define PSX_GUEST_GPU_DRAW_H

#include <stdint.h>

#include "../guest_rt.h"

/* One GP0 word; is_command is 1 for the first word of a command and 0 for its parameters and
 * for pixel data, so a guest can wait for the GPU state the console asks for. */
typedef void (*gpu_draw_put_fn)(uint32_t word, int is_command);

#define GPU_DRAW_OFFSET_X 16
#define GPU_DRAW_OFFSET_Y 8
#define GPU_DRAW_AREA_RIGHT 383
#define GPU_DRAW_AREA_BOTTOM 255
#define GPU_DRAW_BACKGROUND 0x0842u /* the fill colour 0x101010 in VRAM */

/* Textures: 16 x 16 texels each, in three texture pages of the upper half of VRAM. */
#define GPU_DRAW_TEX15_X 512 /* page 8, 15-bit */
#define GPU_DRAW_TEX4_X 576  /* page 9, 4-bit */
#define GPU_DRAW_TEX8_X 640  /* page 10, 8-bit */
#define GPU_DRAW_PAGE15 0x108u
#define GPU_DRAW_PAGE4 0x009u
#define GPU_DRAW_PAGE8 0x08Au
#define GPU_DRAW_CLUT4_X 768
#define GPU_DRAW_CLUT4_Y 256
#define GPU_DRAW_CLUT8_X 768
#define GPU_DRAW_CLUT8_Y 257
#define GPU_DRAW_CLUT4_ATTR ((GPU_DRAW_CLUT4_X / 16) | (GPU_DRAW_CLUT4_Y << 6))
#define GPU_DRAW_CLUT8_ATTR ((GPU_DRAW_CLUT8_X / 16) | (GPU_DRAW_CLUT8_Y << 6))

/* Where things land in VRAM (top-left corners, offset applied). */
#define GPU_DRAW_FLAT_RECT_X 16 /* 40 x 20, green */
#define GPU_DRAW_FLAT_RECT_Y 8
#define GPU_DRAW_RECT15_X 64 /* 16 x 16 raw texture copies */
#define GPU_DRAW_RECT4_X 88
#define GPU_DRAW_RECT8_X 112
#define GPU_DRAW_RECT15_MOD_X 136 /* modulated by 0x404040: every channel halved */
#define GPU_DRAW_RECTS_Y 8
#define GPU_DRAW_SPRITE8_X 160 /* 8 x 8 raw 4-bit sprite from texel (4, 4) */
#define GPU_DRAW_TILE16_X 176  /* 16 x 16 flat blue */
#define GPU_DRAW_DOT_X 200     /* 1 x 1 white */
#define GPU_DRAW_SEMI_X 208    /* 16 x 16 red, averaged with the background */
#define GPU_DRAW_CLIPPED_X 376 /* 40 x 10 yellow, cut at the drawing area's right edge */
#define GPU_DRAW_TRI_Y 48      /* row of triangles and quads */
#define GPU_DRAW_FLAT_TRI_X 16
#define GPU_DRAW_TEXTRI15_X 208
#define GPU_DRAW_TEXTRI4_X 232
#define GPU_DRAW_TEXTRI8_X 256
#define GPU_DRAW_SPRITE_QUAD_X 352 /* a textured quad laid out as a 16 x 16 4-bit sprite */
#define GPU_DRAW_SHADED_LINE_X 16  /* shaded line from black to red over 5 pixels */
#define GPU_DRAW_SHADED_LINE_Y 148
#define GPU_DRAW_MASK_X 16 /* 20 x 10 cyan with the mask bit set, then 20 x 10 red at +10, +5 */
#define GPU_DRAW_MASK_Y 178
#define GPU_DRAW_COPY_X 300 /* the 15-bit texture rectangle copied VRAM to VRAM */
#define GPU_DRAW_COPY_Y 200

/* Where gpu_draw.c leaves the 16 x 16 pixels it reads back from GPU_DRAW_RECT15_X through
 * GPUREAD (128 words). */
#define GPU_DRAW_READBACK_ADDR 0x80100000u
/* Where gpu_draw.c leaves the number of GP0 words it sent for the drawing. */
#define GPU_DRAW_WORDS_ADDR GUEST_USER_ADDR(0)

static inline uint32_t gpu_draw_xy(int x, int y) {
  return ((uint32_t)x & 0x7FFu) | (((uint32_t)y & 0x7FFu) << 16);
}
static inline uint32_t gpu_draw_rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
static inline uint32_t gpu_draw_uv(uint32_t u, uint32_t v, uint32_t attr) { return u | (v << 8) | (attr << 16); }

/* Texel (u, v) of the 15-bit texture: never 0, so never transparent. */
static inline uint16_t gpu_draw_tex15(int u, int v) {
  uint32_t r = ((uint32_t)u * 2u + 1u) & 31u, g = ((uint32_t)v * 2u + 1u) & 31u;
  uint32_t b = (((uint32_t)u ^ (uint32_t)v) + 4u) & 31u;
  return (uint16_t)(r | (g << 5) | (b << 10));
}
/* Indices of the CLUT textures. */
static inline uint32_t gpu_draw_index4(int u, int v) { return ((uint32_t)u + 3u * (uint32_t)v) & 15u; }
static inline uint32_t gpu_draw_index8(int u, int v) { return ((uint32_t)u * 16u + (uint32_t)v * 7u) & 255u; }
/* CLUT entries: entry 0 of the 4-bit CLUT is 0, so those texels are transparent. */
static inline uint16_t gpu_draw_clut4(uint32_t i) {
  return i == 0 ? 0 : (uint16_t)((31u - i) | ((i * 2u) << 5) | (8u << 10));
}
static inline uint16_t gpu_draw_clut8(uint32_t i) {
  return (uint16_t)((i & 31u) | (((i >> 3) | 1u) << 5) | (20u << 10));
}

static inline void gpu_draw_cmd(gpu_draw_put_fn put, uint32_t word) { put(word, 1); }
static inline void gpu_draw_arg(gpu_draw_put_fn put, uint32_t word) { put(word, 0); }

/* CPU-to-VRAM header; the caller sends (w * h + 1) / 2 data words. */
static inline void gpu_draw_upload_header(gpu_draw_put_fn put, int x, int y, int w, int h) {
  gpu_draw_cmd(put, 0xA0000000u);
  gpu_draw_arg(put, gpu_draw_xy(x, y));
  gpu_draw_arg(put, (uint32_t)w | ((uint32_t)h << 16));
}

static inline void gpu_draw_upload_textures(gpu_draw_put_fn put) {
  gpu_draw_upload_header(put, GPU_DRAW_TEX15_X, 0, 16, 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; u += 2)
      gpu_draw_arg(put, gpu_draw_tex15(u, v) | ((uint32_t)gpu_draw_tex15(u + 1, v) << 16));

  /* Four 4-bit texels a halfword, the leftmost in the low nibble. */
  gpu_draw_upload_header(put, GPU_DRAW_TEX4_X, 0, 4, 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; u += 8) {
      uint32_t word = 0;
      for (int k = 0; k < 8; ++k) word |= gpu_draw_index4(u + k, v) << (4 * k);
      gpu_draw_arg(put, word);
    }

  gpu_draw_upload_header(put, GPU_DRAW_TEX8_X, 0, 8, 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; u += 4) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k) word |= gpu_draw_index8(u + k, v) << (8 * k);
      gpu_draw_arg(put, word);
    }

  gpu_draw_upload_header(put, GPU_DRAW_CLUT4_X, GPU_DRAW_CLUT4_Y, 16, 1);
  for (uint32_t i = 0; i < 16; i += 2)
    gpu_draw_arg(put, gpu_draw_clut4(i) | ((uint32_t)gpu_draw_clut4(i + 1) << 16));
  gpu_draw_upload_header(put, GPU_DRAW_CLUT8_X, GPU_DRAW_CLUT8_Y, 256, 1);
  for (uint32_t i = 0; i < 256; i += 2)
    gpu_draw_arg(put, gpu_draw_clut8(i) | ((uint32_t)gpu_draw_clut8(i + 1) << 16));
}

/* A textured triangle whose texture coordinates follow the pixels one to one from (u, v) = (0, 0)
 * at its top-left corner (screen coordinates, before the offset). */
static inline void gpu_draw_textured_triangle(gpu_draw_put_fn put, uint32_t cmd, int x, int y,
                                              uint32_t clut, uint32_t page) {
  gpu_draw_cmd(put, cmd);
  gpu_draw_arg(put, gpu_draw_xy(x, y));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, clut));
  gpu_draw_arg(put, gpu_draw_xy(x + 16, y));
  gpu_draw_arg(put, gpu_draw_uv(16, 0, page));
  gpu_draw_arg(put, gpu_draw_xy(x, y + 16));
  gpu_draw_arg(put, gpu_draw_uv(0, 16, 0));
}

/* The whole drawing. */
static inline void gpu_draw_emit(gpu_draw_put_fn put) {
  const int ox = GPU_DRAW_OFFSET_X, oy = GPU_DRAW_OFFSET_Y;
  /* Environment: page of the 15-bit texture, no window, area, offset, no mask bits. */
  gpu_draw_cmd(put, 0xE1000000u | GPU_DRAW_PAGE15);
  gpu_draw_cmd(put, 0xE2000000u);
  gpu_draw_cmd(put, 0xE3000000u);
  gpu_draw_cmd(put, 0xE4000000u | ((uint32_t)GPU_DRAW_AREA_BOTTOM << 10) | GPU_DRAW_AREA_RIGHT);
  gpu_draw_cmd(put, 0xE5000000u | ((uint32_t)oy << 11) | (uint32_t)ox);
  gpu_draw_cmd(put, 0xE6000000u);
  /* A fill ignores the offset and the area. */
  gpu_draw_cmd(put, 0x02101010u);
  gpu_draw_arg(put, gpu_draw_xy(0, 0));
  gpu_draw_arg(put, (uint32_t)(GPU_DRAW_AREA_RIGHT + 1) | ((uint32_t)(GPU_DRAW_AREA_BOTTOM + 1) << 16));
  gpu_draw_upload_textures(put);

  /* Rectangles and sprites. */
  gpu_draw_cmd(put, 0x6000FF00u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_FLAT_RECT_X - ox, GPU_DRAW_FLAT_RECT_Y - oy));
  gpu_draw_arg(put, 40u | (20u << 16));
  /* Raw textured rectangles take the page from the drawing settings. */
  gpu_draw_cmd(put, 0x65808080u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_RECT15_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, 0));
  gpu_draw_arg(put, 16u | (16u << 16));
  gpu_draw_cmd(put, 0xE1000000u | GPU_DRAW_PAGE4);
  gpu_draw_cmd(put, 0x65808080u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_RECT4_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, GPU_DRAW_CLUT4_ATTR));
  gpu_draw_arg(put, 16u | (16u << 16));
  gpu_draw_cmd(put, 0x75000000u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SPRITE8_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, gpu_draw_uv(4, 4, GPU_DRAW_CLUT4_ATTR));
  gpu_draw_cmd(put, 0xE1000000u | GPU_DRAW_PAGE8);
  gpu_draw_cmd(put, 0x65808080u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_RECT8_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, GPU_DRAW_CLUT8_ATTR));
  gpu_draw_arg(put, 16u | (16u << 16));
  gpu_draw_cmd(put, 0xE1000000u | GPU_DRAW_PAGE15);
  gpu_draw_cmd(put, 0x64404040u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_RECT15_MOD_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, 0));
  gpu_draw_arg(put, 16u | (16u << 16));
  gpu_draw_cmd(put, 0x78FF0000u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_TILE16_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_cmd(put, 0x68FFFFFFu);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_DOT_X - ox, GPU_DRAW_RECTS_Y - oy));
  /* Semi-transparent, mode 0 of the page setting: the average of background and colour. */
  gpu_draw_cmd(put, 0x620000F8u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SEMI_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, 16u | (16u << 16));
  gpu_draw_cmd(put, 0x6000FFFFu);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_CLIPPED_X - ox, GPU_DRAW_RECTS_Y - oy));
  gpu_draw_arg(put, 40u | (10u << 16));

  /* Triangles and quads. */
  const int ty = GPU_DRAW_TRI_Y - oy;
  gpu_draw_cmd(put, 0x20FF00FFu);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_FLAT_TRI_X - ox, ty));
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_FLAT_TRI_X - ox + 40, ty));
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_FLAT_TRI_X - ox, ty + 40));
  gpu_draw_cmd(put, 0x300000FFu);
  gpu_draw_arg(put, gpu_draw_xy(48, ty));
  gpu_draw_arg(put, 0x0000FF00u);
  gpu_draw_arg(put, gpu_draw_xy(88, ty));
  gpu_draw_arg(put, 0x00FF0000u);
  gpu_draw_arg(put, gpu_draw_xy(48, ty + 40));
  gpu_draw_cmd(put, 0x2800C0C0u); /* a diamond: not a rectangle */
  gpu_draw_arg(put, gpu_draw_xy(116, ty));
  gpu_draw_arg(put, gpu_draw_xy(136, ty + 20));
  gpu_draw_arg(put, gpu_draw_xy(96, ty + 20));
  gpu_draw_arg(put, gpu_draw_xy(116, ty + 40));
  gpu_draw_cmd(put, 0x38202020u);
  gpu_draw_arg(put, gpu_draw_xy(144, ty));
  gpu_draw_arg(put, 0x00E0E000u);
  gpu_draw_arg(put, gpu_draw_xy(184, ty + 4));
  gpu_draw_arg(put, 0x0000E0E0u);
  gpu_draw_arg(put, gpu_draw_xy(144, ty + 40));
  gpu_draw_arg(put, 0x00E000E0u);
  gpu_draw_arg(put, gpu_draw_xy(180, ty + 36));
  gpu_draw_textured_triangle(put, 0x24808080u, GPU_DRAW_TEXTRI15_X - ox, ty, 0, GPU_DRAW_PAGE15);
  gpu_draw_textured_triangle(put, 0x24808080u, GPU_DRAW_TEXTRI4_X - ox, ty, GPU_DRAW_CLUT4_ATTR,
                             GPU_DRAW_PAGE4);
  gpu_draw_textured_triangle(put, 0x24808080u, GPU_DRAW_TEXTRI8_X - ox, ty, GPU_DRAW_CLUT8_ATTR,
                             GPU_DRAW_PAGE8);
  /* Shaded textured triangle over the 8-bit texture. */
  gpu_draw_cmd(put, 0x34FF8040u);
  gpu_draw_arg(put, gpu_draw_xy(264, ty));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, GPU_DRAW_CLUT8_ATTR));
  gpu_draw_arg(put, 0x00408080u);
  gpu_draw_arg(put, gpu_draw_xy(290, ty + 6));
  gpu_draw_arg(put, gpu_draw_uv(15, 2, GPU_DRAW_PAGE8));
  gpu_draw_arg(put, 0x00FFFFFFu);
  gpu_draw_arg(put, gpu_draw_xy(268, ty + 30));
  gpu_draw_arg(put, gpu_draw_uv(3, 15, 0));
  /* A rotated textured quad over the 15-bit texture (two triangles). */
  gpu_draw_cmd(put, 0x2C808080u);
  gpu_draw_arg(put, gpu_draw_xy(308, ty));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, 0));
  gpu_draw_arg(put, gpu_draw_xy(326, ty + 10));
  gpu_draw_arg(put, gpu_draw_uv(15, 0, GPU_DRAW_PAGE15));
  gpu_draw_arg(put, gpu_draw_xy(298, ty + 18));
  gpu_draw_arg(put, gpu_draw_uv(0, 15, 0));
  gpu_draw_arg(put, gpu_draw_xy(316, ty + 28));
  gpu_draw_arg(put, gpu_draw_uv(15, 15, 0));
  /* An axis-aligned raw textured quad with a one-to-one mapping: drawn as a sprite. */
  gpu_draw_cmd(put, 0x2D808080u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SPRITE_QUAD_X - ox, ty));
  gpu_draw_arg(put, gpu_draw_uv(0, 0, GPU_DRAW_CLUT4_ATTR));
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SPRITE_QUAD_X - ox + 16, ty));
  gpu_draw_arg(put, gpu_draw_uv(16, 0, GPU_DRAW_PAGE4));
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SPRITE_QUAD_X - ox, ty + 16));
  gpu_draw_arg(put, gpu_draw_uv(0, 16, 0));
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SPRITE_QUAD_X - ox + 16, ty + 16));
  gpu_draw_arg(put, gpu_draw_uv(16, 16, 0));

  /* Lines. */
  gpu_draw_cmd(put, 0x40FFFFFFu);
  gpu_draw_arg(put, gpu_draw_xy(0, 110));
  gpu_draw_arg(put, gpu_draw_xy(60, 130));
  gpu_draw_cmd(put, 0x50000000u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SHADED_LINE_X - ox, GPU_DRAW_SHADED_LINE_Y - oy));
  gpu_draw_arg(put, 0x000000F8u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_SHADED_LINE_X - ox + 4, GPU_DRAW_SHADED_LINE_Y - oy));
  gpu_draw_cmd(put, 0x4800FF80u);
  gpu_draw_arg(put, gpu_draw_xy(70, 110));
  gpu_draw_arg(put, gpu_draw_xy(100, 110));
  gpu_draw_arg(put, gpu_draw_xy(100, 140));
  gpu_draw_arg(put, gpu_draw_xy(70, 140));
  gpu_draw_arg(put, 0x55555555u);
  gpu_draw_cmd(put, 0x58FF0000u);
  gpu_draw_arg(put, gpu_draw_xy(110, 110));
  gpu_draw_arg(put, 0x0000FF00u);
  gpu_draw_arg(put, gpu_draw_xy(140, 120));
  gpu_draw_arg(put, 0x000000FFu);
  gpu_draw_arg(put, gpu_draw_xy(120, 150));
  gpu_draw_arg(put, 0x50005000u);

  /* Mask bits: the first rectangle sets bit 15, the second may not draw over it. */
  gpu_draw_cmd(put, 0xE6000001u);
  gpu_draw_cmd(put, 0x60FFFF00u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_MASK_X - ox, GPU_DRAW_MASK_Y - oy));
  gpu_draw_arg(put, 20u | (10u << 16));
  gpu_draw_cmd(put, 0xE6000002u);
  gpu_draw_cmd(put, 0x600000FFu);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_MASK_X - ox + 10, GPU_DRAW_MASK_Y - oy + 5));
  gpu_draw_arg(put, 20u | (10u << 16));
  gpu_draw_cmd(put, 0xE6000000u);

  /* VRAM to VRAM copy of the raw 15-bit rectangle (no offset, no area). */
  gpu_draw_cmd(put, 0x80000000u);
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_RECT15_X, GPU_DRAW_RECTS_Y));
  gpu_draw_arg(put, gpu_draw_xy(GPU_DRAW_COPY_X, GPU_DRAW_COPY_Y));
  gpu_draw_arg(put, 16u | (16u << 16));
}

#endif
