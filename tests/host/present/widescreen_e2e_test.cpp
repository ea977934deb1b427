// End to end: a guest program draws a GTE-projected band reaching past both screen edges and two
// 16 x 16 HUD sprites at the screen edges. At 16:9 native wide the presented picture is 426
// pixels wide, the band fills all of it and the sprites keep their size at the new edges; at 4:3
// the picture is the console's own 320-pixel one with no widescreen surface.
#include <gtest/gtest.h>

#include <vector>

#include "core/clock_devices.h"
#include "devices/gte/gte_projection.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "guest/guest_machine.h"
#include "guest/programs/ws_scene.h"
#include "host/present/present.h"

namespace {

constexpr u32 kBackground = 0xFF212121u;
constexpr u32 kBand = 0xFFFF0000u;
constexpr u32 kLeftHud = 0xFF00FF00u;
constexpr u32 kRightHud = 0xFF0000FFu;

class WidescreenE2E : public guest_machine::Machine {
 protected:
  GteWidescreenHooks saved_{};

  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    gr_set_texture_filter(0);
    saved_ = g_gte_ws_hooks;
    g_gte_ws_hooks = GteWidescreenHooks{gpu_ws_present_native_43, gpu_ws_precise_nclip_enabled,
                                        gpu_ws_precise_cull_configured, psx_ws_note_gte_project};
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_set_nw_hud_corners(1);
  }

  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_nw_hud_corners(0);
    g_gte_ws_hooks = saved_;
    Machine::TearDown();
  }

  // Boots the scene with the widescreen engine in the given mode and runs it to the end.
  void run_scene(int num, int den, int mode) {
    boot("ws_scene.rom");
    gpu_ws_configure(num, den, 0, 0, mode);
    ASSERT_TRUE(run(WS_SCENE_FRAMES + 30)) << "ws_scene did not finish";
    EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), 0u);
  }
};

TEST_F(WidescreenE2E, SixteenNineWidensTheSceneAndMovesTheHudToTheEdges) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  run_scene(16, 9, 2);
  gpu_display_info d{};
  gpu_get_display_info(&d);
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  EXPECT_EQ(ws_nw_present_width(), 426);

  std::vector<u32> shot(640 * 512);
  int w = 0, h = 0;
  ASSERT_EQ(present_compose_wide(d, d.display_x, ws_nw_present_width(), shot.data(), 640, 512, &w, &h), 1);
  ASSERT_EQ(w, 426);
  ASSERT_EQ(h, 240);
  auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * w + x]; };

  // The band spans every column of the wide picture, the margins included.
  for (int x = 0; x < w; ++x) ASSERT_EQ(at(x, 120), kBand) << "band column " << x;
  EXPECT_EQ(at(213, 90), kBackground);
  EXPECT_EQ(at(5, 150), kBackground);
  EXPECT_EQ(at(420, 150), kBackground);

  // The HUD sprites keep 16 x 16 and sit at the wide picture's edges.
  struct Probe {
    int x, y;
    u32 want;
  };
  const Probe probes[] = {
      {0, 8, kLeftHud},    {15, 23, kLeftHud},    {16, 16, kBackground}, {0, 24, kBackground},
      {53, 16, kBackground}, {410, 8, kRightHud}, {425, 23, kRightHud},  {409, 16, kBackground},
      {425, 24, kBackground}, {372, 16, kBackground},
  };
  for (const Probe &p : probes) EXPECT_EQ(at(p.x, p.y), p.want) << p.x << "," << p.y;
}

TEST_F(WidescreenE2E, FourThreeKeepsTheConsolePicture) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  run_scene(4, 3, 0);
  gpu_display_info d{};
  gpu_get_display_info(&d);
  EXPECT_EQ(ws_nw_present_width(), 320);
  std::vector<u32> shot(640 * 512);
  int w = 0, h = 0;
  EXPECT_EQ(present_compose_wide(d, d.display_x, 320, shot.data(), 640, 512, &w, &h), 0);

  std::vector<u16> vram(static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT);
  gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, vram.data());
  auto at = [&](int x, int y) { return vram[static_cast<size_t>(y) * GPU_VRAM_WIDTH + x]; };
  for (int x = 0; x < 320; ++x) ASSERT_EQ(at(x, 120), 0x001F) << "band column " << x;
  EXPECT_EQ(at(0, 8), 0x03E0);
  EXPECT_EQ(at(15, 23), 0x03E0);
  EXPECT_EQ(at(16, 16), 0x1084);
  EXPECT_EQ(at(304, 8), 0x7C00);
  EXPECT_EQ(at(319, 23), 0x7C00);
  EXPECT_EQ(at(303, 16), 0x1084);
}

}  // namespace
