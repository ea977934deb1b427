// The software rasteriser through its operations: coverage rules, the pixel pipeline, texture
// sampling, rectangles, lines, fills, copies and display conversion.
#include <vector>

#include "gpu/sw_renderer.h"
#include "gpu_test_support.h"

using namespace gpu_test;

namespace {

class SwRasterTest : public GpuTest {};

TEST_F(SwRasterTest, TriangleFillRule) {
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
  EXPECT_EQ(count_nonzero(0, 0, 8, 8), 10);
  for (int x = 0; x < 4; x++) EXPECT_EQ(px(x, 0), 0x1F);
  EXPECT_EQ(px(0, 3), 0x1F);
  EXPECT_EQ(px(1, 3), 0);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(px(i, 4), 0);
    EXPECT_EQ(px(4, i), 0);
  }
  sw_draw_flat_triangle(4, 0, 4, 4, 0, 4, 0x03E0);
  int second = 0;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      EXPECT_NE(px(x, y), 0) << x << "," << y;
      second += px(x, y) == 0x03E0;
    }
  EXPECT_EQ(second, 6);
  EXPECT_EQ(count_nonzero(0, 0, 8, 8), 16);
}

TEST_F(SwRasterTest, DegenerateTrianglesDrawNothingAndDisarm) {
  sw_draw_flat_triangle(0, 5, 10, 5, 20, 5, 0x7FFF);
  EXPECT_EQ(count_nonzero(0, 0, 32, 16), 0);
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  sw_draw_textured_triangle(0, 0, 0, 0, 5, 5, 0, 0, 10, 10, 0, 0, 0, 0, 0);
  EXPECT_EQ(count_nonzero(0, 0, 32, 16), 0);
  // The arming was consumed: a following triangle is affine and not counted again.
  const int counted = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), counted);
}

TEST_F(SwRasterTest, GouraudWithEqualColoursIsFlat) {
  const u16 c = 10 | (20 << 5) | (30 << 10);
  sw_draw_gouraud_triangle(0, 0, c, 30, 0, c, 0, 30, c);
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 30 - y; x++) ASSERT_EQ(px(x, y), c) << x << "," << y;
}

TEST_F(SwRasterTest, SemiTransparencyModes) {
  struct Case {
    int mode;
    u16 back, fore, expect;
  } cases[] = {
      {0, 10, 20, 15},
      {1, 20, 20, 31},            // saturates at 31
      {2, 5, 20, 0},              // never below 0
      {3, 30, 20, 31},            // b + f/4 saturates
      {3, 10, 20, 15},
      {0, 0x8000 | 10, 20, 15},   // blended result has bit 15 clear
  };
  for (const Case &c : cases) {
    set_px(0, 0, c.back);
    sw_set_semi_transparency(1, c.mode);
    sw_draw_flat_rect(0, 0, 1, 1, c.fore);
    EXPECT_EQ(px(0, 0), c.expect) << "mode " << c.mode;
  }
}

TEST_F(SwRasterTest, MaskBits) {
  set_px(0, 0, 0x8123);
  set_px(1, 0, 0x0123);
  sw_set_mask_bits(0, 1);
  sw_draw_flat_rect(0, 0, 2, 1, 0x001F);
  EXPECT_EQ(px(0, 0), 0x8123);
  EXPECT_EQ(px(1, 0), 0x001F);
  sw_set_mask_bits(1, 0);
  // A 15-bit texel with bit 15 clear still gets the mask bit.
  set_px(100, 0, 0x0042);
  sw_draw_textured_rect(0, 4, 1, 1, 100, 0, 0, 0, 0x100);
  EXPECT_EQ(px(0, 4), 0x8042);
  // Without set-mask a texel's own bit 15 still marks its pixel, on every path that plots texels:
  // rectangles, triangles with and without blending, and under mask check.
  sw_set_mask_bits(0, 0);
  set_px(101, 0, 0x8042);
  sw_draw_textured_rect(0, 6, 2, 1, 100, 0, 0, 0, 0x100);
  EXPECT_EQ(px(0, 6), 0x0042);
  EXPECT_EQ(px(1, 6), 0x8042);
  sw_draw_textured_triangle(10, 8, 101, 0, 14, 8, 101, 0, 10, 12, 101, 0, 0, 0, 0x100);
  EXPECT_EQ(px(10, 8), 0x8042);
  sw_set_mask_bits(0, 1);
  sw_draw_textured_triangle(20, 8, 101, 0, 24, 8, 101, 0, 20, 12, 101, 0, 0, 0, 0x100);
  EXPECT_EQ(px(20, 8), 0x8042);
  sw_set_mask_bits(0, 0);
  sw_set_semi_transparency(1, 1);
  set_px(30, 8, 0x0001);
  sw_draw_textured_rect(30, 8, 1, 1, 101, 0, 0, 0, 0x100);
  EXPECT_EQ(px(30, 8), 0x8043);
  sw_set_semi_transparency(0, 0);
}

// A 4-bit CLUT at (0, 500) and a 4-bit texture page at x 64.
void setup_clut4(u16 entry1, u16 entry2) {
  set_px(0, 500, 0x0000);
  set_px(1, 500, entry1);
  set_px(2, 500, entry2);
  // Texels 0..3 of row 0: indices 1, 2, 0, 1.
  set_px(64, 0, 1 | (2 << 4) | (0 << 8) | (1 << 12));
}

TEST_F(SwRasterTest, Clut4TransparencyAndBlackEntry) {
  setup_clut4(0x7C00, 0x8000);
  const u16 page = 1;  // page x 64, 4-bit
  const u16 clut_y = 500;
  sw_set_color_modulation(128, 128, 128, 0);
  set_px(10, 10, 0x1234);
  set_px(11, 10, 0x1234);
  set_px(12, 10, 0x1234);
  sw_draw_textured_rect(10, 10, 4, 1, 0, 0, 0, clut_y, page);
  EXPECT_EQ(px(10, 10), 0x7C00);
  EXPECT_EQ(px(11, 10), 0x8000);  // entry 0x8000 draws black and marks the pixel
  EXPECT_EQ(px(12, 10), 0x1234);  // entry 0x0000 is transparent
  EXPECT_EQ(px(13, 10), 0x7C00);
  // With semi-transparency, the 0x8000 texel blends (mode 1 adds black: unchanged background)
  // and still marks the pixel.
  set_px(11, 10, 0x0421);
  sw_set_semi_transparency(1, 1);
  sw_draw_textured_rect(10, 10, 4, 1, 0, 0, 0, clut_y, page);
  EXPECT_EQ(px(11, 10), 0x8421);
}

TEST_F(SwRasterTest, TextureDepthsTable) {
  // 8-bit CLUT at (0, 501): index 0x34 -> 0x0155; 15-bit texels direct.
  set_px(0x34, 501, 0x0155);
  set_px(128, 0, 0x0034);                 // 8-bit page x 128: texel 0 = 0x34
  set_px(192, 0, 0x2A5);                  // 15-bit page x 192
  struct Case {
    u16 page;
    u16 clut_y;
    u16 expect;
  } cases[] = {
      {static_cast<u16>(2 | (1 << 7)), 501, 0x0155},
      {static_cast<u16>(3 | (2 << 7)), 0, 0x2A5},
  };
  sw_set_color_modulation(128, 128, 128, 0);
  for (const Case &c : cases) {
    sw_draw_textured_rect(300, 300, 1, 1, 0, 0, 0, c.clut_y, c.page);
    EXPECT_EQ(px(300, 300), c.expect) << c.page;
  }
}

TEST_F(SwRasterTest, ModulationTable) {
  struct Case {
    int m;
    u16 texel_channel, expect;
  } cases[] = {{128, 10, 10}, {255, 10, 19}, {255, 16, 31}, {255, 31, 31}, {0, 31, 0}, {64, 20, 10}};
  for (const Case &c : cases) {
    set_px(192, 0, c.texel_channel);
    sw_set_color_modulation(c.m, c.m, c.m, 0);
    sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, static_cast<u16>(3 | (2 << 7)));
    EXPECT_EQ(px(0, 0), c.expect) << c.m << " " << c.texel_channel;
  }
  // Raw texture ignores the modulation.
  set_px(192, 0, 10);
  sw_set_color_modulation(255, 255, 255, 1);
  sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, static_cast<u16>(3 | (2 << 7)));
  EXPECT_EQ(px(0, 0), 10);
}

TEST_F(SwRasterTest, TextureWindow) {
  for (int u = 0; u < 16; u++) set_px(192 + u, 0, static_cast<u16>(100 + u));
  sw_set_color_modulation(128, 128, 128, 0);
  sw_set_texture_window(1 | (1 << 10));  // mask x 1, offset x 1
  sw_draw_textured_rect(0, 0, 8, 1, 0, 0, 0, 0, static_cast<u16>(3 | (2 << 7)));
  for (int u = 0; u < 8; u++) EXPECT_EQ(px(u, 0), 108 + u);
}

TEST_F(SwRasterTest, FilteringSkipsWhenBaseTexelTransparent) {
  set_px(192, 0, 0);
  set_px(193, 0, 0x7FFF);
  set_px(192, 1, 0x7FFF);
  set_px(193, 1, 0x7FFF);
  sw_set_texture_filter(1);
  sw_set_color_modulation(128, 128, 128, 0);
  set_px(0, 0, 0x1111);
  sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, static_cast<u16>(3 | (2 << 7)));
  EXPECT_EQ(px(0, 0), 0x1111);
  sw_set_texture_filter(0);
}

TEST_F(SwRasterTest, DrawAreaClampsAndClips) {
  sw_set_draw_area(-5, -5, 2000, 700);
  int x1, y1, x2, y2;
  sw_get_draw_area(&x1, &y1, &x2, &y2);
  EXPECT_EQ(x1, 0);
  EXPECT_EQ(y1, 0);
  EXPECT_EQ(x2, 1023);
  EXPECT_EQ(y2, 511);
  sw_set_draw_area(10, 10, 19, 19);
  sw_draw_flat_rect(0, 0, 100, 100, 0x7FFF);
  EXPECT_EQ(count_nonzero(0, 0, 100, 100), 100);
  // A fill ignores the drawing area and the mask bits.
  sw_set_mask_bits(0, 1);
  set_px(40, 40, 0x8000);
  sw_fill_rect(32, 32, 16, 16, 0x001F);
  EXPECT_EQ(px(40, 40), 0x001F);
}

TEST_F(SwRasterTest, FillWrapsAtRightEdge) {
  sw_fill_rect(1020, 3, 16, 1, 0x0001);
  for (int x = 1020; x < 1024; x++) EXPECT_EQ(px(x, 3), 1);
  for (int x = 0; x < 12; x++) EXPECT_EQ(px(x, 3), 1);
  EXPECT_EQ(px(12, 3), 0);
}

TEST_F(SwRasterTest, CopyReadsEachRowBeforeWriting) {
  for (int x = 0; x < 8; x++) set_px(x, 0, static_cast<u16>(x + 1));
  sw_copy_rect(0, 0, 0, 1, 8, 10);  // rows 0-9 to 1-10
  for (int y = 1; y <= 10; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(px(x, y), x + 1);
  for (int x = 0; x < 8; x++) set_px(x, 20, static_cast<u16>(x + 1));
  sw_copy_rect(0, 20, 1, 20, 8, 1);  // one column right, same row
  for (int x = 1; x <= 8; x++) EXPECT_EQ(px(x, 20), x);
}

TEST_F(SwRasterTest, CopyHonoursMaskCheckAlsoInScaledCopy) {
  gr_set_scale(2);
  set_px(5, 0, 0x1234);
  sw_vram_write(5, 1, 0x8001);
  sw_set_mask_bits(0, 1);
  sw_copy_rect(5, 0, 5, 1, 1, 1);
  EXPECT_EQ(px(5, 1), 0x8001);
  std::vector<u32> out(4);
  sw_render_display_hires(out.data(), 8, 5, 1, 1, 1);
  // The scaled block still holds the masked pixel (red 1 -> 8).
  EXPECT_EQ(out[0], 0xFF080000u);
}

TEST_F(SwRasterTest, Lines) {
  sw_draw_line(5, 5, 5, 5, 0x7FFF);
  EXPECT_EQ(count_nonzero(0, 0, 16, 16), 1);
  sw_draw_line(0, 10, 3, 11, 0x7FFF);
  EXPECT_EQ(count_nonzero(0, 10, 16, 2), 4);
  sw_draw_shaded_line(0, 20, 0, 4, 20, 31);
  const u16 expect[5] = {0, 7, 15, 23, 31};
  for (int i = 0; i < 5; i++) EXPECT_EQ(px(i, 20), expect[i]);
}

TEST_F(SwRasterTest, RenderDisplayConversion) {
  set_px(0, 0, 0x7FFF);
  set_px(1, 0, 0x001F);
  set_px(2, 0, 0x8000);
  u32 out[3];
  EXPECT_EQ(sw_render_display(out, 12, 0, 0, 3, 1), 3);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  EXPECT_EQ(out[1], 0xFFFF0000u);
  EXPECT_EQ(out[2], 0xFF000000u);
  EXPECT_EQ(sw_render_display(out, 12, 0, 0, 3, 0), 0);
}

TEST_F(SwRasterTest, ScaleSettingAndWholeUploadReplication) {
  gr_set_scale(7);
  EXPECT_EQ(gr_scale(), 4);
  gr_set_scale(0);
  EXPECT_EQ(gr_scale(), 1);
  gr_set_scale(2);
  std::vector<u16> img(1024 * 512);
  for (size_t i = 0; i < img.size(); i++) img[i] = static_cast<u16>((i * 2654435761u) >> 17) & 0x7FFF;
  sw_vram_transfer_in(0, 0, 1024, 512, img.data());
  const int xs[4] = {0, 1, 511, 1023}, ys[4] = {0, 3, 256, 511};
  for (int x : xs)
    for (int y : ys) {
      u32 hi[4], lo[1];
      sw_render_display_hires(hi, 8, x, y, 1, 1);
      sw_render_display(lo, 4, x, y, 1, 1);
      for (u32 v : hi) EXPECT_EQ(v, lo[0]) << x << "," << y;
    }
}

TEST_F(SwRasterTest, DrawingAtScaleTwoFillsBlocks) {
  gr_set_scale(2);
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
  u32 out[8 * 8];
  EXPECT_EQ(sw_render_display_hires(out, 8 * 4, 0, 0, 4, 4), 64);
  int lit = 0;
  for (u32 v : out) lit += v == 0xFFFFFFFFu;
  // The scaled copy draws the same triangle at twice the size: 8+7+...+1 pixels.
  EXPECT_EQ(lit, 36);
  EXPECT_EQ(count_nonzero(0, 0, 8, 8), 10);
}

}  // namespace
