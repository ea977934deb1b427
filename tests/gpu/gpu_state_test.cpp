// VRAM dirty-row mask, snapshot section, display readout, colour model and renderer table.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/gpu_internal.h"
#include "gpu/vram_dirty.h"
#include "render/backends.h"
#include "gpu_test_support.h"

using namespace gpu_test;

namespace {

// Dirty tracking is switched off after each test, before the base class restores the renderer, so
// a test that turned it on can't change what later tests see.
class GpuStateTest : public GpuTest {
 protected:
  void TearDown() override {
    gpu_vram_dirty_set_tracking(0);
    GpuTest::TearDown();
  }
};

// With tracking off the mask reports all 512 rows as dirty, and a clear doesn't change that, so a
// consumer of the mask redraws everything instead of missing a write.
TEST_F(GpuStateTest, DirtyMaskWithTrackingOff) {
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  EXPECT_EQ(gpu_vram_dirty_any(), 1);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
}

TEST_F(GpuStateTest, DirtyMaskMarksWrittenRows) {
  gpu_vram_dirty_set_tracking(1);
  // Turning tracking on starts with all rows dirty, so a clear is needed before single writes can
  // be counted.
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_any(), 0);
  gr_vram_write(7, 300, 0x1234);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
  // Each mask word covers 64 rows: row 300 = 4 * 64 + 44, so it is bit 44 of word 4.
  EXPECT_EQ(gpu_vram_dirty_mask()[4], u64{1} << 44);

  gpu_vram_dirty_clear();
  // Four rows from 510 wrap past the bottom of VRAM: 510 and 511 are the top two bits of word 7,
  // and 0 and 1 are the low two bits of word 0.
  gpu_vram_dirty_mark_rect(0, 510, 8, 4);
  const u64 *m = gpu_vram_dirty_mask();
  EXPECT_EQ(m[7] >> 62, 3u);
  EXPECT_EQ(m[0] & 3u, 3u);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);

  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rect(0, 0, 1, 512);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);

  // Drawing and uploads through the GPU mark their rows.
  gpu_vram_dirty_clear();
  // The rectangle is 4 wide and 2 high, so it marks rows 100 and 101. The upload is 2 wide and 1
  // high, so its single data word marks row 200, which makes three rows.
  gp0({0x60FFFFFFu, xy(0, 100), 0x00020004u});
  gp0({0xA0000000u, xy(0, 200), 0x00010002u, 0x12345678u});
  EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
}

TEST_F(GpuStateTest, SnapshotLayoutAfterInit) {
  ASSERT_EQ(gpu_snapshot_bytes(), 288u);
  gpu_init();
  // The 0xAA fill makes a field that the writer skipped show up as 0xAAAAAAAA instead of passing
  // as a plausible value.
  std::vector<u8> buf(288, 0xAA);
  gpu_snapshot_write(buf.data());
  auto word = [&](size_t off) {
    u32 v;
    std::memcpy(&v, buf.data() + off, 4);
    return v;
  };
  EXPECT_EQ(word(96), 1u);
  EXPECT_EQ(word(120), 512u);
  EXPECT_EQ(word(124), 3072u);
  EXPECT_EQ(word(128), 16u);
  EXPECT_EQ(word(132), 256u);
  EXPECT_EQ(word(216), 0xFFFFFFFFu);
  EXPECT_EQ(word(220), 0xFFFFFFFFu);
}

TEST_F(GpuStateTest, SnapshotRefusesWrongLengthAndResumesUpload) {
  // Four pixels need two data words. Only one is sent, so the port stays in state 2 with row 1
  // still to be filled.
  gp0({0xA0000000u, xy(0, 0), 0x00020002u, 0x00020001u});  // first row of a 2x2 upload
  std::vector<u8> buf(288);
  gpu_snapshot_write(buf.data());
  EXPECT_EQ(gpu_snapshot_read(buf.data(), 287), 0);
  EXPECT_EQ(gpu_snapshot_read(buf.data(), 289), 0);
  EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
  EXPECT_EQ(g_gpu.gp0_state, 2);  // unchanged by the refusals
  // The reset drops the pending upload, so the row checked below can only come from the section.
  gpu_init();
  ASSERT_EQ(gpu_snapshot_read(buf.data(), 288), 1);
  EXPECT_EQ(g_gpu.vram_write_row, 1);
  // The low half of a word is the left pixel: 3 goes to (0, 1) and 4 to (1, 1). This word
  // completes the rectangle, which returns the port to state 0.
  gp0({0x00040003u});
  EXPECT_EQ(px(0, 1), 3);
  EXPECT_EQ(px(1, 1), 4);
  EXPECT_EQ(g_gpu.gp0_state, 0);
}

// A crafted section (an upload in progress with a 0xFFFF x 0xFFFF rectangle, a command buffer
// index past its 16 words, a draw area outside VRAM) overflowed the staging buffer or VRAM.
// Each is refused, and the GPU keeps the state it had.
TEST_F(GpuStateTest, SnapshotRefusesValuesTheGpuCannotHold) {
  // Each craft function changes a few fields of an otherwise valid state, so a refusal can be
  // traced to those fields. For example, a 2x2 upload holds two words, so three remaining is
  // impossible.
  struct Case {
    const char *name;
    void (*craft)(GpuCore &g);
  } cases[] = {
      {"upload 0xFFFF wide", [](GpuCore &g) { g.gp0_state = 2; g.vram_write_w = 0xFFFF; g.vram_write_h = 0xFFFF; }},
      {"upload 0 wide", [](GpuCore &g) { g.gp0_state = 2; g.vram_write_w = 0; g.vram_write_h = 4; }},
      {"upload cursor outside", [](GpuCore &g) { g.gp0_state = 2; g.vram_write_w = 2; g.vram_write_h = 2; g.vram_write_col = 2; }},
      {"upload too many words", [](GpuCore &g) { g.gp0_state = 2; g.vram_write_w = 2; g.vram_write_h = 2; g.vram_write_remaining = 3; }},
      {"download rectangle", [](GpuCore &g) { g.vram_read_active = 1; g.vram_read_w = 2000; g.vram_read_h = 1; }},
      {"unknown port state", [](GpuCore &g) { g.gp0_state = 5; }},
      {"negative port state", [](GpuCore &g) { g.gp0_state = -1; }},
      {"command words", [](GpuCore &g) { g.gp0_state = 1; g.gp0_words_needed = 17; }},
      {"collected past needed", [](GpuCore &g) { g.gp0_state = 1; g.gp0_words_needed = 3; g.gp0_words_collected = 4; }},
      {"draw area", [](GpuCore &g) { g.draw_area_right = 5000; }},
      {"display area", [](GpuCore &g) { g.display_area_y = 512; }},
      {"depth", [](GpuCore &g) { g.display_depth = 2; }},
  };
  gp0({0xA0000000u, xy(0, 0), 0x00020002u, 0x00020001u});
  const GpuCore good = g_gpu;
  for (const Case &c : cases) {
    // The bad values go through the real writer, which keeps the section's layout right. The good
    // state is put back before the read, so the byte comparison shows whether a refused read
    // touched anything.
    c.craft(g_gpu);
    std::vector<u8> buf(288);
    gpu_snapshot_write(buf.data());
    g_gpu = good;
    EXPECT_EQ(gpu_snapshot_read(buf.data(), 288), 0) << c.name;
    EXPECT_EQ(std::memcmp(&g_gpu, &good, sizeof good), 0) << c.name << ": the GPU changed";
  }
  // Control case: the same half-finished upload, left unmodified, must load. Otherwise a reader
  // that refused everything would pass the loop above.
  std::vector<u8> buf(288);
  gpu_snapshot_write(buf.data());
  EXPECT_EQ(gpu_snapshot_read(buf.data(), 288), 1) << "the GPU's own section still loads";
}

TEST_F(GpuStateTest, SnapshotUnalignedFieldsAreByteExact) {
  g_gpu.polyline_prev_x = -2;
  g_gpu.polyline_prev_y = 0x01020304;
  std::vector<u8> buf(288);
  gpu_snapshot_write(buf.data());
  i32 x, y;
  // Offset 226 isn't a multiple of 4, so the value is copied out with memcpy instead of being read
  // through an i32 pointer.
  std::memcpy(&x, buf.data() + 226, 4);
  std::memcpy(&y, buf.data() + 230, 4);
  EXPECT_EQ(x, -2);
  EXPECT_EQ(y, 0x01020304);
}

TEST_F(GpuStateTest, CosimDump) {
  gpu_init();
  char text[4096];
  gpu_cosim_dump(text, sizeof(text));
  const std::string s(text);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
  EXPECT_NE(s.find(" gp0_next_source_addr ffffffff"), std::string::npos);
  EXPECT_NE(s.find(" gp0_cmd_buf15 00000000"), std::string::npos);
  EXPECT_EQ(s.find("s_d24"), std::string::npos);
  EXPECT_EQ(s.back(), '\n');
  char tiny[8];
  gpu_cosim_dump(tiny, sizeof(tiny));
  // An 8-byte buffer holds 7 characters and the terminator: the dump is cut short but still ends
  // in a null.
  EXPECT_EQ(std::strlen(tiny), 7u);
}

TEST_F(GpuStateTest, RawPixelReadout) {
  // A valid name in PSX_SCREEN overrides the kind passed in, so it has to be unset for the
  // argument to count.
  unsetenv("PSX_SCREEN");
  gpu_set_screen_kind(0);
  set_px(0, 0, 0x7FFF);
  set_px(1, 0, 0x801F);
  gpu_display_info d{0, 0, 320, 240, 0, 0, 0};
  // Raw readout shifts each 5-bit channel left by three, so 31 becomes 0xF8, not 0xFF. Bit 15 of
  // the second pixel doesn't affect its colour.
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFF8F8F8u);
  EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFFF80000u);
  gpu_set_screen_kind(7);  // out of range behaves as raw
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFF8F8F8u);
}

TEST_F(GpuStateTest, ScreenKindFromEnvironment) {
  set_px(0, 0, 0x0000);
  gpu_display_info d{0, 0, 320, 240, 0, 0, 0};
  // An unknown name is ignored and the argument applies: kind 1 shows black as 13 (0x0D) in each
  // channel. The valid name "raw" below beats the argument 2.
  setenv("PSX_SCREEN", "bogus", 1);
  gpu_set_screen_kind(1);  // crt
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF0D0D0Du);
  setenv("PSX_SCREEN", "raw", 1);
  gpu_set_screen_kind(2);
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u);
  unsetenv("PSX_SCREEN");
  gpu_set_screen_kind(0);
}

// A row read at once gives the pixels read one by one: raw and through each screen model, with
// the area wrapping at the right and bottom edges of VRAM, and for a 24-bit area.
TEST_F(GpuStateTest, RowReadoutMatchesPixelReadout) {
  unsetenv("PSX_SCREEN");
  // A fixed seed gives the same VRAM noise on each run, so a mismatch can be reproduced.
  uint32_t seed = 12345;
  for (u32 y = 0; y < 512; ++y)
    for (u32 x = 0; x < 1024; ++x) set_px(x, y, u16((seed = seed * 1664525u + 1013904223u) >> 16));
  struct Case {
    const char *name;
    gpu_display_info d;
  };
  const Case cases[] = {{"plain", {0, 0, 320, 240, 0, 0, 0}},
                        {"wraps right", {900, 16, 368, 240, 0, 0, 0}},
                        {"wraps bottom", {8, 400, 640, 240, 0, 0, 0}},
                        {"last column", {1023, 0, 256, 8, 0, 0, 0}},
                        {"24-bit", {100, 2, 320, 16, 0, 1, 0}}};
  for (u32 kind = 0; kind < 4; ++kind) {
    gpu_set_screen_kind(kind);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " screen " + std::to_string(kind));
      // One extra element holds a marker, which shows if the row function writes past the
      // requested width.
      std::vector<u32> row(size_t(c.d.width) + 1, 0xDEADBEEFu);
      for (u32 y = 0; y < u32(c.d.height); y += 7) {
        gpu_display_row_argb(&c.d, y, row.data(), u32(c.d.width));
        for (u32 x = 0; x < u32(c.d.width); ++x) ASSERT_EQ(row[x], gpu_display_pixel_argb(&c.d, x, y)) << x << "," << y;
        ASSERT_EQ(row.back(), 0xDEADBEEFu);
      }
    }
  }
  gpu_set_screen_kind(0);
}

TEST_F(GpuStateTest, Depth24Readout) {
  // Bytes 0..5 of row 0: R G B R G B.
  set_px(0, 0, 0x2211);
  set_px(1, 0, 0x4433);
  set_px(2, 0, 0x6655);
  gpu_display_info d{0, 0, 320, 240, 0, 1, 0};
  EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF112233u);
  EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF445566u);
  // Pixel 682 starts at byte 682 * 3 = 2046 and needs byte 2048, one past the 2048-byte row. It
  // comes out opaque black instead of wrapping to column 0.
  EXPECT_EQ(gpu_display_pixel_argb(&d, 682, 0), 0xFF000000u);
  std::vector<u32> row(700, 0);
  gpu_depth24_present_row(&d, 0, row.data(), 700);
  EXPECT_EQ(row[0], 0xFF112233u);
  EXPECT_EQ(row[682], 0xFF000000u);
  // Column 1023 leaves two bytes in the row, fewer than one 24-bit pixel, so even the first pixel
  // is black.
  d.display_x = 1023;
  gpu_depth24_present_row(&d, 0, row.data(), 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(row[i], 0xFF000000u);
}

TEST_F(GpuStateTest, Depth24UploadCoverage) {
  gp1(0x08000010u);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
  // 480 halfwords are 960 bytes, or 320 pixels of three bytes, and they arrive as 240 data words.
  gp0({0xA0000000u, xy(0, 0), 0x00010000u | 480u});
  for (int i = 0; i < 240; i++) gp0({0u});
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);
  gp1(0x08000000u);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);  // 15-bit display: everything counts
}

TEST_F(GpuStateTest, ColourModelTable) {
  i32 kind = 9;
  EXPECT_FALSE(screen_kind_from_name("CRT", &kind));
  EXPECT_FALSE(screen_kind_from_name("crt ", &kind));
  // A failed lookup leaves the output untouched; names must match exactly, including case and
  // trailing spaces.
  EXPECT_EQ(kind, 9);
  EXPECT_TRUE(screen_kind_from_name("trinitron", &kind));
  EXPECT_EQ(kind, 3);

  color_lut *raw = color_lut_create(nullptr);
  u8 r, g, b;
  color_lut_map555(raw, 0x7FFF, &r, &g, &b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 255, 255}));
  color_lut_map555(raw, 0x0010, &r, &g, &b);
  // This table widens a channel by repeating its top bits: 16 becomes (16 << 3) | (16 >> 2) = 132,
  // and 31 becomes 255.
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{132, 0, 0}));
  EXPECT_EQ(color_lut_is_passthrough(raw), 1);
  color_lut_destroy(raw);

  struct Case {
    int kind;
    u16 colour;
    int r, g, b;
  } cases[] = {{1, 0x0000, 13, 13, 13},   {2, 0x0000, 29, 29, 29},   {3, 0x0000, 7, 7, 7},
               {1, 0x7FFF, 246, 246, 246}, {2, 0x7FFF, 244, 244, 244}, {3, 0x7FFF, 249, 249, 249},
               {1, 0x001F, 239, 39, 13}};
  for (const Case &c : cases) {
    color_lut_config cfg{c.kind, -1.0, 0};
    color_lut *lut = color_lut_create(&cfg);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(lut), 0);
    color_lut_map555(lut, c.colour, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}))
        << "kind " << c.kind << " colour " << c.colour;
    color_lut_destroy(lut);
  }

  color_lut_config strong{1, 2.0, 0}, one{1, 1.0, 0};
  color_lut *a = color_lut_create(&strong), *bl = color_lut_create(&one);
  // A strength of 2.0 must give the same table as 1.0. The comparison reads the object's leading
  // bytes, three for each of the 32768 colours plus one, so it depends on the layout of color_lut.
  EXPECT_EQ(std::memcmp(a, bl, 32768 * 3 + 1), 0);
  color_lut_destroy(a);
  color_lut_destroy(bl);
}

TEST_F(GpuStateTest, BackendSelection) {
  EXPECT_EQ(gr_backend(), 0);
  // An unknown number leaves the software renderer selected.
  gr_set_backend(3);
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(g_b, &SW_BACKEND);
  // The Vulkan table is offered by the wiring too; a build without it falls back to software.
  ::testing::internal::CaptureStdout();
  gr_set_backend(2);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "vantrel: renderer = vulkan (vulkan)\n");
  EXPECT_EQ(gr_backend(), 2);
  gr_offer_backends(gl_backend_get(), nullptr);
  ::testing::internal::CaptureStdout();
  gr_set_backend(2);
  out = ::testing::internal::GetCapturedStdout();
  // The Vulkan table is offered again before the checks, so later selections find it.
  gr_offer_backends(gl_backend_get(), vk_backend_get());
  EXPECT_EQ(out, "vantrel: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
  EXPECT_EQ(gr_backend(), 0);
  EXPECT_EQ(g_b, &SW_BACKEND);
  // The OpenGL table is offered by the wiring; without a context it draws like software.
  ::testing::internal::CaptureStdout();
  gr_set_backend(1);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "vantrel: renderer = opengl (opengl)\n");
  EXPECT_EQ(gr_backend(), 1);
  gr_set_backend(0);
  EXPECT_EQ(g_b, &SW_BACKEND);
}

TEST_F(GpuStateTest, EmptyOptionalSlots) {
  gr_backend_ops t = SW_BACKEND;
  t.render_wide_display = nullptr;
  t.wide_dump_full = nullptr;
  t.set_precise_triangle = nullptr;
  t.wide_clear = nullptr;
  // The table is a local copy, so g_b must point back at SW_BACKEND before the test returns.
  g_b = &t;
  EXPECT_EQ(gr_wide_supported(), 0);
  u32 out[4];
  EXPECT_EQ(gr_render_wide_display(out, 16, 0, 0, 1), 0);
  int w = 77, h = 88;
  EXPECT_EQ(gr_wide_dump_full(out, 4, &w, &h, 0), 0);
  EXPECT_EQ(w, 77);
  // These two calls have no result to check; they pass if the empty slots aren't called.
  gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  gr_wide_clear(0, 0, 1, 0);
  g_b = &SW_BACKEND;
  EXPECT_EQ(gr_wide_supported(), 1);
}

TEST_F(GpuStateTest, ForwardersTruncateColoursToSixteenBits) {
  gr_fill_rect(0, 0, 16, 1, 0xABCD1234u);
  EXPECT_EQ(px(0, 0), 0x1234);
}

}  // namespace
