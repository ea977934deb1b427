// End to end: a guest program drives the GTE through COP2 (CTC2, LWC2, RTPT, NCLIP, AVSZ3, SWC2,
// CFC2) in the whole-machine interpreter and draws what faces the camera through GP0. The
// registers it stores must be the hand-computed projection word for word, and its VRAM the same
// triangles drawn from those hand-computed coordinates on a fresh GPU.
#include <gtest/gtest.h>

#include <vector>

#include "core/clock_devices.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/gte_mesh.h"

namespace {

constexpr u32 xy(int x, int y) { return (static_cast<u32>(x) & 0xFFFF) | (static_cast<u32>(y) << 16); }

// Per triangle: SXY0-2, SZ1-3, FLAG, NCLIP MAC0, OTZ, drawn. Model z 0 projects at scale 1 around
// (160, 120) with SZ 1000; z 1000 at scale 1/2 with SZ 2000 (q = 0x8000). NCLIP is
// x0 (y1 - y2) + x1 (y2 - y0) + x2 (y0 - y1); OTZ = 0x555 * (3 * SZ) >> 12.
const u32 kExpected[GTE_MESH_TRIANGLES][GTE_MESH_WORDS] = {
    // (120,90) (200,90) (120,150): 120*-60 + 200*60 + 0 = 4800; 1365*3000 >> 12 = 999.
    {xy(120, 90), xy(200, 90), xy(120, 150), 1000, 1000, 1000, 0, 4800, 999, 1},
    // (200,90) (200,150) (120,150): 0 + 200*60 + 120*-60 = 4800.
    {xy(200, 90), xy(200, 150), xy(120, 150), 1000, 1000, 1000, 0, 4800, 999, 1},
    // (-130+160, 20+120) (-90+160, 140) (30, 50+120): 30*-30 + 70*30 + 0 = 1200;
    // 1365*6000 >> 12 = 1999.
    {xy(30, 140), xy(70, 140), xy(30, 170), 2000, 2000, 2000, 0, 1200, 1999, 1},
    // (220,90) (220,150) (260,90): 220*60 + 0 + 260*-60 = -2400: facing away.
    {xy(220, 90), xy(220, 150), xy(260, 90), 1000, 1000, 1000, 0, static_cast<u32>(-2400), 999, 0},
};

std::vector<u16> read_vram() {
  std::vector<u16> v(static_cast<size_t>(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT);
  gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, v.data());
  return v;
}

void host_put(u32 word) {
  gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
  gpu_write_gp0(word);
}

class GteMeshE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    gr_set_texture_filter(0);
  }
};

TEST_F(GteMeshE2E, ProjectedRegistersAndPictureMatchTheHandComputedMesh) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("gte_mesh.rom");
  ASSERT_TRUE(run(60)) << "gte_mesh did not finish in 60 frames";
  EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), 0u);
  for (int t = 0; t < GTE_MESH_TRIANGLES; ++t)
    for (int k = 0; k < GTE_MESH_WORDS; ++k)
      EXPECT_EQ(guest_machine::word(GTE_MESH_OUT_ADDR + 4u * (GTE_MESH_WORDS * t + k)), kExpected[t][k])
          << "triangle " << t << " word " << k;
  const std::vector<u16> guest = read_vram();

  // Pixels plain from the commands: inside each drawn triangle its colour, the culled one's
  // place the background (0x101010 -> 2, 2, 2).
  auto at = [&](int x, int y) { return guest[static_cast<size_t>(y) * GPU_VRAM_WIDTH + x]; };
  EXPECT_EQ(at(150, 100), 0x001F);
  EXPECT_EQ(at(190, 140), 0x03E0);
  EXPECT_EQ(at(40, 150), 0x7C00);
  EXPECT_EQ(at(240, 100), 0x0842);

  gpu_init();
  host_put(0x01000000u);
  for (u32 w : {0xE1000000u, 0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) host_put(w);
  host_put(0x02000000u | GTE_MESH_BACKGROUND);
  host_put(0);
  host_put(320u | (240u << 16));
  for (int t = 0; t < GTE_MESH_TRIANGLES; ++t) {
    if (!kExpected[t][9]) continue;
    host_put(0x20000000u | gte_mesh_colours[t]);
    for (int k = 0; k < 3; ++k) host_put(kExpected[t][k]);
  }
  const std::vector<u16> host = read_vram();
  int differing = 0;
  for (size_t i = 0; i < guest.size(); ++i) differing += guest[i] != host[i];
  EXPECT_EQ(differing, 0);
}

}  // namespace
