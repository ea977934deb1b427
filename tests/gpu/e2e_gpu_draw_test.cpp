// End to end: a guest program draws through the GP0 port with the interpreter and the real
// devices; its VRAM must match, pixel for pixel, the same word stream sent straight to a fresh
// GPU, and the pixels whose value is plain from the commands alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/clock_devices.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/gpu_draw.h"

namespace {

// One emitter, gpu_draw_emit, gives the drawing as a stream of words to whatever callback it is
// passed, so the test can first count the words and then replay them on the host. The guest's
// picture is copied out of VRAM before gpu_init and the replay, because both drawings go through
// the same global GPU. After the two pictures are compared, the guest's copy is checked against
// tables of rectangles and triangles whose colours are worked out here. That second check catches
// a mistake which both paths share and the comparison cannot see.
constexpr int kW = GPU_VRAM_WIDTH;
constexpr int kH = GPU_VRAM_HEIGHT;
constexpr u16 kBg = GPU_DRAW_BACKGROUND;

// The copy is row by row, so pixel (x, y) is element y * kW + x; every lookup below depends on
// that layout.
std::vector<u16> read_vram() {
  std::vector<u16> v(static_cast<size_t>(kW) * kH);
  gr_vram_transfer_out(0, 0, kW, kH, v.data());
  return v;
}

// Shared by both callbacks below, which have no other way to return a count; it has to be zeroed
// before a pass whose total is to be read.
u32 s_host_words = 0;
// Names the GP0 port address as the source before each word, then writes the word straight to the
// GPU with no guest code running.
void host_put(uint32_t word, int) {
  gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
  gpu_write_gp0(word);
  ++s_host_words;
}
// Sends nothing to the GPU, so a pass with it gives the length of the stream and leaves VRAM as it
// was.
void count_put(uint32_t, int) { ++s_host_words; }

// Every channel of a 15-bit colour halved: texture modulation by 0x40.
u16 halve(u16 c) { return static_cast<u16>(((c & 31) >> 1) | ((((c >> 5) & 31) >> 1) << 5) | ((((c >> 10) & 31) >> 1) << 10)); }
// A CLUT texel drawn over the background: index 0 of the 4-bit CLUT is transparent.
u16 over_bg(u16 texel) { return texel ? texel : kBg; }

// A rectangle of VRAM with its top-left pixel at (x, y).
struct Region {
  const char *what;
  int x, y, w, h;
  // Takes offsets from the rectangle's corner, not VRAM positions, so a texture function can serve
  // directly as the expected picture.
  std::function<u16(int dx, int dy)> want;
};

class GpuDrawE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    gr_set_texture_filter(0);
  }
};

// A guest run that does not finish ends the test at once, since a half-drawn picture would only
// add mismatches further down.
TEST_F(GpuDrawE2E, GuestDrawingMatchesTheSameStreamOnTheHostAndTheExpectedPixels) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("gpu_draw.rom");
  ASSERT_TRUE(run(120)) << "gpu_draw did not finish in 120 frames";
  EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), 0u) << "GPUSTAT still reports VRAM to send";
  const std::vector<u16> guest = read_vram();

  // A dry pass: the guest's own count of words must equal the emitter's before a pixel comparison
  // means much.
  s_host_words = 0;
  gpu_draw_emit(count_put);
  EXPECT_EQ(guest_machine::word(GPU_DRAW_WORDS_ADDR), s_host_words);

  // The pixels read back through GPUREAD are the raw 15-bit rectangle, low pixel first.
  for (int i = 0; i < 128; ++i) {
    // Each word holds two pixels of a 16-pixel row, so 128 words cover 16 rows. Word 9 starts at
    // pixel 18, which is u = 2, v = 1, and carries texels (2,1) and (3,1). As u is always even, u
    // + 1 stays in the same row.
    const int u = (2 * i) % 16, v = (2 * i) / 16;
    const u32 want = gpu_draw_tex15(u, v) | (static_cast<u32>(gpu_draw_tex15(u + 1, v)) << 16);
    EXPECT_EQ(guest_machine::word(GPU_DRAW_READBACK_ADDR + 4u * i), want) << "GPUREAD word " << i;
  }

  // The same stream through the port functions into a fresh GPU.
  gpu_init();
  s_host_words = 0;
  gpu_draw_emit(host_put);
  const std::vector<u16> host = read_vram();
  int differing = 0;
  std::string first;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      if (guest[i] == host[i]) continue;
      // Every difference is counted, but only the first eight are written out, which keeps the
      // message short when the whole picture is off.
      if (differing++ < 8) {
        char line[96];
        std::snprintf(line, sizeof line, " (%d,%d) guest %04X host %04X", x, y, guest[i], host[i]);
        first += line;
      }
    }
  EXPECT_EQ(differing, 0) << "pixels differ:" << first;

  // Pixels known from the commands alone, checked on the guest's picture.
  auto tex4 = [](int u, int v) { return over_bg(gpu_draw_clut4(gpu_draw_index4(u, v))); };
  // No over_bg here, unlike tex4: the 8-bit CLUT's colour is expected exactly as it stands.
  auto tex8 = [](int u, int v) { return gpu_draw_clut8(gpu_draw_index8(u, v)); };
  const int ty = GPU_DRAW_TRI_Y;
  // Colours hold red in the low five bits, then green, then blue, with the mask bit on top: 0x03E0
  // is full green, 0x7C00 full blue. The two unmasked regions form an L around the lower-right
  // corner of the masked rectangle, which must keep 0xFFE0 there. The shaded line's reds are i *
  // 31 / 4 rounded down, so i = 2 gives 15.
  const std::vector<Region> regions = {
      {"fill, left of every primitive", 0, 0, 16, 8, [](int, int) { return kBg; }},
      {"fill, bottom-right corner of the area", 370, 200, 14, 56, [](int, int) { return kBg; }},
      {"below the area", 0, 256, 384, 256, [](int, int) { return u16(0); }},
      {"right of the area", 384, 18, 128, 238, [](int, int) { return u16(0); }},
      {"flat rectangle", GPU_DRAW_FLAT_RECT_X, GPU_DRAW_FLAT_RECT_Y, 40, 20, [](int, int) { return u16(0x03E0); }},
      {"below and right of the flat rectangle", 16, 28, 48, 20, [](int, int) { return kBg; }},
      {"raw 15-bit rectangle", GPU_DRAW_RECT15_X, GPU_DRAW_RECTS_Y, 16, 16, [](int u, int v) { return gpu_draw_tex15(u, v); }},
      {"raw 4-bit rectangle", GPU_DRAW_RECT4_X, GPU_DRAW_RECTS_Y, 16, 16, tex4},
      {"raw 8-bit rectangle", GPU_DRAW_RECT8_X, GPU_DRAW_RECTS_Y, 16, 16, tex8},
      {"modulated 15-bit rectangle", GPU_DRAW_RECT15_MOD_X, GPU_DRAW_RECTS_Y, 16, 16,
       [](int u, int v) { return halve(gpu_draw_tex15(u, v)); }},
      {"8x8 sprite from texel (4,4)", GPU_DRAW_SPRITE8_X, GPU_DRAW_RECTS_Y, 8, 8, [&](int u, int v) { return tex4(u + 4, v + 4); }},
      {"right of the 8x8 sprite", GPU_DRAW_SPRITE8_X + 8, GPU_DRAW_RECTS_Y, 8, 16, [](int, int) { return kBg; }},
      {"below the 8x8 sprite", GPU_DRAW_SPRITE8_X, GPU_DRAW_RECTS_Y + 8, 8, 8, [](int, int) { return kBg; }},
      {"16x16 tile", GPU_DRAW_TILE16_X, GPU_DRAW_RECTS_Y, 16, 16, [](int, int) { return u16(0x7C00); }},
      {"1x1 dot", GPU_DRAW_DOT_X, GPU_DRAW_RECTS_Y, 1, 1, [](int, int) { return u16(0x7FFF); }},
      {"right of the dot", GPU_DRAW_DOT_X + 1, GPU_DRAW_RECTS_Y, 7, 16, [](int, int) { return kBg; }},
      {"below the dot", GPU_DRAW_DOT_X, GPU_DRAW_RECTS_Y + 1, 1, 15, [](int, int) { return kBg; }},
      // (2 + 31) / 2 = 16 red, (2 + 0) / 2 = 1 green and blue.
      {"semi-transparent rectangle", GPU_DRAW_SEMI_X, GPU_DRAW_RECTS_Y, 16, 16, [](int, int) { return u16(0x0430); }},
      {"clipped rectangle, inside", GPU_DRAW_CLIPPED_X, GPU_DRAW_RECTS_Y, 8, 10, [](int, int) { return u16(0x03FF); }},
      {"clipped rectangle, outside", GPU_DRAW_AREA_RIGHT + 1, GPU_DRAW_RECTS_Y, 32, 10, [](int, int) { return u16(0); }},
      {"uploaded 15-bit texture", GPU_DRAW_TEX15_X, 0, 16, 16, [](int u, int v) { return gpu_draw_tex15(u, v); }},
      {"uploaded 4-bit texture", GPU_DRAW_TEX4_X, 0, 4, 16,
       [](int x, int v) {
         // Four 4-bit indices share one VRAM pixel, the leftmost in the lowest bits: at x = 1 the
         // texels are 4 to 7, and texel 5 lands in bits 4 to 7. That is why 16 texels take only 4
         // pixels of width.
         u32 hw = 0;
         for (int k = 0; k < 4; ++k) hw |= gpu_draw_index4(4 * x + k, v) << (4 * k);
         return static_cast<u16>(hw);
       }},
      {"uploaded 8-bit texture", GPU_DRAW_TEX8_X, 0, 8, 16,
       [](int x, int v) { return static_cast<u16>(gpu_draw_index8(2 * x, v) | (gpu_draw_index8(2 * x + 1, v) << 8)); }},
      {"uploaded 4-bit CLUT", GPU_DRAW_CLUT4_X, GPU_DRAW_CLUT4_Y, 16, 1, [](int i, int) { return gpu_draw_clut4(i); }},
      {"uploaded 8-bit CLUT", GPU_DRAW_CLUT8_X, GPU_DRAW_CLUT8_Y, 256, 1, [](int i, int) { return gpu_draw_clut8(i); }},
      {"VRAM copy", GPU_DRAW_COPY_X, GPU_DRAW_COPY_Y, 16, 16, [](int u, int v) { return gpu_draw_tex15(u, v); }},
      {"masked rectangle", GPU_DRAW_MASK_X, GPU_DRAW_MASK_Y, 20, 10, [](int, int) { return u16(0x8000 | 0x7FE0); }},
      {"unmasked rectangle, right part", GPU_DRAW_MASK_X + 20, GPU_DRAW_MASK_Y + 5, 10, 10, [](int, int) { return u16(0x001F); }},
      {"unmasked rectangle, lower part", GPU_DRAW_MASK_X + 10, GPU_DRAW_MASK_Y + 10, 10, 5, [](int, int) { return u16(0x001F); }},
      // A shaded line from black to full red over 5 pixels.
      {"shaded line", GPU_DRAW_SHADED_LINE_X, GPU_DRAW_SHADED_LINE_Y, 5, 1,
       [](int i, int) { return static_cast<u16>(std::vector<int>{0, 7, 15, 23, 31}[i]); }},
      {"flat line, first end", 16, 118, 1, 1, [](int, int) { return u16(0x7FFF); }},
      {"flat line, last end", 76, 138, 1, 1, [](int, int) { return u16(0x7FFF); }},
      {"polyline, top edge", 86, 118, 31, 1, [](int, int) { return u16(0x03F0); }},
      {"polyline, right edge", 116, 118, 1, 31, [](int, int) { return u16(0x03F0); }},
      {"quad sprite over the 4-bit texture", GPU_DRAW_SPRITE_QUAD_X, ty, 16, 16, tex4},
      {"gouraud triangle, first vertex", 64, ty, 1, 1, [](int, int) { return u16(0x001F); }},
  };
  for (const Region &r : regions) {
    // Counted afresh for each region, so one bad region cannot use up the three reports of the
    // next.
    int bad = 0;
    for (int dy = 0; dy < r.h; ++dy)
      for (int dx = 0; dx < r.w; ++dx) {
        const u16 got = guest[static_cast<size_t>(r.y + dy) * kW + r.x + dx];
        const u16 want = r.want(dx, dy);
        if (got != want && bad++ < 3)
          ADD_FAILURE() << r.what << ": (" << r.x + dx << "," << r.y + dy << ") is " << std::hex << got
                        << ", expected " << want;
      }
  }

  // Triangles: inside the half square below the diagonal the pixels are known; textured ones map
  // texels one to one from their top-left corner.
  struct Triangle {
    // Only the left edge is stored, because all of these triangles have their top at ty.
    const char *what;
    int x;
    std::function<u16(int, int)> want;
  };
  const Triangle triangles[] = {
      {"flat triangle", GPU_DRAW_FLAT_TRI_X, [](int, int) { return u16(0x7C1F); }},
      {"15-bit textured triangle", GPU_DRAW_TEXTRI15_X, [](int u, int v) { return gpu_draw_tex15(u, v); }},
      {"4-bit textured triangle", GPU_DRAW_TEXTRI4_X, tex4},
      {"8-bit textured triangle", GPU_DRAW_TEXTRI8_X, tex8},
  };
  for (const Triangle &t : triangles) {
    // The size is told from the x position alone, so a triangle added to the table is taken as 16
    // pixels unless it starts at the flat one's x.
    const int size = t.x == GPU_DRAW_FLAT_TRI_X ? 40 : 16;
    int bad = 0;
    // For size 16, row 0 checks a = 0 to 14, row 14 only a = 0, and row 15 nothing. The diagonal a
    // + b = 15 is left out, as its pixels depend on how the edge is rasterised.
    for (int b = 0; b < size; ++b)
      for (int a = 0; a + b <= size - 2; ++a) {
        const u16 got = guest[static_cast<size_t>(ty + b) * kW + t.x + a];
        const u16 want = t.want(a, b);
        if (got != want && bad++ < 3)
          ADD_FAILURE() << t.what << ": (" << t.x + a << "," << ty + b << ") is " << std::hex << got
                        << ", expected " << want;
      }
    // Past the hypotenuse the background shows.
    EXPECT_EQ(guest[static_cast<size_t>(ty + size - 1) * kW + t.x + size - 1], kBg) << t.what;
  }
}

}  // namespace
