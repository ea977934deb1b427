// The Vulkan back end against the software renderer at scale 1: the same operations on the same
// VRAM, read back through the transfer-out slot, must give the same words. Rectangles, fills,
// transfers, copies, sprites, every semi-transparent blend, triangles and lines are exact.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/vk/vk_renderer.h"
#include "vk_lavapipe_support.h"

namespace {

constexpr int W = 1024, H = 512;
constexpr u16 TEXPAGE_4BIT = 10;               // page at (640, 0), 4-bit CLUT mode
constexpr u16 TEXPAGE_15BIT = 11 | (2 << 7);   // page at (704, 0), direct colour
constexpr u16 CLUT_X = 0, CLUT_Y = 480;

// A background with every kind of word: colours, masked pixels, a 4-bit texture with its CLUT
// (index 0 is the transparent 0x0000, index 1 carries the mask bit) and a direct-colour texture.
void background(std::vector<u16> &v) {
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) v[size_t(y) * W + x] = u16(((x * 7 + y * 13) & 0x7FFF) | ((x / 8 + y / 8) % 5 == 0 ? 0x8000 : 0));
  const u16 clut[16] = {0x0000, 0x801F, 0x03E0, 0x7C00, 0x7FFF, 0x1234, 0x8421, 0x4210,
                        0x0001, 0x5555, 0x2AAA, 0x7000, 0x000F, 0x01F0, 0x3E00, 0xFFFF};
  for (int i = 0; i < 16; i++) v[size_t(CLUT_Y) * W + CLUT_X + i] = clut[i];
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 16; x++) {  // 4 texels per word
      u16 w = 0;
      for (int k = 0; k < 4; k++) w |= u16(((x * 4 + k + y) % 16) << (4 * k));
      if ((x + y) % 7 == 0) w &= 0xFFF0;  // some transparent texels
      v[size_t(y) * W + 640 + x] = w;
    }
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) v[size_t(y) * W + 704 + x] = (x + y) % 9 == 0 ? 0 : u16((x * 997 + y * 31) & 0xFFFF);
}

void reset_state(const gr_backend_ops &b) {
  b.set_semi_transparency(0, 0);
  b.set_mask_bits(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, 0);
  b.set_draw_area(0, 0, 1023, 511);
}

// Every pair of 5-bit channel values under one semi-transparency mode: a 32 x 32 background whose
// column x holds channels (x, 31 - x, x ^ 21), and over each row y a foreground of (y, y, 31 - y),
// drawn as a flat rectangle (at x0) and as a semi-transparent sprite of bit-15 texels (at x0 + 40),
// both with the background sent from the CPU and with one drawn on the card.
void every_blend(const gr_backend_ops &b, int mode, int x0, int y0) {
  std::vector<u16> back(32 * 32), tex(32 * 32);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      back[size_t(y) * 32 + x] = u16(x | ((31 - x) << 5) | ((x ^ 21) << 10));
      tex[size_t(y) * 32 + x] = u16(0x8000 | y | (y << 5) | ((31 - y) << 10));
    }
  b.vram_transfer_in(704, 256, 32, 32, tex.data());  // direct-colour page 11 + 16 at (704, 256)
  b.vram_transfer_in(x0, y0, 32, 32, back.data());
  b.vram_transfer_in(x0 + 40, y0, 32, 32, back.data());
  // The same background again, drawn on the card one column at a time.
  for (int x = 0; x < 32; x++) {
    b.draw_flat_rect(x0, y0 + 40, 1, 32, back[size_t(x)]);
    b.draw_flat_rect(x0 + 40 + x, y0 + 40, 1, 32, back[size_t(x)]);
  }
  b.set_semi_transparency(1, mode);
  for (int row = 0; row < 2; row++) {
    const int y = y0 + row * 40;
    for (int k = 0; k < 32; k++) b.draw_flat_rect(x0, y + k, 32, 1, u16(k | (k << 5) | ((31 - k) << 10)));
    b.draw_textured_rect(x0 + 40, y, 32, 32, 0, 0, 0, 0, u16(11 | 16 | (2 << 7)));
  }
  b.set_semi_transparency(0, 0);
}

struct Case {
  const char *what;
  std::function<void(const gr_backend_ops &)> draw;
  int tolerance;  // differing words allowed
};

std::vector<u16> words(int n, u16 seed) {
  std::vector<u16> w(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) w[size_t(i)] = u16(seed * 31 + i * 2654435761u) ^ (i % 3 == 0 ? 0x8000 : 0);
  return w;
}

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"fill", [](const gr_backend_ops &b) { b.fill_rect(10, 10, 50, 20, 0x1234); }, 0},
      {"fill wraps past column 1023", [](const gr_backend_ops &b) { b.fill_rect(1000, 100, 60, 8, 0x7FFF); }, 0},
      {"transfer with mask bits",
       [](const gr_backend_ops &b) {
         const auto w = words(64, 3);
         b.vram_transfer_in(100, 200, 16, 4, w.data());
       },
       0},
      {"transfer wraps at both edges",
       [](const gr_backend_ops &b) {
         const auto w = words(64, 5);
         b.vram_transfer_in(1020, 508, 8, 8, w.data());
       },
       0},
      {"single word", [](const gr_backend_ops &b) { b.vram_write(77, 88, 0x8001); }, 0},
      {"copy", [](const gr_backend_ops &b) { b.copy_rect(640, 0, 300, 300, 64, 32); }, 0},
      {"copies across both edges at both ends, one down onto itself, one under the mask test",
       [](const gr_backend_ops &b) {
         b.copy_rect(1000, 500, 1010, 330, 48, 40);
         b.copy_rect(1000, 490, 1016, 500, 40, 30);
         b.set_mask_bits(1, 1);
         b.copy_rect(996, 470, 1012, 504, 36, 20);
       },
       0},
      {"flat rect", [](const gr_backend_ops &b) { b.draw_flat_rect(20, 300, 40, 30, 0x7C00); }, 0},
      {"average rect",
       [](const gr_backend_ops &b) {
         b.set_semi_transparency(1, 0);
         b.draw_flat_rect(60, 300, 40, 30, 0x7C1F);
       },
       0},
      {"additive rect",
       [](const gr_backend_ops &b) {
         b.set_semi_transparency(1, 1);
         b.draw_flat_rect(60, 340, 40, 30, 0x2108);
       },
       0},
      {"subtractive rect clamps at zero",
       [](const gr_backend_ops &b) {
         b.set_semi_transparency(1, 2);
         b.draw_flat_rect(110, 340, 40, 30, 0x4210);
       },
       0},
      {"mask check keeps masked pixels",
       [](const gr_backend_ops &b) {
         b.set_mask_bits(0, 1);
         b.draw_flat_rect(200, 100, 64, 64, 0x0210);
       },
       0},
      {"set mask marks drawn pixels",
       [](const gr_backend_ops &b) {
         b.set_mask_bits(1, 0);
         b.draw_flat_rect(200, 200, 16, 16, 0x0011);
       },
       0},
      {"draw area clips",
       [](const gr_backend_ops &b) {
         b.set_draw_area(10, 10, 40, 40);
         b.draw_flat_rect(0, 0, 100, 100, 0x1111);
       },
       0},
      {"4-bit sprite: transparent texel 0, bit-15 texel masks",
       [](const gr_backend_ops &b) { b.draw_textured_rect(400, 300, 64, 32, 0, 0, CLUT_X, CLUT_Y, TEXPAGE_4BIT); }, 0},
      {"bit-15 texels of an opaque sprite hold off later draws under mask check",
       [](const gr_backend_ops &b) {
         b.draw_textured_rect(400, 300, 64, 32, 0, 0, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
         b.draw_textured_rect(400, 340, 64, 32, 0, 0, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
         b.set_mask_bits(0, 1);
         b.draw_flat_rect(390, 290, 90, 20, 0x0210);
         b.set_color_modulation(64, 128, 200, 0);
         b.draw_textured_rect(380, 310, 40, 40, 0, 0, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
         b.copy_rect(640, 0, 430, 340, 40, 20);
       },
       0},
      {"direct sprite, raw",
       [](const gr_backend_ops &b) {
         b.set_color_modulation(128, 128, 128, 1);
         b.draw_textured_rect(500, 300, 48, 40, 3, 5, 0, 0, TEXPAGE_15BIT);
       },
       0},
      {"modulated sprite",
       [](const gr_backend_ops &b) {
         b.set_color_modulation(64, 128, 200, 0);
         b.draw_textured_rect(560, 300, 40, 40, 0, 0, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
       },
       0},
      {"semi-transparent sprite blends only bit-15 texels",
       [](const gr_backend_ops &b) {
         b.set_semi_transparency(1, 1);
         b.draw_textured_rect(620, 300, 32, 32, 0, 0, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
       },
       0},
      {"sprite sampling freshly drawn texels",
       [](const gr_backend_ops &b) {
         b.draw_flat_rect(704, 0, 16, 16, 0x7FFF);
         b.draw_textured_rect(800, 300, 32, 32, 0, 0, 0, 0, TEXPAGE_15BIT);
       },
       0},
      {"every blend, average", [](const gr_backend_ops &b) { every_blend(b, 0, 0, 0); }, 0},
      {"every blend, additive", [](const gr_backend_ops &b) { every_blend(b, 1, 100, 0); }, 0},
      {"every blend, subtractive", [](const gr_backend_ops &b) { every_blend(b, 2, 200, 0); }, 0},
      {"every blend, quarter additive", [](const gr_backend_ops &b) { every_blend(b, 3, 300, 0); }, 0},
      // Triangles take the software rasteriser's setup, coverage and arithmetic per pixel.
      {"flat triangle", [](const gr_backend_ops &b) { b.draw_flat_triangle(30, 400, 120, 420, 60, 500, 0x03FF); }, 0},
      {"Gouraud triangles",
       [](const gr_backend_ops &b) {
         b.draw_gouraud_triangle(300, 20, 0x001F, 480, 60, 0x03E0, 350, 220, 0x7C00);
         // A long sliver: fractional slopes both ways and rows one or two pixels wide.
         b.draw_gouraud_triangle(20, 200, 0x7FFF, 23, 255, 0x0421, 500, 190, 0x5A9C);
       },
       0},
      // Vertices past the image's edges: within half the image the card draws them unclipped and
      // the scissor keeps the image's pixels; the one reaching further is clipped by the driver.
      {"triangles crossing the image's edges",
       [](const gr_backend_ops &b) {
         b.draw_flat_triangle(-30, 10, 60, -20, 20, 80, 0x7C1F);
         b.draw_gouraud_triangle(990, 100, 0x001F, 1060, 130, 0x03E0, 1000, 170, 0x7C00);
         b.draw_textured_triangle(100, 480, 0, 0, 180, 530, 63, 5, 90, 540, 3, 63, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
         b.draw_shaded_textured_triangle(-700, 300, 0, 0, 0x808080, 200, 320, 64, 0, 0x40FF20, -20, 420, 0, 64,
                                          0x2020FF, 0, 0, TEXPAGE_15BIT, 0);
         b.draw_gouraud_triangle(-8, 505, 0x7FFF, 1015, 490, 0x0421, 1030, 515, 0x5A9C);
       },
       0},
      {"textured and shaded textured triangles",
       [](const gr_backend_ops &b) {
         b.draw_textured_triangle(10, 260, 0, 0, 120, 270, 63, 5, 20, 380, 3, 63, CLUT_X, CLUT_Y, TEXPAGE_4BIT);
         b.draw_shaded_textured_triangle(300, 260, 0, 0, 0x808080, 420, 250, 64, 0, 0x40FF20, 290, 380, 0, 64,
                                          0x2020FF, 0, 0, TEXPAGE_15BIT, 0);
       },
       0},
      {"lines",
       [](const gr_backend_ops &b) {
         b.draw_line(600, 20, 700, 57, 0x7C1F);
         b.draw_shaded_line(610, 100, 0x001F, 560, 180, 0x7FE0);
         b.draw_line(650, 200, 650, 200, 0x03FF);
       },
       0},
  };
  return c;
}

void display_area(int *x, int *y, int *w, int *h) {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  *x = d.display_x;
  *y = d.display_y;
  *w = d.width;
  *h = d.height;
}

int run_all() {
  SDL_Window *w = vk_test_window();
  if (!w) return 100;
  vk_renderer_bind_software({&SW_BACKEND, gpu_display_is_depth24, gpu_depth24_upload_span_reset, display_area});
  static std::vector<u16> vk_vram(size_t(W) * H), sw_vram(size_t(W) * H), sw_out(size_t(W) * H), vk_out(size_t(W) * H);
  background(vk_vram);
  VK_BACKEND.init(vk_vram.data());
  VK_BACKEND.set_scale(1);
  if (!vk_renderer_init_context(w)) return 101;
  int failures = 0;
  for (const Case &c : cases()) {
    background(sw_vram);
    SW_BACKEND.init(sw_vram.data());
    SW_BACKEND.set_scale(1);
    reset_state(SW_BACKEND);
    c.draw(SW_BACKEND);
    SW_BACKEND.vram_transfer_out(0, 0, W, H, sw_out.data());

    VK_BACKEND.init(vk_vram.data());
    background(vk_vram);
    vk_renderer_restage_vram_after_savestate();
    reset_state(VK_BACKEND);
    c.draw(VK_BACKEND);
    // The read-back replaces the whole CPU copy with the card's words.
    vk_renderer_sync_cpu();
    VK_BACKEND.vram_transfer_out(0, 0, W, H, vk_out.data());
    int diff = 0;
    for (size_t i = 0; i < vk_out.size(); i++) {
      if (vk_out[i] == sw_out[i]) continue;
      if (diff < 4)
        std::printf("%s: (%zu,%zu) vulkan %04X software %04X\n", c.what, i % W, i / W, vk_out[i], sw_out[i]);
      diff++;
    }
    if (diff > c.tolerance) {
      std::printf("%s: %d words differ (allowed %d)\n", c.what, diff, c.tolerance);
      failures++;
    }
  }
  vk_renderer_shutdown();
  SDL_DestroyWindow(w);
  return failures;
}

TEST(VkDifferential, MatchesSoftwareRendererAtScaleOne) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  const int rc = vk_run_captured(run_all, &out);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace

namespace {

// The same work under the Khronos validation layer with synchronisation checks: the driver must
// hear no complaint from bring-up, uploads, copies, draws, packs, read-backs or shutdown.
TEST(VkDifferential, ValidationLayerStaysSilent) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  if (access("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json", R_OK) != 0)
    GTEST_SKIP() << "vulkan-validationlayers is not installed";
  std::string out;
  const int rc = vk_run_captured(
      [] {
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        // Both spellings: older layers read the second one.
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
        setenv("VK_KHRONOS_VALIDATION_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
        vk_validation_settings("VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
        return run_all();
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out.substr(0, 8000);
  EXPECT_EQ(out.find("Validation Warning"), std::string::npos) << out.substr(0, 8000);
}

}  // namespace
