// End to end: a slowly turning quad projected by the GTE in the guest and drawn by DMA from a RAM
// packet. With precision on, no vertex the GPU draws jumps by a whole pixel between frames in
// which its true position moved less than a quarter pixel; with precision off, some do (the
// console's wobble), which shows the check can fail.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/clock_devices.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_precise.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/gte_spin.h"

namespace {

struct Drawn {
  double x[3], y[3];
};
std::vector<Drawn> s_triangles;
int s_armed = 0;
i32 s_px[3], s_py[3];

gr_backend_ops make_spy() {
  gr_backend_ops t = SW_BACKEND;
  t.name = "spin-spy";
  t.set_precise_triangle = [](int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
    s_armed = valid;
    s_px[0] = x0, s_px[1] = x1, s_px[2] = x2;
    s_py[0] = y0, s_py[1] = y1, s_py[2] = y2;
    SW_BACKEND.set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
  };
  t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    Drawn d;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int k = 0; k < 3; ++k) {
      d.x[k] = s_armed ? s_px[k] / 65536.0 : xs[k];
      d.y[k] = s_armed ? s_py[k] / 65536.0 : ys[k];
    }
    s_triangles.push_back(d);
    s_armed = 0;
    SW_BACKEND.draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
  };
  return t;
}
const gr_backend_ops s_spy = make_spy();

class GteSpinE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    s_triangles.clear();
  }
  void TearDown() override {
    g_b = &SW_BACKEND;
    gte_geometry_correction_set(0);
    pgxp_set_tolerance(0.5f);
    guest_machine::Machine::TearDown();
  }

  // Runs the program; per frame the drawn position of each of the quad's four vertices and its
  // true position from the frame's rotation (the quad's first half holds vertices 0, 1, 2, the
  // second half 2, 1, 3).
  void spin(std::vector<std::array<double, 8>> *drawn, std::vector<std::array<double, 8>> *truth) {
    boot("gte_spin.rom");
    g_b = &s_spy;
    ASSERT_TRUE(run(GTE_SPIN_FRAMES + 30)) << "gte_spin did not finish";
    ASSERT_EQ(guest_machine::word(GUEST_RESULT_ADDR), 0u);
    ASSERT_EQ(s_triangles.size(), 2u * GTE_SPIN_FRAMES);
    for (int f = 0; f < GTE_SPIN_FRAMES; ++f) {
      const Drawn &a = s_triangles[2 * f], &b = s_triangles[2 * f + 1];
      drawn->push_back({a.x[0], a.y[0], a.x[1], a.y[1], a.x[2], a.y[2], b.x[2], b.y[2]});
      const double s = static_cast<i32>(guest_machine::word(GTE_SPIN_OUT_ADDR + 8u * f));
      const double c = static_cast<i32>(guest_machine::word(GTE_SPIN_OUT_ADDR + 8u * f + 4));
      EXPECT_EQ(s, gte_spin_sin(f));
      std::array<double, 8> t{};
      for (int v = 0; v < 4; ++v) {
        const double vx = gte_spin_vertices[v][0], vy = gte_spin_vertices[v][1];
        const double scale = static_cast<double>(GTE_SPIN_H) / GTE_SPIN_TRZ;
        t[2 * v] = (c * vx - s * vy) / 4096.0 * scale + 160.0;
        t[2 * v + 1] = (s * vx + c * vy) / 4096.0 * scale + 120.0;
      }
      truth->push_back(t);
    }
  }

  // Frames (and coordinates) where the truth moved less than a quarter pixel but the drawn
  // vertex jumped by a whole pixel or more.
  static int whole_pixel_jumps(const std::vector<std::array<double, 8>> &drawn,
                               const std::vector<std::array<double, 8>> &truth) {
    int jumps = 0;
    for (size_t f = 1; f < drawn.size(); ++f)
      for (int k = 0; k < 8; ++k)
        if (std::fabs(truth[f][k] - truth[f - 1][k]) < 0.25 && std::fabs(drawn[f][k] - drawn[f - 1][k]) >= 1.0)
          ++jumps;
    return jumps;
  }
};

TEST_F(GteSpinE2E, PreciseVerticesDoNotJumpWhileTheQuadTurnsSlowly) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  gte_geometry_correction_set(1);
  // The default tolerance keeps only positions in the lower half of their pixel; the check wants
  // every precise position.
  pgxp_set_tolerance(-1.0f);
  PgxpStats before, after;
  pgxp_get_stats(&before);
  std::vector<std::array<double, 8>> drawn, truth;
  spin(&drawn, &truth);
  EXPECT_EQ(whole_pixel_jumps(drawn, truth), 0);
  // The positions came through the RAM packet's shadow (SWC2, then DMA), one per vertex word.
  pgxp_get_stats(&after);
  EXPECT_EQ(after.shadow_hits - before.shadow_hits, 6u * GTE_SPIN_FRAMES);
  // The drawn positions are the precise ones: within a unit of the rotated coordinate (0.2 px)
  // of the truth, never the whole pixel the integers are off by.
  for (size_t f = 0; f < drawn.size(); ++f)
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(drawn[f][k], truth[f][k], 0.45) << "frame " << f << " coordinate " << k;
}

TEST_F(GteSpinE2E, IntegerVerticesJumpWithoutPrecision) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  std::vector<std::array<double, 8>> drawn, truth;
  spin(&drawn, &truth);
  EXPECT_GT(whole_pixel_jumps(drawn, truth), 0);
}

}  // namespace
