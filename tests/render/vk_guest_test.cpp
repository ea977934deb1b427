// The guest programs that draw through the GP0 port (directly and through an ordering table sent
// by DMA, and VRAM-to-VRAM copies across VRAM's edges) give the same VRAM on the Vulkan renderer as
// on the software renderer, with frames presented while they run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock_devices.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "render/vk/vk_renderer.h"
#include "render_test_support.h"
#include "vk_lavapipe_support.h"

namespace {

class VkGuest : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_scale(1);
    gr_set_texture_filter(0);
  }

  // The program's VRAM after it finished on the given back end; empty when it did not finish.
  std::vector<u16> vram_after(const char *rom, int backend) {
    gr_set_backend(backend);
    boot(rom);
    if (HasFatalFailure() || !run(120)) return {};
    return render_test::read_vram();
  }

  // Runs the program on software, then on Vulkan (in a child of its own), and compares VRAM word
  // for word; the first differing words are described in the output. Rows from y0 to y1
  // (exclusive) hold triangles and lines: up to tolerance of their words may differ, at most
  // far_tolerance of them by more than one colour step. Every other word must match exactly,
  // blended ones included.
  void compare(const char *rom, int tolerance, int far_tolerance, int y0 = 0, int y1 = 0,
               std::vector<int> scales = {1}) {
    const std::string why = vk_test_environment();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<u16> sw = vram_after(rom, 0);
    ASSERT_FALSE(sw.empty()) << rom << " did not finish on the software renderer";
    for (int scale : scales) {
      std::string out;
      const int rc = vk_run_captured(
          [&] {
            SDL_Window *w = vk_test_window();
            if (!w) return 100;
            gr_set_backend(2);
            gr_set_scale(scale);
            if (!vk_renderer_init_context(w)) return 101;
            std::vector<u16> vk = vram_after(rom, 2);
            if (vk.empty()) return 102;
            vk_renderer_present_vram(0, 0, 320, 240, 0);
            const render_test::VramDiff d = render_test::diff_vram(vk, sw, "vulkan", y0, y1);
            std::printf("differing %d%s, among triangles and lines %d (%d more than one colour step apart)\n",
                        d.outside, d.first.c_str(), d.in_band, d.far_in_band);
            gr_set_backend(0);
            vk_renderer_shutdown();
            return d.outside == 0 && d.in_band <= tolerance && d.far_in_band <= far_tolerance ? 0 : 1;
          },
          &out);
      EXPECT_EQ(rc, 0) << rom << " at scale " << scale << "\n" << out;
      EXPECT_NE(out.find("differing "), std::string::npos) << out;
    }
  }
};

TEST_F(VkGuest, GpuDrawMatchesSoftware) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // Triangles take the software rasteriser's setup, coverage and arithmetic per pixel and lines
  // walk its points: the triangle and line rows (48-160) match word for word like the rest.
  compare("gpu_draw.rom", 0, 0);
}

TEST_F(VkGuest, DmaOrderingTableMatchesSoftware) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  compare("dma_ot.rom", 0, 0);
}

// Copies that run past VRAM's right and bottom edges, at the source and at the destination, carry
// on from the opposite edges word for word as software's do, at every internal scale.
TEST_F(VkGuest, CopiesAcrossVramsEdgesMatchSoftwareAtEveryScale) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  compare("copy_wrap.rom", 0, 0, 0, 0, {1, 2, 4});
}

}  // namespace
