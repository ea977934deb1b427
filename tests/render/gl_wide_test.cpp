// Widescreen surfaces on the card: the guest scene of a GTE-projected band and two edge HUD
// sprites, run at 16:9 native wide, gives on the OpenGL renderer the same 426-wide picture as the
// software renderer's surface, and the host presents it wide; the surfaces' own rules (same width
// keeps them, a fifth base gets none, margins, read-back limits) hold on the card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/clock_devices.h"
#include "devices/gte/gte_projection.h"
#include "gl_test_support.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "guest/guest_machine.h"
#include "guest/programs/ws_scene.h"
#include "host/present/present.h"
#include "wide_test_support.h"

namespace {

// Within one 5-bit step on every channel.
bool close_argb(u32 a, u32 b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((q(a) >> shift) & 31) - int((q(b) >> shift) & 31);
    if (d < -1 || d > 1) return false;
  }
  return true;
}

class GlWide : public WideMachine {
 protected:
  // Runs ws_scene on software (opengl 0) or the card at scale 1 in a widescreen mode and composes
  // the wide picture the host would show; empty when the run or context failed, w 0 when no wide
  // picture exists.
  bool run_scene(int opengl, int num, int den, int mode, Shot *out, int scale = 1) {
    gr_set_backend(opengl);
    gr_set_scale(1);
    boot("ws_scene.rom");
    if (HasFatalFailure()) return false;
    if (opengl) {
      if (s_ctx) gl_renderer_shutdown();
      gr_set_scale(scale);
      testing::internal::CaptureStdout();
      const int ok = gl_renderer_init_context(gltest::window());
      testing::internal::GetCapturedStdout();
      if (!ok) return false;
    }
    gpu_ws_configure(num, den, 0, 0, mode);
    if (!run(WS_SCENE_FRAMES + 30)) return false;
    EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), 0u);
    gpu_display_info d{};
    gpu_get_display_info(&d);
    out->px.assign(size_t(640) * 512 * scale * scale, 0);
    if (!present_compose_wide(d, d.display_x, ws_nw_present_width(), out->px.data(), 640 * scale, 512 * scale, &out->w,
                              &out->h))
      out->w = out->h = 0;
    return true;
  }
};

TEST_F(GlWide, SixteenNineSceneMatchesTheSoftwareSurfaceAndPresentsWide) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string why = gltest::open_window();
  if (!why.empty()) GTEST_SKIP() << why;
  Shot sw, gl;
  ASSERT_TRUE(run_scene(0, 16, 9, 2, &sw));
  ASSERT_EQ(sw.w, 426);
  ASSERT_TRUE(run_scene(1, 16, 9, 2, &gl)) << "no OpenGL context or the scene did not finish";
  ASSERT_EQ(gl.w, 426);
  ASSERT_EQ(gl.h, 240);

  // Fills and the HUD sprites match exactly; the band's triangle edges (rows 99-141) may differ
  // by interpolation on a few pixels, as in the other differential tests.
  int edge = 0, differing = 0;
  std::string first;
  for (int y = 0; y < gl.h; ++y)
    for (int x = 0; x < gl.w; ++x) {
      const u32 a = gl.px[size_t(y) * gl.w + x], b = sw.px[size_t(y) * sw.w + x];
      if (q(a) == q(b)) continue;
      if (y >= 99 && y <= 141 && close_argb(a, b)) continue;
      if (y >= 99 && y <= 141) {
        edge++;
        continue;
      }
      if (differing++ < 6) first += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  EXPECT_EQ(differing, 0) << first;
  EXPECT_LE(edge, 2 * 426);
  // The picture's landmarks: the band across every column, the sprites at the wide edges.
  auto at = [&](int x, int y) { return q(gl.px[size_t(y) * gl.w + x]); };
  for (int x = 0; x < gl.w; ++x) ASSERT_EQ(at(x, 120), q(0xFFFF0000u)) << x;
  EXPECT_EQ(at(0, 8), q(0xFF00FF00u));
  EXPECT_EQ(at(15, 23), q(0xFF00FF00u));
  EXPECT_EQ(at(410, 8), q(0xFF0000FFu));
  EXPECT_EQ(at(425, 23), q(0xFF0000FFu));
  EXPECT_EQ(at(213, 90), q(0xFF212121u));

  // The host shows the surface: a present from the wide surface over its whole width, every
  // window pixel of the 16:9 picture (640 x 360 at row 60) the surface pixel under its centre.
  gpu_display_info d{};
  gpu_get_display_info(&d);
  gl_renderer_invalidate_present();
  gl_renderer_set_host_hooks(gltest::window_grab_hooks());
  gl_renderer_set_display_aspect(16, 9);
  gltest::window_rgb().clear();
  ASSERT_EQ(gl_renderer_present_wide_fbo(d.display_x, d.display_y, d.height, 0), 1);
  gl_renderer_set_display_aspect(4, 3);
  gl_renderer_set_host_hooks(GlHostHooks{});
  ASSERT_EQ(gltest::window_rgb().size(), size_t(640 * 480 * 3));
  int off_picture = 0;
  std::string first_off;
  for (int y = 60; y < 420; ++y)
    for (int x = 0; x < 640; ++x) {
      // Pixel centres that fall on a row edge (240 rows over 360) take the row below it.
      const int sx = int((x + 0.5) * 426.0 / 640.0), sy = int((y - 60 + 0.5) * 240.0 / 360.0 + 1.0 / 256.0);
      const u32 want = gl.px[size_t(sy) * gl.w + sx];
      const uint8_t *got = &gltest::window_rgb()[(size_t(y) * 640 + x) * 3];
      if (got[0] == uint8_t(want >> 16) && got[1] == uint8_t(want >> 8) && got[2] == uint8_t(want)) continue;
      if (off_picture++ == 0)
        first_off = "window (" + std::to_string(x) + "," + std::to_string(y) + ") surface (" + std::to_string(sx) +
                    "," + std::to_string(sy) + ")";
    }
  EXPECT_EQ(off_picture, 0) << "first " << first_off;
  // The present published the backdrop guard: the surface as the target and what the frames
  // before drew while it was.
  EXPECT_EQ(g_bdg_cur, 1);
  EXPECT_EQ(g_bdg_base, d.display_x);
  EXPECT_EQ(g_bdg_w, 426);
  EXPECT_EQ(g_bdg_off, 53);
  EXPECT_GT(g_bdg_prims, 0);
  GlPresentEvent e{};
  ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
  EXPECT_EQ(e.path, 1);
  EXPECT_EQ(e.src_w, 426);
  EXPECT_EQ(e.src_h, 240);
  // Nothing changed since: the next present is skipped, yet answered as shown.
  uint64_t skips = 0, swaps = 0, marks = 0;
  int forced = 0;
  gl_renderer_present_probe_reset();
  for (int i = 0; i < 10; ++i) gl_renderer_present_wide_fbo(d.display_x, d.display_y, d.height, 0);
  gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
  EXPECT_GE(skips, 1u);
  // The counters cover one frame each: a present with nothing drawn since publishes none.
  gl_renderer_invalidate_present();
  ASSERT_EQ(gl_renderer_present_wide_fbo(d.display_x, d.display_y, d.height, 0), 1);
  EXPECT_EQ(g_bdg_prims, 0);
  EXPECT_EQ(g_bdg_applied, 0);
}

TEST_F(GlWide, SixteenNineAtTwiceTheScaleIsTheSamePicture) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string why = gltest::open_window();
  if (!why.empty()) GTEST_SKIP() << why;
  Shot sw, gl;
  ASSERT_TRUE(run_scene(0, 16, 9, 2, &sw));
  ASSERT_EQ(sw.w, 426);
  ASSERT_TRUE(run_scene(1, 16, 9, 2, &gl, 2)) << "no OpenGL context or the scene did not finish";
  ASSERT_EQ(gl.w, 852);
  ASSERT_EQ(gl.h, 480);
  // Each console pixel is a 2 x 2 block; the band's edges may fall differently by a pixel.
  int differing = 0, edge = 0;
  for (int y = 0; y < sw.h; ++y)
    for (int x = 0; x < sw.w; ++x) {
      const u32 b = sw.px[size_t(y) * sw.w + x];
      for (int k = 0; k < 4; ++k) {
        const u32 a = gl.px[size_t(2 * y + k / 2) * gl.w + 2 * x + k % 2];
        if (q(a) == q(b)) continue;
        if (y >= 99 && y <= 141) edge++;
        else differing++;
      }
    }
  EXPECT_EQ(differing, 0);
  EXPECT_LE(edge, 8 * 426);
}

TEST_F(GlWide, FourThreeKeepsNoSurfaceOnTheCard) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const std::string why = gltest::open_window();
  if (!why.empty()) GTEST_SKIP() << why;
  Shot gl;
  ASSERT_TRUE(run_scene(1, 4, 3, 0, &gl)) << "no OpenGL context or the scene did not finish";
  EXPECT_EQ(gl.w, 0);
  gpu_display_info d{};
  gpu_get_display_info(&d);
  EXPECT_EQ(gl_renderer_present_wide_fbo(d.display_x, d.display_y, d.height, 0), 0);
}

// The surfaces' own rules, driven through the table on a fresh context.
TEST(GlWideSurfaces, SlotsMarginsAndReadBacks) {
  GL_TEST_NEED_CONTEXT(1);
  const gr_backend_ops *gl = gl_backend_table();
  gl->wide_configure(400, 40);
  // Four bases get surfaces; a fifth gets none and leaves no target.
  for (int base : {0, 320, 640, 960}) {
    gl->wide_set_target(base);
    EXPECT_NE(s_wide.cur, 0u) << base;
  }
  gl->wide_set_target(100);
  EXPECT_EQ(s_wide.cur, 0u);
  gl->wide_disable_target();

  // The whole surface red, then both margins blue: margins 40 wide, the 4:3 part kept.
  gl_renderer_set_wide_fast(0);
  gl->wide_clear(0, 0, 512, 0x001F);
  gl->wide_clear_margins(0, 10, 2, 0x7C00, 3);
  std::vector<u32> rows(400 * 2);
  ASSERT_EQ(gl->render_wide_display(rows.data(), 400 * 4, 0, 10, 2), 800);
  EXPECT_EQ(q(rows[0]), q(0xFF0000FFu));
  EXPECT_EQ(q(rows[39]), q(0xFF0000FFu));
  EXPECT_EQ(q(rows[40]), q(0xFFFF0000u));
  EXPECT_EQ(q(rows[359]), q(0xFFFF0000u));
  EXPECT_EQ(q(rows[360]), q(0xFF0000FFu));
  EXPECT_EQ(q(rows[799]), q(0xFF0000FFu));

  // A flat rectangle 10 wide at VRAM column 0 lands at surface columns 40-49.
  gl->wide_set_target(0);
  gl->set_draw_area(0, 0, 1023, 511);
  gl->draw_flat_rect(0, 20, 10, 4, 0x03E0);
  gl->wide_disable_target();
  ASSERT_EQ(gl->render_wide_display(rows.data(), 400 * 4, 0, 21, 1), 400);
  EXPECT_EQ(q(rows[39]), q(0xFFFF0000u));
  EXPECT_EQ(q(rows[40]), q(0xFF00FF00u));
  EXPECT_EQ(q(rows[49]), q(0xFF00FF00u));
  EXPECT_EQ(q(rows[50]), q(0xFFFF0000u));

  // A read-back with room for one row less than the surface gives one row fewer.
  std::vector<u32> full(400 * 512);
  int w = 0, h = 0;
  EXPECT_EQ(gl->wide_dump_full(full.data(), 400 * 511, &w, &h, 0), 400 * 511);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 511);
  EXPECT_EQ(gl->wide_dump_full(full.data(), 0, &w, &h, 100), 0);

  // The same width keeps the surfaces; a new width frees them.
  gl->wide_configure(400, 40);
  EXPECT_EQ(gl->render_wide_display(rows.data(), 400 * 4, 0, 21, 1), 400);
  gl->wide_configure(426, 53);
  EXPECT_EQ(gl->render_wide_display(rows.data(), 426 * 4, 0, 21, 1), 0);
  gl->wide_configure(0, 0);

  gl_renderer_set_ws_ablate(7);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
  gl_renderer_set_wide_fast(1);
}

// A textured backdrop spanning the 4:3 part is stretched into the surface: the present counts
// that pass and every primitive drawn while the surface was the target, then starts again.
TEST(GlWideSurfaces, BackdropGuardCountsArePublishedAtThePresent) {
  GL_TEST_NEED_CONTEXT(1);
  const gr_backend_ops *gl = gl_backend_table();
  ASSERT_EQ(g_ws_bd_stretch_on, 1);  // on from the start
  g_ws_bd_phase_mode = 0;            // the x-range test, not the engine's verdict
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // counting starts here
  gl->wide_configure(400, 40);
  gl->wide_set_target(0);
  gl->set_draw_area(0, 0, 1023, 511);
  gl->draw_textured_rect(0, 0, 320, 16, 0, 0, 0, 0, 12 | (2 << 7));
  gl->draw_flat_rect(0, 20, 10, 4, 0x03E0);
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(g_bdg_applied, 1);
  EXPECT_EQ(g_bdg_prims, 4);  // two halves of each rectangle
  EXPECT_EQ(g_bdg_cur, 1);
  EXPECT_EQ(g_bdg_base, 0);
  EXPECT_EQ(g_bdg_w, 400);
  EXPECT_EQ(g_bdg_off, 40);
  gl->wide_disable_target();
  gl_renderer_invalidate_present();
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
  EXPECT_EQ(g_bdg_applied, 0);
  EXPECT_EQ(g_bdg_prims, 0);
  EXPECT_EQ(g_bdg_cur, 0);
  g_ws_bd_phase_mode = 1;
  gl->wide_configure(0, 0);
}

// A game whose backdrop is flat has every line drawn into the surface stretched with it,
// whatever the engine's verdict on the line; without that switch the verdict stands.
TEST(GlWideSurfaces, FlatBackdropStretchesEveryLine) {
  GL_TEST_NEED_CONTEXT(1);
  const gr_backend_ops *gl = gl_backend_table();
  ASSERT_EQ(g_ws_bd_stretch_on, 1);
  ASSERT_EQ(g_ws_bd_phase_mode, 1);  // the engine's verdict, which no primitive earned here
  for (int flat : {0, 1}) {
    SCOPED_TRACE(flat ? "flat backdrop" : "no flat backdrop");
    gpu_ws_set_nw_flat_backdrop(flat);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // counting starts here
    gl->wide_configure(400, 40);
    gl->wide_set_target(0);
    gl->set_draw_area(0, 0, 1023, 511);
    gl->draw_line(10, 30, 300, 30, 0x7C00);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(g_bdg_applied, flat);
    gl->wide_disable_target();
    gl->wide_configure(0, 0);
  }
  gpu_ws_set_nw_flat_backdrop(0);
}

}  // namespace
