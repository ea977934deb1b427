// The OpenGL back end against the software reference at scale 1, through the operation table:
// the same scene on both must leave the same VRAM words.
#include "gl_test_support.h"

namespace {

using gltest::count_diff;
using gltest::run_both;

// In a page word the low four bits times 64 give the first column, so 8 gives 512, and bits 7 and
// 8 give the texel depth: 0, 1 or 2 for 4, 8 or 15 bits. Bit 4 is clear in all three, so the pages
// start at row 0.
constexpr u16 PAGE4 = 8 | (0 << 7);     // 4-bit page at x 512
constexpr u16 PAGE8 = 10 | (1 << 7);    // 8-bit page at x 640
constexpr u16 PAGE15 = 12 | (2 << 7);   // 15-bit page at x 768
constexpr u16 CLUT4_Y = 480, CLUT8_Y = 481;

// Steps the caller's state and drops its low eight bits, which repeat quickly in a generator
// modulo 2^32; the lowest simply alternates.
u32 lcg(u32 &s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// A background with some mask bits, three texture pages with transparent and semi texels, and
// their colour tables.
std::vector<u16> start_vram() {
  std::vector<u16> v(1024 * 512, 0);
  u32 s = 12345;
  // Bit 15, the mask bit, can be set just in rows whose number has bit 3 set, such as 8 to 15 and
  // 24 to 31, so check-mask scenes meet both kinds of background.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) v[size_t(y) * 1024 + x] = u16(lcg(s) & ((y & 8) ? 0xFFFF : 0x7FFF));
  for (int y = 0; y < 256; ++y) {
    for (int x = 512; x < 1024; ++x) {
      u16 w = u16(lcg(s));
      if (x >= 768 && (lcg(s) & 7) == 0) w = 0;  // transparent 15-bit texels
      v[size_t(y) * 1024 + x] = w;
    }
  }
  // Entry 0 is a zero word, which is not drawn. Entries 4 to 7 and 12 to 15 carry bit 15, so with
  // semi-transparency on, one sprite has both blended and opaque texels.
  for (int i = 0; i < 16; ++i) v[CLUT4_Y * 1024 + i] = i == 0 ? 0 : u16((lcg(s) & 0x7FFF) | (i & 4 ? 0x8000 : 0));
  for (int i = 0; i < 256; ++i) v[CLUT8_Y * 1024 + i] = i % 17 == 0 ? 0 : u16((lcg(s) & 0x7FFF) | (i & 8 ? 0x8000 : 0));
  return v;
}

struct Case {
  const char *name;
  gltest::Scene scene;
};

void sprites(const gr_backend_ops *b, int y0) {
  b->draw_textured_rect(20, y0, 64, 40, 0, 0, 0, CLUT4_Y, PAGE4);
  b->draw_textured_rect(100, y0, 64, 40, 10, 20, 0, CLUT8_Y, PAGE8);
  b->draw_textured_rect(180, y0, 64, 40, 5, 7, 0, 0, PAGE15);
}

// Builds the list once and hands out a reference that stays valid. Scenes that turn on mask bits,
// semi-transparency or a smaller drawing area turn them off before they end, so that these do not
// reach the next scene.
const std::vector<Case> &exact_cases() {
  static const std::vector<Case> cases = {
      {"fills and their wrap at the VRAM edges",
       [](const gr_backend_ops *b) {
         b->fill_rect(10, 10, 50, 40, 0x1234);
         b->fill_rect(1020, 300, 16, 5, 0x7C1F);
         b->fill_rect(300, 500, 20, 20, 0x03E0);
         // Crosses both edges: columns 1010 to 1039 wrap to 0 to 15 and rows 505 to 534 wrap to 0
         // to 22.
         b->fill_rect(1010, 505, 30, 30, 0x001F);
       }},
      {"CPU uploads, single words and a wrapped transfer",
       [](const gr_backend_ops *b) {
         std::vector<u16> block(100 * 6);
         // i * 37 stays below 0x8000 for these 600 words, so adding 0x8001 sets bit 15 on the odd
         // words alone.
         for (size_t i = 0; i < block.size(); ++i) block[i] = u16(i * 37u + 0x8001u * (i & 1));
         b->vram_transfer_in(1000, 260, 100, 6, block.data());
         b->vram_write(5, 300, 0x8123);
         b->vram_write(6, 300, 0x0456);
       }},
      {"VRAM copies with and without the mask bits",
       [](const gr_backend_ops *b) {
         b->copy_rect(0, 0, 200, 300, 64, 32);
         b->set_mask_bits(1, 0);
         b->copy_rect(40, 40, 300, 300, 32, 32);
         b->set_mask_bits(0, 1);
         // Source and destination overlap, two 40 by 40 squares 20 columns and 2 rows apart, so
         // the order of reads and writes shows in the result. Check-mask also keeps destination
         // words that have bit 15 set.
         b->copy_rect(300, 10, 320, 12, 40, 40);
         b->set_mask_bits(0, 0);
       }},
      {"1:1 sprites of 4, 8 and 15-bit textures, raw and modulated",
       [](const gr_backend_ops *b) {
         // The last argument picks raw texels (1) or modulated ones (0), where 128 leaves a
         // channel unchanged. The four rows of sprites end at row 469, above the colour tables in
         // rows 480 and 481.
         b->set_color_modulation(128, 128, 128, 1);
         sprites(b, 280);
         b->set_color_modulation(128, 128, 128, 0);
         sprites(b, 330);
         b->set_color_modulation(200, 64, 255, 0);
         sprites(b, 380);
         b->set_color_modulation(8, 250, 100, 0);
         sprites(b, 430);
       }},
      {"the four blend modes on flat and textured rectangles",
       [](const gr_backend_ops *b) {
         for (int m = 0; m < 4; ++m) {
           b->set_semi_transparency(1, m);
           b->draw_flat_rect(10 + m * 100, 20 + m * 10, 80, 60, u16(0x1CE7 + m * 0x0421));
           b->set_color_modulation(128, 128, 128, m & 1);
           b->draw_textured_rect(30 + m * 100, 100, 64, 64, 0, 0, 0, CLUT4_Y, PAGE4);
           b->draw_textured_rect(40 + m * 100, 140, 64, 64, 3, 3, 0, 0, PAGE15);
           b->draw_textured_rect(20 + m * 100, 180, 64, 60, 0, 0, 0, CLUT8_Y, PAGE8);
         }
         b->set_semi_transparency(0, 0);
       }},
      {"set-mask and check-mask on flat and textured primitives",
       [](const gr_backend_ops *b) {
         b->set_mask_bits(1, 0);
         b->draw_flat_rect(10, 10, 40, 40, 0x0111);
         b->set_mask_bits(0, 1);
         // Check-mask must spare the square just drawn, whose words got bit 15 from set-mask, and
         // the background words that carry it.
         b->draw_flat_rect(0, 0, 100, 100, 0x7FFF);
         b->draw_textured_rect(0, 100, 64, 64, 0, 0, 0, 0, PAGE15);
         b->set_semi_transparency(1, 1);
         b->draw_flat_rect(100, 0, 64, 64, 0x2108);
         b->set_mask_bits(1, 1);
         b->draw_textured_rect(200, 0, 64, 64, 0, 0, 0, CLUT4_Y, PAGE4);
         b->set_mask_bits(0, 0);
         b->set_semi_transparency(0, 0);
       }},
      {"drawing area clips every primitive",
       [](const gr_backend_ops *b) {
         b->set_draw_area(50, 50, 120, 90);
         b->draw_flat_rect(0, 0, 200, 200, 0x4210);
         b->draw_textured_rect(100, 60, 64, 64, 0, 0, 0, CLUT8_Y, PAGE8);
         b->draw_line(0, 70, 300, 75, 0x7FFF);
         b->set_draw_area(0, 0, 1023, 511);
       }},
      {"lines, flat and shaded, and a zero-length line",
       [](const gr_backend_ops *b) {
         b->draw_line(10, 10, 200, 50, 0x7C00);
         // Steep and leftward, where the line above is shallow and rightward, so each axis leads
         // once.
         b->draw_line(300, 10, 250, 200, 0x03FF);
         b->draw_shaded_line(20, 300, 0x001F, 400, 320, 0x7C00);
         b->draw_line(500, 400, 500, 400, 0x1F1F);
         b->set_semi_transparency(1, 2);
         b->draw_line(0, 100, 511, 100, 0x0842);
         b->set_semi_transparency(0, 0);
       }},
      {"a textured sprite sampling a CLUT the card has just drawn",
       [](const gr_backend_ops *b) {
         // Changes entries 0 to 7 of the table. A copy of the table made before this draw would
         // give the next sprite the old colours, with entry 0 still transparent.
         b->draw_flat_rect(0, CLUT4_Y, 8, 1, 0x7C00);
         b->draw_textured_rect(400, 400, 64, 32, 0, 0, 0, CLUT4_Y, PAGE4);
         b->draw_flat_rect(0, 0, 64, 64, 0x03E0);  // also inside a page the next sprite reads
         b->draw_textured_rect(600, 400, 64, 32, 0, 0, 0, 0, 0 | (2 << 7));
       }},
  };
  return cases;
}

TEST(GlDifferential, ScenesGiveTheSoftwareRenderersVramWords) {
  GL_TEST_NEED_CONTEXT(1);
  const std::vector<u16> start = start_vram();
  for (const Case &c : exact_cases()) {
    const std::vector<u16> card = run_both(start, c.scene);
    // Stays -1 when nothing differs, hence the guards in the message. An index splits into x and y
    // by the row length of 1024: 2053 is x 5, y 2.
    int first = -1;
    const int n = count_diff(card, gltest::vram_sw(), &first);
    EXPECT_EQ(n, 0) << c.name << ": first difference at x " << (first % 1024) << " y " << (first / 1024)
                    << " card " << std::hex << (first >= 0 ? card[size_t(first)] : 0) << " software "
                    << (first >= 0 ? gltest::vram_sw()[size_t(first)] : 0);
  }
}

// Triangles take the software rasteriser's setup and per-pixel arithmetic on the card: coverage,
// Gouraud colours, texture coordinates and shaded texels give the same words.
TEST(GlDifferential, TrianglesMatchTheSoftwareRasteriser) {
  GL_TEST_NEED_CONTEXT(1);
  const std::vector<u16> start = start_vram();
  struct TriCase {
    const char *name;
    gltest::Scene scene;
  };
  const std::vector<TriCase> cases = {
      {"flat and Gouraud triangles",
       [](const gr_backend_ops *b) {
         // Replaces the noisy background with zeros, so a pixel that one renderer covers and the
         // other misses differs by the whole triangle colour.
         b->fill_rect(0, 0, 512, 256, 0);
         b->draw_flat_triangle(10, 10, 200, 40, 60, 180, 0x3DEF);
         b->draw_gouraud_triangle(300, 20, 0x001F, 480, 60, 0x03E0, 350, 220, 0x7C00);
         b->draw_flat_triangle(100, 300, 400, 320, 200, 450, 0x7FFF);
         // A long sliver: fractional slopes both ways and rows one or two pixels wide.
         b->draw_gouraud_triangle(20, 200, 0x7FFF, 23, 255, 0x0421, 500, 190, 0x5A9C);
       }},
      {"textured triangles of each depth",
       [](const gr_backend_ops *b) {
         b->fill_rect(0, 256, 512, 256, 0);
         b->draw_textured_triangle(10, 260, 0, 0, 120, 260, 63, 0, 10, 380, 0, 63, 0, CLUT4_Y, PAGE4);
         b->draw_textured_triangle(150, 260, 0, 0, 260, 270, 100, 10, 170, 400, 20, 120, 0, CLUT8_Y, PAGE8);
         b->draw_shaded_textured_triangle(300, 260, 0, 0, 0x808080, 420, 260, 64, 0, 0x40FF20, 300, 380, 0, 64,
                                          0x2020FF, 0, 0, PAGE15, 0);
       }},
  };
  for (const TriCase &c : cases) {
    const std::vector<u16> card = run_both(start, c.scene);
    const std::vector<u16> &sw = gltest::vram_sw();
    int drawn = 0, differing = 0, first = -1;
    for (size_t i = 0; i < card.size(); ++i) {
      drawn += sw[i] != 0;
      if (card[i] == sw[i]) continue;
      // The lowest differing index is kept for the message, while the count goes on over the whole
      // VRAM.
      if (first < 0) first = int(i);
      ++differing;
    }
    EXPECT_GT(drawn, 1000) << c.name;
    EXPECT_EQ(differing, 0) << c.name << ": first at (" << (first % 1024) << "," << (first / 1024) << ") card "
                            << std::hex << (first >= 0 ? card[size_t(first)] : 0) << " software "
                            << (first >= 0 ? sw[size_t(first)] : 0);
  }
}

}  // namespace
