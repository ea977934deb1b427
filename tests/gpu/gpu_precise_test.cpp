// Precise and perspective-correct triangles: what GP0 command execution arms the renderer with,
// from the precise-vertex shadow of the RAM words a triangle came from (or the geometry cache for
// words stored through the port), and what the software rasteriser samples with it.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/gpu_precise.h"
#include "gpu_test_support.h"

namespace {

using gpu_test::xy;

struct Armed {
  int precise_valid = 0;
  i32 x[3] = {}, y[3] = {};
  int persp_valid = 0;
  float q[3] = {};
};
Armed s_armed;

gr_backend_ops make_spy() {
  gr_backend_ops t = SW_BACKEND;
  t.name = "precise-spy";
  t.set_precise_triangle = [](int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
    if (valid) s_armed = Armed{1, {x0, x1, x2}, {y0, y1, y2}, 0, {}};
    SW_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
  };
  t.set_perspective_triangle = [](int valid, float q0, float q1, float q2) {
    if (valid) {
      s_armed.persp_valid = 1;
      s_armed.q[0] = q0, s_armed.q[1] = q1, s_armed.q[2] = q2;
    }
    SW_BACKEND.set_perspective_triangle(valid, q0, q1, q2);
  };
  return t;
}
const gr_backend_ops s_spy = make_spy();

constexpr u32 kPacket = 0x00020000u;  // RAM address of the command's first word

class PreciseTriangles : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    g_b = &s_spy;
    s_armed = Armed{};
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(1);
    pgxp_set_tolerance(0.5f);
    ASSERT_EQ(pgxp_enabled(), 1);  // geometry correction wants tracking
  }
  void TearDown() override {
    gpu_texture_correction_set(0);
    gte_geometry_correction_set(0);
    GpuTest::TearDown();
  }
  // The shadow of the RAM word at address: as if SWC2 stored a projected SXY there.
  static void shadow(u32 address, u32 word, double x, double y, u16 z) {
    pgxp_gte_push_sxy(static_cast<i32>(x * 65536), static_cast<i32>(y * 65536), z, word);
    pgxp_store_gte_reg(address, 14);
  }
  // A command fed by DMA from kPacket: each word names its RAM address.
  static void from_ram(std::initializer_list<u32> words) {
    u32 a = kPacket;
    for (u32 w : words) {
      gpu_set_gp0_source(static_cast<i32>(a));
      gpu_write_gp0(w);
      a += 4;
    }
  }
};

TEST_F(PreciseTriangles, ArmedPositionFollowsTheDrawingOffset) {
  gpu_test::gp0({0xE5000000u | (50u << 11) | 100u});
  shadow(kPacket + 4, xy(12, 7), 12.5, 7.0, 0);
  from_ram({0x20FFFFFFu, xy(12, 7), xy(40, 7), xy(12, 30)});
  ASSERT_EQ(s_armed.precise_valid, 1);
  EXPECT_EQ(s_armed.x[0], 0x00708000);  // 112.5
  EXPECT_EQ(s_armed.y[0], 57 << 16);
  EXPECT_EQ(s_armed.x[1], 140 << 16);   // no shadow: the integer position
  EXPECT_EQ(s_armed.y[2], 80 << 16);
  EXPECT_EQ(s_armed.persp_valid, 0);    // flat triangles never get weights
}

TEST_F(PreciseTriangles, PortWordsUseOnlyTheGeometryCache) {
  // The shadow of a RAM word does not reach a triangle stored through the port...
  shadow(kPacket + 4, xy(12, 7), 12.5, 7.0, 0);
  gpu_test::gp0({0x20FFFFFFu, xy(12, 7), xy(40, 7), xy(12, 30)});
  EXPECT_EQ(s_armed.precise_valid, 0);
  // ...the cache, keyed by the vertex word, does.
  gte_project_note_vertex(static_cast<i64>(12.25 * 65536), static_cast<i64>(7.5 * 65536), 100, xy(12, 7));
  gpu_test::gp0({0x20FFFFFFu, xy(12, 7), xy(40, 7), xy(12, 30)});
  ASSERT_EQ(s_armed.precise_valid, 1);
  EXPECT_EQ(s_armed.x[0], static_cast<i32>(12.25 * 65536));
  EXPECT_EQ(s_armed.y[0], static_cast<i32>(7.5 * 65536));
}

TEST_F(PreciseTriangles, DepthsGiveNormalisedPerspectiveWeights) {
  gpu_texture_correction_set(1);
  shadow(kPacket + 4, xy(0, 0), 0, 0, 100);
  shadow(kPacket + 12, xy(40, 0), 40, 0, 200);
  shadow(kPacket + 20, xy(0, 40), 0, 40, 400);
  u64 applied0 = 0, applied1 = 0;
  gpu_texture_correction_stats(nullptr, &applied0, nullptr, nullptr, nullptr);
  from_ram({0x25808080u, xy(0, 0), 0, xy(40, 0), 0x108u << 16, xy(0, 40), 0});
  gpu_texture_correction_stats(nullptr, &applied1, nullptr, nullptr, nullptr);
  ASSERT_EQ(s_armed.persp_valid, 1);
  EXPECT_FLOAT_EQ(s_armed.q[0], 1.0f);
  EXPECT_FLOAT_EQ(s_armed.q[1], 0.5f);
  EXPECT_FLOAT_EQ(s_armed.q[2], 0.25f);
  EXPECT_EQ(applied1, applied0 + 1);

  // Switched off, or with a vertex of unknown depth, the triangle stays affine.
  s_armed = Armed{};
  gpu_texture_correction_set(0);
  from_ram({0x25808080u, xy(0, 0), 0, xy(40, 0), 0x108u << 16, xy(0, 40), 0});
  EXPECT_EQ(s_armed.persp_valid, 0);
  gpu_texture_correction_set(1);
  from_ram({0x25808080u, xy(0, 0), 0, xy(41, 0), 0x108u << 16, xy(0, 40), 0});
  EXPECT_EQ(s_armed.persp_valid, 0);
}

// A quad seen at a steep angle: its left edge at depth 100 spans rows 0-64, its right edge at
// depth 400 is a quarter as tall (rows 24-40). At the centre (32, 32) the perspective mapping
// puts texel u = (0.5 * 63 * 0.25) / (0.5 * 1 + 0.5 * 0.25) = 12.6; the affine mapping of the
// first half-triangle puts it at u = 0.5 * 63 = 31.5.
TEST_F(PreciseTriangles, PerspectiveQuadSamplesThePerspectiveTexel) {
  g_b = &SW_BACKEND;
  // Texel (u, v) of a 64 x 64 15-bit texture at VRAM (512, 0): u in red and bit 5 of green, v in
  // blue, green bit 4 always set so no texel is transparent.
  for (int v = 0; v < 64; ++v)
    for (int u = 0; u < 64; ++u)
      gpu_test::set_px(512 + u, v, static_cast<u16>((u & 31) | ((u >> 5) << 5) | 0x200 | ((v & 31) << 10)));
  auto u_at = [](int x, int y) {
    const u16 t = gpu_test::px(x, y);
    return (t & 31) | (((t >> 5) & 1) << 5);
  };
  const u32 page = 0x108u << 16;
  auto draw = [&] {
    from_ram({0x2D000000u, xy(0, 0), 0, xy(64, 24), page | 63u, xy(0, 64), 63u << 8, xy(64, 40),
              63u | (63u << 8)});
  };
  gte_geometry_correction_set(0);
  gpu_texture_correction_set(1);
  shadow(kPacket + 4, xy(0, 0), 0, 0, 100);
  shadow(kPacket + 12, xy(64, 24), 64, 24, 400);
  shadow(kPacket + 20, xy(0, 64), 0, 64, 100);
  shadow(kPacket + 28, xy(64, 40), 64, 40, 400);
  draw();
  const int persp = u_at(32, 32);
  EXPECT_GE(persp, 12);
  EXPECT_LE(persp, 13);

  gpu_texture_correction_set(0);
  draw();
  const int affine = u_at(32, 32);
  EXPECT_GE(affine, 30);
  EXPECT_LE(affine, 32);
}

}  // namespace
