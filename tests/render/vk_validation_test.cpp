// The Vulkan back end under the Khronos validation layer with synchronisation validation on:
// bringing it up, a frame of every kind of drawing and transfer, each kind of present and the
// shutdown give not one validation message, with every host overlay (message, rewind strip, menu
// panel) copied over each present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/vk/vk_renderer.h"
#include "vk_lavapipe_support.h"

namespace {

bool validation_layer_installed() {
  for (const char *dir : {"/usr/share/vulkan/explicit_layer.d", "/etc/vulkan/explicit_layer.d"})
    if (access((std::string(dir) + "/VkLayer_khronos_validation.json").c_str(), R_OK) == 0) return true;
  return false;
}

void display_area(int *x, int *y, int *w, int *h) {
  *x = 0;
  *y = 0;
  *w = 320;
  *h = 240;
}

int osd(const uint32_t **px, int *w, int *h) {
  static std::vector<uint32_t> pixels(64 * 16, 0xFFFFFFFFu);
  *px = pixels.data();
  *w = 64;
  *h = 16;
  return 1;
}

// The save-state panel and the rewind strip: larger than the 320 x 240 window, so their copies
// are cut at its right and bottom edges.
int menu(const uint32_t **px, int *w, int *h) {
  static std::vector<uint32_t> pixels(640 * 480, 0xFF0F1118u);
  *px = pixels.data();
  *w = 640;
  *h = 480;
  return 1;
}

int strip(const uint32_t **px, int *w, int *h) {
  static std::vector<uint32_t> pixels(640 * 176, 0xE0101218u);
  *px = pixels.data();
  *w = 640;
  *h = 176;
  return 1;
}

float strip_slide() { return 0.75f; }

int a_frame_of_everything() {
  SDL_Window *w = vk_test_window();
  if (!w) return 100;
  vk_renderer_bind_software({&SW_BACKEND, nullptr, nullptr, display_area});
  vk_host_hooks hooks{};
  hooks.osd_image = osd;
  hooks.rewind_overlay_image = strip;
  hooks.rewind_slide = strip_slide;
  hooks.menu_overlay_image = menu;
  vk_renderer_set_host_hooks(hooks);
  static std::vector<u16> vram(1024 * 512);
  const gr_backend_ops &b = VK_BACKEND;
  b.init(vram.data());
  b.set_scale(2);
  if (!vk_renderer_init_context(w)) return 101;
  std::vector<u16> tex(64 * 64);
  for (size_t i = 0; i < tex.size(); i++) tex[i] = u16(i * 2654435761u >> 16);
  for (int frame = 0; frame < 3; frame++) {
    b.fill_rect(0, 0, 1024, 512, 0x0421);
    b.fill_rect(1020, 500, 16, 20, 0x7C00);  // wraps at both edges
    b.vram_transfer_in(640, 0, 64, 64, tex.data());
    b.vram_transfer_in(1000, 500, 100, 20, tex.data());
    b.set_draw_area(0, 0, 1023, 511);
    b.draw_flat_triangle(10, 10, 200, 30, 50, 200, 0x03E0);
    b.draw_gouraud_triangle(20, 20, 0x001F, 220, 40, 0x03E0, 60, 210, 0x7C00);
    b.set_semi_transparency(1, 1);
    b.draw_flat_rect(100, 100, 50, 40, 0x4210);
    b.set_semi_transparency(0, 0);
    b.draw_textured_rect(200, 100, 64, 64, 0, 0, 0, 480, 0x000A);  // 15-bit page at x 640
    b.set_texture_filter(1);  // the bilinear pipelines
    b.draw_textured_rect(270, 100, 64, 64, 0, 0, 0, 480, 0x000A);
    b.set_texture_filter(0);
    b.draw_textured_triangle(10, 250, 0, 0, 100, 250, 63, 0, 10, 330, 0, 63, 0, 480, 0x008A);
    b.set_mask_bits(1, 1);
    b.draw_line(0, 400, 300, 450, 0x7FFF);
    b.draw_shaded_line(0, 410, 0x001F, 300, 460, 0x7C00);
    b.set_mask_bits(0, 0);
    b.copy_rect(0, 0, 400, 300, 64, 64);
    // Texels sampled right after being drawn: the pack pass runs between.
    b.draw_textured_rect(500, 300, 32, 32, 0, 0, 0, 480, 0x0008);
    u16 out[16];
    b.vram_transfer_out(0, 0, 16, 1, out);
    vk_renderer_present_vram(0, 0, 320, 240, frame & 1);
  }
  std::vector<uint32_t> cpu(320 * 224, 0xFF336699u);
  vk_renderer_present_cpu(cpu.data(), 320, 224, 0);
  vk_renderer_present_cpu(cpu.data(), 320, 224, 1);
  vk_renderer_present_blank();
  vk_renderer_present_vram(900, 400, 320, 240, 0);  // reaches past the image's edges
  // Widescreen surfaces: two targets drawn into, cleared and read back, one shown, then dropped
  // by a width change and by switching widescreen off.
  b.wide_configure(424, 52);
  for (int frame = 0; frame < 2; frame++) {
    b.wide_set_target(frame * 320);
    b.wide_clear(frame * 320, 0, 240, 0x0000);
    b.wide_clear_margins(frame * 320, 0, 240, 0x8010, 3);
    b.draw_flat_rect(frame * 320, 0, 320, 240, 0x0421);  // covers the 4:3 part: the whole width
    b.draw_flat_triangle(frame * 320 - 40, 10, frame * 320 + 360, 30, frame * 320 + 50, 200, 0x03E0);
    b.set_semi_transparency(1, 0);
    b.draw_textured_rect(frame * 320 - 30, 100, 64, 64, 0, 0, 0, 480, 0x000A);
    b.set_semi_transparency(0, 0);
    std::vector<u32> wide(424 * 2 * 240 * 2);
    b.render_wide_display(wide.data(), 424 * 2 * 4, frame * 320, 0, 240);
    vk_renderer_present_wide(frame * 320, 0, 240, frame);
  }
  b.wide_disable_target();
  b.wide_configure(400, 40);
  b.wide_set_target(0);
  b.draw_line(0, 0, 100, 100, 0x7FFF);
  vk_renderer_present_wide(0, 0, 240, 0);
  b.wide_configure(0, 0);
  vk_renderer_sync_cpu();
  vk_renderer_shutdown();
  SDL_DestroyWindow(w);
  return 0;
}

TEST(VkValidation, InitDrawsPresentsAndShutdownAreSilent) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!validation_layer_installed()) GTEST_SKIP() << "vulkan-validationlayers is not installed";
  // The run's home folder is one of its own, to see that the layer leaves nothing in the user's
  // (a cache of checked shaders, written into ~/.cache where that folder is there, as the
  // renderers' shader cache and the compiler cache make it).
  const std::filesystem::path home = test_files::scratch_dir("vk_home");
  ASSERT_FALSE(home.empty());
  std::filesystem::create_directories(home / ".cache");
  std::string out;
  const int rc = vk_run_captured(
      [&home] {
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CACHE_HOME");
        vk_validation_settings("VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
        return a_frame_of_everything();
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(home, ec))
    EXPECT_EQ(e.path().filename().string().rfind("shader_validation_cache", 0), std::string::npos) << e.path();
  EXPECT_NE(out.find("pipelines ready"), std::string::npos) << out;
  EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
  EXPECT_EQ(out.find("Validation Warning"), std::string::npos) << out;
  EXPECT_EQ(out.find("SYNC-HAZARD"), std::string::npos) << out;
}

// The swapchain's images are read after asking how many there are: a fixed guess reads too few
// when the driver made more, and the layer's best-practice checks name the call.
TEST(VkValidation, SwapchainImagesAreCountedBeforeTheyAreRead) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!validation_layer_installed()) GTEST_SKIP() << "vulkan-validationlayers is not installed";
  std::string out;
  const int rc = vk_run_captured(
      [] {
        vk_validation_settings("VK_VALIDATION_FEATURE_ENABLE_BEST_PRACTICES_EXT");
        return a_frame_of_everything();
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
  // The layer speaks: the checks are on.
  EXPECT_NE(out.find("BestPractices"), std::string::npos) << out.substr(0, 4000);
  size_t at = out.find("vkGetSwapchainImagesKHR");
  EXPECT_EQ(at, std::string::npos) << out.substr(at == std::string::npos ? 0 : (at > 600 ? at - 600 : 0), 1600);
}

}  // namespace
