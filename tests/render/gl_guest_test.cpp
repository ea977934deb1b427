// The guest programs that draw through the GP0 port (directly and through an ordering table sent
// by DMA, and VRAM-to-VRAM copies across VRAM's edges) give the same VRAM on the OpenGL renderer as
// on the software renderer, at internal scales 1, 2 and 4 (the card's picture read back to console
// resolution).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock_devices.h"
#include "gl_test_support.h"
#include "render_test_support.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"

namespace {

class GlGuest : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_texture_filter(0);
  }
  void TearDown() override {
    gr_set_backend(0);
    guest_machine::Machine::TearDown();
  }

  // The program's VRAM after it finished: on software (scale 0) or on the card at a scale.
  // Empty when it did not finish or no context could be made.
  std::vector<u16> vram_after(const char *rom, int scale) {
    gr_set_backend(scale ? 1 : 0);
    gr_set_scale(1);
    boot(rom);
    if (HasFatalFailure()) return {};
    if (scale) {
      if (s_ctx) gl_renderer_shutdown();
      gr_set_scale(scale);
      testing::internal::CaptureStdout();
      const int ok = gl_renderer_init_context(gltest::window());
      testing::internal::GetCapturedStdout();
      if (!ok) return {};
    }
    if (!run(120)) return {};
    if (scale) gl_renderer_sync_cpu();
    return render_test::read_vram();
  }

  // Rows from y0 to y1 (exclusive) hold triangles and lines: there at most `edge` words may
  // differ at scale 1 and `edge_hr` at the higher scales (pixels on a triangle's edge that the
  // card's finer coverage settles apart). Every other word must match exactly.
  void compare(const char *rom, int edge, int edge_hr, int y0 = 0, int y1 = 0) {
    const std::string why = gltest::open_window();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<u16> sw = vram_after(rom, 0);
    ASSERT_FALSE(sw.empty()) << rom << " did not finish on the software renderer";
    for (int scale : {1, 2, 4}) {
      const std::vector<u16> gl = vram_after(rom, scale);
      ASSERT_FALSE(gl.empty()) << rom << " did not finish on the OpenGL renderer at scale " << scale;
      const render_test::VramDiff d = render_test::diff_vram(gl, sw, "opengl", y0, y1);
      EXPECT_EQ(d.outside, 0) << rom << " at scale " << scale << ":" << d.first;
      EXPECT_LE(d.in_band, scale == 1 ? edge : edge_hr) << rom << " at scale " << scale;
    }
  }
};

TEST_F(GlGuest, GpuDrawMatchesSoftwareAtEveryScale) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // Triangles take the software rasteriser's setup, coverage and arithmetic per pixel at scale 1
  // (lines are walked point by point): every word matches. At 2 and 4 the read-back samples one
  // sub-pixel of each console pixel, and there coverage follows the card's finer edges: a few
  // edge pixels of the triangle and line rows (48-160) may differ (10 of their 57,000 words).
  compare("gpu_draw.rom", 0, 16, 48, 160);
}

TEST_F(GlGuest, DmaOrderingTableMatchesSoftwareAtEveryScale) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  compare("dma_ot.rom", 0, 0);
}

// Copies that run past VRAM's right and bottom edges, at the source and at the destination, carry
// on from the opposite edges word for word as software's do.
TEST_F(GlGuest, CopiesAcrossVramsEdgesMatchSoftwareAtEveryScale) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  compare("copy_wrap.rom", 0, 0);
}

}  // namespace
