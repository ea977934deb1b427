// The configured supersampling under the OpenGL renderer, whose scale takes effect only when its
// context is made: the program started in a window says which scale it draws at, and the host's
// own scale (the CPU-composed pictures, the software presenter's texture) follows the renderer's.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "gpu/renderer_ops.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_globals.h"
#include "host/host_test_support.h"
#include "host/present/present.h"
#include "host/present/window_setup.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "render/gl/gl_renderer.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunResult;
using startup_test::TempDir;
using startup_test::write_file;

namespace {

// Counts overlapping hits too, since each search resumes one character after the last hit: "aa" in
// "aaa" gives 2. The callers' long messages cannot overlap themselves, so there it is a plain
// count.
size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(SupersamplingWindow, OpenGlRunPrintsItsScale) {
  const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
  const fs::path rom = fs::path(startup_test::binary_dir()) / "testproduct" / "checksum_exit.rom";
  if (!fs::exists(program) || !fs::exists(rom))
    GTEST_SKIP() << "program not built (run through ctest, which sets PSX_BINARY_DIR)";
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  TempDir dir;
  fs::create_symlink(program, dir.path() / "game");
  fs::copy_file(rom, dir.path() / "rom.bin");
  // The renderer and the scale come from this file alone; the command line below names neither.
  write_file(dir.path() / "settings.toml", "[video]\nrenderer = \"opengl\"\nsupersampling = 2\n");
  startup_test::RunOptions o;
  o.env = {"LIBGL_ALWAYS_SOFTWARE=1"};
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"};
  const RunResult r = startup_test::run_program({(dir.path() / "game").string(), "--no-launcher", "--bios", "rom.bin"},
                                                dir.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  // Stops here when no context was made, since the scale line checked next would then say nothing
  // about OpenGL. Exactly one is asked for, so a message printed twice fails as well.
  ASSERT_EQ(count_of(r.out, "vantrel: OpenGL context created"), 1u) << both(r);
  EXPECT_EQ(count_of(r.out, "vantrel: supersampling 2x ("), 1u) << both(r);
}

TEST(SupersamplingWindow, HostScaleFollowsTheOpenGlContext) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");
  // As the start-up does: the renderer chosen and its scale asked for before the window exists.
  gr_set_backend(1);
  gr_set_scale(2);
  // Takes what the renderer reports at this point, before any context exists, rather than a
  // literal 2.
  g_video_scale = gr_scale();
  g_headless = 0;
  g_video_vsync = 0;
  g_fullscreen = 0;
  g_video_win_w = 640;
  g_video_win_w_explicit = 1;
  ::testing::internal::CaptureStdout();
  const int rc = host_window_setup("supersampling", exe.c_str(), -1, -1, "keyboard", 1);
  // Ends the capture before any assertion can leave the test, so stdout is given back even when
  // the setup failed, and the text can go into the failure messages.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << SDL_GetError();
  // A return of 0 does not prove OpenGL is in use, so the backend is asked again; another one
  // fails the test with the setup's own output.
  if (gr_backend() == 1) {
    EXPECT_EQ(gr_scale(), 2) << out;
    EXPECT_EQ(host_present_scale(), 2) << out;
  } else {
    ADD_FAILURE() << "no OpenGL context:\n" << out;
  }
  // The frame and presenter state go before the window they drew to.
  host_frame_shutdown();
  host_present_shutdown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  // These settings are process-wide, so a later test in the same process would otherwise start
  // with OpenGL at 2x and a 640 wide window.
  gr_set_backend(0);
  gr_set_scale(1);
  g_video_scale = 1;
  g_video_win_w = 0;
  g_video_win_w_explicit = 0;
}
