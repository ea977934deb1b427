// Widescreen surfaces on the Vulkan card: the guest scene of a GTE-projected band and two edge HUD
// sprites, run at 16:9 native wide, gives the same 426-wide picture as the software renderer's
// surface, pixel for pixel, at scale 1 and 2, and is presented wide; a 4:3 run keeps no surface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock_devices.h"
#include "devices/gte/gte_projection.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "guest/guest_machine.h"
#include "guest/programs/ws_scene.h"
#include "host/present/present.h"
#include "wide_test_support.h"
#include "render/vk/vk_renderer.h"
#include "vk_lavapipe_support.h"

namespace {

class VkWide : public WideMachine {
 protected:
  // Runs ws_scene on the selected back end at scale 1 in a widescreen mode and composes the wide
  // picture the host would show (w 0 when there is none); false when the scene did not finish.
  bool run_scene(int num, int den, int mode, Shot *out, int scale = 1) {
    gr_set_scale(scale);
    boot("ws_scene.rom");
    if (HasFatalFailure()) return false;
    gpu_ws_configure(num, den, 0, 0, mode);
    if (!run(WS_SCENE_FRAMES + 30)) return false;
    if (guest_machine::word(GUEST_RESULT_ADDR) != 0u) return false;
    gpu_display_info d{};
    gpu_get_display_info(&d);
    out->px.assign(size_t(640) * 512 * scale * scale, 0);
    if (!present_compose_wide(d, d.display_x, ws_nw_present_width(), out->px.data(), 640 * scale, 512 * scale, &out->w,
                              &out->h))
      out->w = out->h = 0;
    return true;
  }

  // Runs body in a child with a Vulkan context on the Vulkan table; its exit status.
  int on_vulkan(const std::function<int()> &body, std::string *out, int scale = 1) {
    return vk_run_captured(
        [&] {
          SDL_Window *w = vk_test_window();
          if (!w) return 100;
          gr_set_backend(2);
          gr_set_scale(scale);
          if (!vk_renderer_init_context(w)) return 101;
          const int rc = body();
          gr_set_backend(0);
          vk_renderer_shutdown();
          return rc;
        },
        out);
  }
};

TEST_F(VkWide, SixteenNineSceneMatchesTheSoftwareSurfaceAndPresentsWide) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  Shot sw;
  gr_set_backend(0);
  ASSERT_TRUE(run_scene(16, 9, 2, &sw));
  ASSERT_EQ(sw.w, 426);
  ASSERT_EQ(sw.h, 240);
  std::string out;
  const int rc = on_vulkan(
      [&] {
        Shot vk;
        if (!run_scene(16, 9, 2, &vk)) return 102;
        if (vk.w != 426 || vk.h != 240) {
          std::printf("wide picture %dx%d\n", vk.w, vk.h);
          return 103;
        }
        // Fills, the band and the HUD sprites: every pixel on the console's grid.
        int differing = 0;
        for (int y = 0; y < vk.h; ++y)
          for (int x = 0; x < vk.w; ++x) {
            const u32 a = vk.px[size_t(y) * vk.w + x], b = sw.px[size_t(y) * sw.w + x];
            if (q(a) != q(b) && differing++ < 6) std::printf("(%d,%d) vulkan %06X software %06X\n", x, y, q(a), q(b));
          }
        if (differing) {
          std::printf("%d pixels differ\n", differing);
          return 104;
        }
        // The landmarks: the band across every column, the sprites at the wide edges.
        auto at = [&](int x, int y) { return q(vk.px[size_t(y) * vk.w + x]); };
        for (int x = 0; x < vk.w; ++x)
          if (at(x, 120) != q(0xFFFF0000u)) return 105;
        if (at(0, 8) != q(0xFF00FF00u) || at(15, 23) != q(0xFF00FF00u)) return 106;
        if (at(410, 8) != q(0xFF0000FFu) || at(425, 23) != q(0xFF0000FFu)) return 107;
        // The host's present of the wide frame shows the surface.
        gpu_display_info d{};
        gpu_get_display_info(&d);
        if (vk_renderer_present_wide(d.display_x, d.display_y, d.height, 0) != 1) return 108;
        if (vk_renderer_present_wide(d.display_x + 1, d.display_y, d.height, 0) != 0) return 109;
        return 0;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(VkWide, SixteenNineAtTwiceTheScaleIsTheSamePicture) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  Shot sw;
  gr_set_backend(0);
  ASSERT_TRUE(run_scene(16, 9, 2, &sw));
  ASSERT_EQ(sw.w, 426);
  std::string out;
  const int rc = on_vulkan(
      [&] {
        Shot vk;
        if (!run_scene(16, 9, 2, &vk, 2)) return 102;
        if (vk.w != 852 || vk.h != 480) {
          std::printf("wide picture %dx%d\n", vk.w, vk.h);
          return 103;
        }
        // Each console pixel is a 2 x 2 block of the same colour.
        int differing = 0;
        for (int y = 0; y < sw.h; ++y)
          for (int x = 0; x < sw.w; ++x) {
            const u32 b = sw.px[size_t(y) * sw.w + x];
            for (int k = 0; k < 4; ++k) {
              const u32 a = vk.px[size_t(2 * y + k / 2) * vk.w + 2 * x + k % 2];
              if (q(a) != q(b) && differing++ < 6) std::printf("(%d,%d) vulkan %06X software %06X\n", x, y, q(a), q(b));
            }
          }
        std::printf("%d pixels differ\n", differing);
        return differing == 0 ? 0 : 104;
      },
      &out, 2);
  EXPECT_EQ(rc, 0) << out;
}

TEST_F(VkWide, FourThreeKeepsNoSurfaceOnTheCard) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  const int rc = on_vulkan(
      [&] {
        Shot vk;
        if (!run_scene(4, 3, 0, &vk)) return 102;
        if (vk.w != 0) return 103;
        gpu_display_info d{};
        gpu_get_display_info(&d);
        return vk_renderer_present_wide(d.display_x, d.display_y, d.height, 0) == 0 ? 0 : 104;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace

namespace {

// The surfaces' own rules, driven through the table on a fresh context.
int surface_rules() {
  SDL_Window *win = vk_test_window();
  if (!win) return 100;
  static std::vector<u16> vram(1024 * 512);
  vk_renderer_bind_software({&SW_BACKEND, nullptr, nullptr, nullptr});
  const gr_backend_ops &b = VK_BACKEND;
  b.init(vram.data());
  b.set_scale(1);
  if (!vk_renderer_init_context(win)) return 101;
  std::vector<u32> px(400 * 16);
  auto row = [&](int base, int y) -> const u32 * {
    return b.render_wide_display(px.data(), 400 * 4, base, y, 1) == 400 ? px.data() : nullptr;
  };
  int rc = 0;
  auto fail = [&](int code, const char *what) {
    if (!rc) std::printf("%s\n", what);
    if (!rc) rc = code;
  };
  b.wide_configure(400, 40);
  // Four bases get surfaces; a fifth gets none and cannot be read or shown.
  for (int base : {0, 320, 640, 960}) b.wide_set_target(base);
  b.wide_set_target(100);
  if (row(100, 0)) fail(1, "a fifth base got a surface");
  if (vk_renderer_present_wide(100, 0, 240, 0) != 0) fail(2, "a fifth base was presented");
  // A 10-pixel rectangle at VRAM column 0 of target 0 lands on surface columns 40-49.
  b.wide_set_target(0);
  b.wide_clear(0, 0, 240, 0x0000);
  b.draw_flat_rect(0, 5, 10, 1, 0x001F);
  const u32 *r = row(0, 5);
  if (!r || r[39] != 0xFF000000u || r[40] != 0xFFF80000u || r[49] != 0xFFF80000u || r[50] != 0xFF000000u)
    fail(3, "rectangle not at columns 40-49");
  // The whole surface red, then both margins blue: margins 40 wide, the 4:3 part kept.
  b.wide_clear(0, 0, 240, 0x001F);
  b.wide_clear_margins(0, 0, 240, 0x7C00, 3);
  r = row(0, 100);
  if (!r || r[0] != 0xFF0000F8u || r[39] != 0xFF0000F8u || r[40] != 0xFFF80000u || r[359] != 0xFFF80000u ||
      r[360] != 0xFF0000F8u || r[399] != 0xFF0000F8u)
    fail(4, "margins");
  // Only the left margin, green, on rows 0-9.
  b.wide_clear_margins(0, 0, 10, 0x03E0, 1);
  r = row(0, 9);
  if (!r || r[0] != 0xFF00F800u || r[40] != 0xFFF80000u || r[399] != 0xFF0000F8u) fail(5, "left margin");
  // A new offset alone keeps the surfaces and what they hold; a new width drops them.
  b.wide_configure(400, 50);
  r = row(0, 100);
  if (!r || r[0] != 0xFF0000F8u) fail(6, "an offset change dropped the surface");
  // Margins of half the width or more clear nothing.
  b.wide_configure(400, 200);
  b.wide_clear_margins(0, 0, 240, 0x7FFF, 3);
  r = row(0, 100);
  if (!r || r[0] != 0xFF0000F8u || r[200] != 0xFFF80000u) fail(7, "a half-width margin cleared");
  b.wide_configure(410, 50);
  if (b.render_wide_display(px.data(), 410 * 4, 0, 0, 1) != 0) fail(8, "a width change kept the surface");
  b.wide_configure(0, 0);
  if (vk_renderer_present_wide(0, 0, 240, 0) != 0) fail(9, "presented with widescreen off");
  vk_renderer_shutdown();
  SDL_DestroyWindow(win);
  return rc;
}

TEST(VkWideSurfaces, SlotsMarginsAndReadBacks) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  EXPECT_EQ(vk_run_captured(surface_rules, &out), 0) << out;
}

}  // namespace
