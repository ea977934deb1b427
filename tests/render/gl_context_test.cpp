// Context creation, its fall-back, and the state setters of the OpenGL back end.
#include <sys/wait.h>
#include <unistd.h>

#include "gl_test_support.h"

namespace {

TEST(GlContext, InitPrintsTheContextAndPipelineLines) {
  GL_TEST_NEED_CONTEXT(1);
  std::string out;
  ASSERT_TRUE(gltest::make_context(3, &out)) << out;
  EXPECT_NE(out.find("vantrel: OpenGL context created ("), std::string::npos) << out;
  EXPECT_NE(out.find("vantrel: GL GPU pipeline ready (internal scale 3x, mask-bit stencil, texture window, GPU "
                     "copy/upload)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(gl_backend_table()->scale(), 3);
  // A scale asked for while the context exists waits for the next context.
  gl_backend_table()->set_scale(2);
  EXPECT_EQ(gl_backend_table()->scale(), 3);
  EXPECT_EQ(gl_renderer_requested_scale(), 2);
  gl_renderer_set_cpu_auth_dual(1);
  ASSERT_TRUE(gltest::make_context(9, &out)) << out;
  gl_renderer_set_cpu_auth_dual(0);
  EXPECT_NE(out.find("vantrel: GL GPU pipeline ready (dual-raster, internal scale 4x, SW@1x authority, no FBO "
                     "readback)\n"),
            std::string::npos)
      << out;
}

// The body of the fall-back test: runs only inside the fresh process that test starts, since a
// driver setting must be in place before the process makes its first context.
TEST(GlContextChild, FallbackBody) {
  if (!std::getenv("PSX_GL_FALLBACK_CHILD")) GTEST_SKIP() << "runs inside GlContext.PipelineFailureFallsBackToSoftware";
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window *w = SDL_CreateWindow("fail", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  static std::vector<u16> vram(1024 * 512, 0);
  const gr_backend_ops *gl = gl_backend_table();
  gl->init(vram.data());
  gl->set_scale(2);
  EXPECT_EQ(gl_renderer_init_context(w), 0);
  std::fflush(stdout);
  EXPECT_EQ(gl_renderer_ready(), 0);
  gl->fill_rect(1020, 4, 16, 2, 0x1234);
  gl->draw_flat_rect(10, 10, 4, 4, 0x7FFF);
  EXPECT_EQ(vram[4 * 1024 + 1023], 0x1234);
  EXPECT_EQ(vram[4 * 1024 + 11], 0x1234);
  EXPECT_EQ(vram[4 * 1024 + 12], 0);
  EXPECT_EQ(gl->vram_read(12, 12), 0x7FFF);
  int mismatches = -1;
  EXPECT_EQ(gl_renderer_vram_diff(&mismatches, nullptr, nullptr, nullptr), 0);
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // nothing on the card to present: returns at once
}

// A driver without GLSL 3.30 cannot build the programs: the back end says so once and every
// later operation runs on the software twin.
TEST(GlContext, PipelineFailureFallsBackToSoftware) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << why;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    setenv("PSX_GL_FALLBACK_CHILD", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "120", 1);
    const char *const argv[] = {"/proc/self/exe", "--gtest_filter=GlContextChild.FallbackBody", nullptr};
    execv(argv[0], const_cast<char *const *>(argv));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  EXPECT_NE(out.find("vantrel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("GL GPU pipeline ready"), std::string::npos) << out;
}

TEST(GlSetters, ScaleClampsAndStateDecoding) {
  const gr_backend_ops *gl = gl_backend_table();
  const struct {
    int asked, requested;
  } scales[] = {{0, 1}, {-1, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}};
  for (const auto &s : scales) {
    gl->set_scale(s.asked);
    EXPECT_EQ(gl_renderer_requested_scale(), s.requested) << s.asked;
  }
  gl->set_texture_window(0xFFFFF);
  EXPECT_EQ(s_st.tw_mx, 31);
  EXPECT_EQ(s_st.tw_my, 31);
  EXPECT_EQ(s_st.tw_ox, 31);
  EXPECT_EQ(s_st.tw_oy, 31);
  gl->set_texture_window(0);
  gl->set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
  EXPECT_EQ(s_st.persp_valid, 0);
  gl->set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
  EXPECT_EQ(s_st.persp_valid, 1);
  gl->set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
  gl->set_semi_transparency(1, 7);
  EXPECT_EQ(s_st.semi_mode, 3);
  gl->set_semi_transparency(0, 0);
  gl->set_texture_filter(5);
  EXPECT_EQ(gl->texture_filter(), 1);
  gl->set_texture_filter(0);
}

}  // namespace
