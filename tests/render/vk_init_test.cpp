// Bringing the Vulkan back end up on lavapipe, and the single message of each failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/vk/vk_renderer.h"
#include "vk_lavapipe_support.h"

namespace {

int count_lines(const std::string &text, const std::string &prefix) {
  int n = 0;
  size_t pos = 0;
  while ((pos = text.find(prefix, pos)) != std::string::npos) {
    if (pos == 0 || text[pos - 1] == '\n') n++;
    pos += prefix.size();
  }
  return n;
}

TEST(VkInit, LavapipeComesUpAndShutsDown) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  const int rc = vk_run_captured(
      [] {
        SDL_Window *w = vk_test_window();
        if (!w) return 10;
        if (!vk_renderer_init_context(w)) return 11;
        if (!vk_renderer_ready()) return 12;
        vk_renderer_shutdown();
        if (vk_renderer_ready()) return 13;
        vk_renderer_shutdown();  // a second shutdown finds nothing to release
        SDL_DestroyWindow(w);
        return 0;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("vantrel: vulkan: device = "), std::string::npos) << out;
  EXPECT_NE(out.find("vantrel: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"), std::string::npos)
      << out;
}

// Every present closes one record of the frame's work: only the presents made are reported, the
// newest last, and a count of 0 gives an empty list.
TEST(VkInit, PerformanceRingHoldsOneRecordPerPresent) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  const int rc = vk_run_captured(
      [] {
        SDL_Window *w = vk_test_window();
        if (!w || !vk_renderer_init_context(w)) return 10;
        char buf[49152];
        if (vk_perf_json(buf, sizeof buf, 0) != 2 || std::string(buf) != "[]") return 11;
        for (int i = 0; i < 3; i++) vk_renderer_present_blank();
        const int n = vk_perf_json(buf, sizeof buf, 60);
        std::printf("%s\n", buf);
        const std::string j(buf);
        if (n != int(j.size()) || j.front() != '[' || j.back() != ']') return 12;
        size_t records = 0;
        for (size_t p = 0; (p = j.find("{\"f\":", p)) != std::string::npos; p++) records++;
        if (records != 3 || j.find("{\"f\":2,") == std::string::npos) return 14;
        for (const char *key : {"\"qpc\":", "\"wait_us\":", "\"acquire_us\":", "\"present_us\":", "\"alloc\":",
                                "\"alloc_kb\":", "\"oneshot\":", "\"submit\":", "\"sync\":", "\"pack\":",
                                "\"blit\":", "\"upload\":", "\"copy\":", "\"geo\":", "\"tex\":", "\"wide\":",
                                "\"wclr\":"})
          if (j.find(key) == std::string::npos) return 15;
        // A buffer with no room for a record still gives a closed list.
        char small[100];
        vk_perf_json(small, sizeof small, 60);
        if (std::string(small) != "[]") return 16;
        vk_renderer_shutdown();
        SDL_DestroyWindow(w);
        return 0;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
}

// Frame after frame of textured triangles (a game's typical frame, 6,000 vertices) never waits
// for the card to go idle before the next frame is recorded: the frames in flight keep their
// vertices while the next frame writes its own.
TEST(VkInit, FramesOfTexturedTrianglesDoNotWaitForTheCardToGoIdle) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  std::string out;
  const int rc = vk_run_captured(
      [] {
        SDL_Window *w = vk_test_window();
        static std::vector<u16> vram(size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT, 0x1234);
        VK_BACKEND.init(vram.data());
        VK_BACKEND.set_scale(1);
        if (!w || !vk_renderer_init_context(w)) return 10;
        VK_BACKEND.set_draw_area(0, 0, 1023, 511);
        VK_BACKEND.set_color_modulation(128, 128, 128, 0);
        constexpr int kFrames = 12;
        for (int f = 0; f < kFrames; f++) {
          VK_BACKEND.fill_rect(0, 0, 320, 240, 0);
          for (int i = 0; i < 2000; i++) {
            const int x = (i * 37) % 300, y = (i * 53) % 220;
            VK_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 16, y, 15, 0, x, y + 16, 0, 15, 0, 480, 8);
          }
          vk_renderer_present_vram(0, 0, 320, 240, 0);
        }
        static char buf[49152];
        vk_perf_json(buf, sizeof buf, kFrames);
        std::printf("%s\n", buf);
        const std::string j(buf);
        // The first frame's record holds the start-up's own wait as well.
        int syncs = 0, records = 0;
        for (size_t p = 0; (p = j.find("\"sync\":", p)) != std::string::npos; p += 7)
          if (records++ > 0) syncs += std::atoi(j.c_str() + p + 7);
        vk_renderer_shutdown();
        SDL_DestroyWindow(w);
        std::printf("%d frames, %d waits for the card to go idle\n", records, syncs);
        return records == kFrames && syncs == 0 ? 0 : 1;
      },
      &out);
  EXPECT_EQ(rc, 0) << out;
}

TEST(VkInit, EachFailurePrintsOneLineAndReportsZero) {
  const std::string why = vk_test_environment();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char *what;
    std::function<void()> prepare;
    Uint32 window_flags;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"window made without Vulkan", [] {}, 0, "vantrel: vulkan: SDL_Vulkan_GetInstanceExtensions failed\n"},
      // The driver disappears between window and instance (the loader reads the list again).
      {"no driver", [] { setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1); }, SDL_WINDOW_VULKAN,
       "vantrel: vulkan: vkCreateInstance failed\n"},
  };
  for (const Case &c : cases) {
    std::string out;
    const int rc = vk_run_captured(
        [&] {
          SDL_Window *w = vk_test_window(c.window_flags);
          if (!w) return 10;
          c.prepare();
          const int ok = vk_renderer_init_context(w);
          if (vk_renderer_ready()) return 12;
          vk_renderer_shutdown();
          return ok ? 11 : 0;
        },
        &out);
    EXPECT_EQ(rc, 0) << c.what << "\n" << out;
    EXPECT_EQ(count_lines(out, "vantrel: vulkan: "), 1) << c.what << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
    EXPECT_EQ(out.find("ready"), std::string::npos) << c.what;
  }
}

}  // namespace
