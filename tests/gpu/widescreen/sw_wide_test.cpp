// The software back end's widescreen surfaces: where mirrored draws land, the four-slot limit,
// margin clears, presentation and the full dump.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/sw_renderer.h"

namespace {

constexpr u32 kRed = 0xFFFF0000u;
constexpr u16 kRed15 = 0x001F;

class SwWide : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    gr_set_scale(1);
    gpu_init();
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
  }
  void TearDown() override { sw_wide_configure(0, 0); }

  // Row y of the surface of base as ARGB.
  std::vector<u32> row(int base, int y) {
    std::vector<u32> out(static_cast<size_t>(sw_wide_width()));
    EXPECT_EQ(sw_render_wide_display(out.data(), static_cast<int>(out.size()) * 4, base, y, 1), sw_wide_width());
    return out;
  }
};

TEST_F(SwWide, MirroredRectanglesLandAtTheOffsetOrCoverTheWholeWidth) {
  sw_wide_configure(400, 40);
  sw_wide_set_target(0);
  sw_draw_flat_rect(0, 10, 10, 1, kRed15);
  std::vector<u32> r = row(0, 10);
  for (int x = 0; x < 400; ++x) EXPECT_EQ(r[x] == kRed, x >= 40 && x <= 49) << x;

  sw_draw_flat_rect(0, 20, 320, 1, kRed15);
  r = row(0, 20);
  for (int x = 0; x < 400; ++x) ASSERT_EQ(r[x], kRed) << x;

  // The same width with another offset keeps the contents.
  sw_wide_configure(400, 30);
  EXPECT_EQ(row(0, 20)[0], kRed);
  // Another width drops them.
  sw_wide_configure(410, 30);
  sw_wide_set_target(0);
  EXPECT_EQ(row(0, 20)[0], 0xFF000000u);
}

TEST_F(SwWide, FourSlotsThenNoTarget) {
  sw_wide_configure(400, 40);
  for (int base : {0, 320, 640, 960}) {
    sw_wide_set_target(base);
    sw_draw_flat_rect(base, 0, 1, 1, kRed15);
  }
  sw_wide_set_target(100);
  sw_draw_flat_rect(100, 5, 1, 1, kRed15);
  EXPECT_EQ(sw_vram_read(100, 5), kRed15);
  u32 px = 0;
  EXPECT_EQ(sw_render_wide_display(&px, 4 * 400, 100, 5, 1), 0);
  std::vector<u32> r(400);
  EXPECT_EQ(sw_render_wide_display(r.data(), 1600, 960, 0, 1), 400);
  EXPECT_EQ(r[40], kRed);
}

TEST_F(SwWide, MarginClearsPresentationAndDump) {
  sw_wide_configure(400, 40);
  sw_wide_clear(0, 0, 512, kRed15);
  // An offset of 0, or one that leaves no middle, clears nothing.
  sw_wide_configure(400, 0);
  sw_wide_clear_margins(0, 0, 512, 0, 3);
  EXPECT_EQ(row(0, 0)[0], kRed);
  sw_wide_configure(400, 200);
  sw_wide_clear_margins(0, 0, 512, 0, 3);
  EXPECT_EQ(row(0, 0)[0], kRed);
  sw_wide_configure(400, 40);
  sw_wide_clear_margins(0, 0, 512, 0, 1);
  std::vector<u32> r = row(0, 7);
  EXPECT_EQ(r[39], 0xFF000000u);
  EXPECT_EQ(r[40], kRed);
  EXPECT_EQ(r[399], kRed);

  // Rows past the surface repeat its last row.
  sw_wide_clear(0, 511, 1, 0x7C00);
  std::vector<u32> two(800);
  EXPECT_EQ(sw_render_wide_display(two.data(), 1600, 0, 511, 2), 800);
  EXPECT_EQ(two[0], two[400]);

  // A dump one pixel short writes nothing.
  std::vector<u32> full(400 * 512);
  int w = -1, h = -1;
  EXPECT_EQ(sw_wide_dump_full(full.data(), 400 * 512 - 1, &w, &h, 0), 0);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(sw_wide_dump_full(full.data(), 400 * 512, &w, &h, 0), 400 * 512);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 512);
}

}  // namespace
