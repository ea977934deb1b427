#pragma once
// A hidden window with an OpenGL context on Mesa's software rasteriser under a private Xvfb,
// shared by the OpenGL back end's tests of one process, and the two VRAM copies that the
// differential tests compare.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../host/xvfb_support.h"
#include "render_test_support.h"
#include "gpu/renderer_ops.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

namespace gltest {

inline std::vector<u16> &vram_gl() {
  static std::vector<u16> v(1024 * 512);
  return v;
}
inline std::vector<u16> &vram_sw() {
  static std::vector<u16> v(1024 * 512);
  return v;
}

// What the first context creation printed.
inline std::string &init_output() {
  static std::string s;
  return s;
}

inline SDL_Window *&window() {
  static SDL_Window *w = nullptr;
  return w;
}

// The context and its window go before a child process is forked.
inline void release_window() {
  if (s_ctx) gl_renderer_shutdown();
  if (window()) SDL_DestroyWindow(window());
  window() = nullptr;
}

// Opens the window when it is not there; empty text when it is, else why not.
inline std::string open_window() {
  if (window()) return std::string();
  std::string x = xvfb_ensure_display();
  if (!x.empty()) return x;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  window() = render_test::hidden_window("gl test", SDL_WINDOW_OPENGL, 640, 480);
  if (!window()) return std::string("window: ") + SDL_GetError();
  render_test::hold_display(release_window);
  return std::string();
}

// (Re)creates the context at a scale, with the CPU copy given to the table first.
inline bool make_context(int scale, std::string *printed = nullptr) {
  const gr_backend_ops *gl = gl_backend_table();
  if (!open_window().empty()) return false;
  if (s_ctx) gl_renderer_shutdown();
  std::fill(vram_gl().begin(), vram_gl().end(), u16(0));
  gl->init(vram_gl().data());
  gl->set_scale(scale);
  testing::internal::CaptureStdout();
  const int ok = gl_renderer_init_context(window());
  const std::string out = testing::internal::GetCapturedStdout();
  if (printed) *printed = out;
  if (init_output().empty()) init_output() = out;
  return ok == 1;
}

// A ready context at a scale, made once and kept while the scale stays the same.
inline bool ensure_context(int scale) {
  if (s_ctx && s_raster_ok && s_scale == scale) return true;
  return make_context(scale);
}

#define GL_TEST_NEED_CONTEXT(scale)                                                          \
  do {                                                                                       \
    const std::string why_ = gltest::open_window();                                          \
    if (!why_.empty()) GTEST_SKIP() << why_;                                                 \
    ASSERT_TRUE(gltest::ensure_context(scale)) << gltest::init_output();                    \
  } while (0)

// Starts both back ends from the same CPU copy: software on its own array, the card restaged
// from the other.
inline void reset_both(const std::vector<u16> &start) {
  const gr_backend_ops *gl = gl_backend_table();
  gl_renderer_flush_cpu_uploads();
  vram_gl() = start;
  gl->init(vram_gl().data());
  gl_renderer_restage_vram_after_savestate();
  vram_sw() = start;
}

using Scene = std::function<void(const gr_backend_ops *)>;

// Runs a scene on software and on the card; returns the card's VRAM after read-back and leaves
// software's in vram_sw().
inline std::vector<u16> run_both(const std::vector<u16> &start, const Scene &scene) {
  reset_both(start);
  SW_BACKEND.init(vram_sw().data());
  scene(&SW_BACKEND);
  const gr_backend_ops *gl = gl_backend_table();
  gl->init(vram_gl().data());
  scene(gl);
  gl_renderer_sync_cpu();
  return vram_gl();
}

inline int count_diff(const std::vector<u16> &a, const std::vector<u16> &b, int *first = nullptr) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (first && n == 0) *first = int(i);
      ++n;
    }
  return n;
}

// The window as a screenshot taken at the next swap shows it (RGB, top row first): hooks that
// keep the screenshot's pixels here.
inline std::vector<uint8_t> &window_rgb() {
  static std::vector<uint8_t> rgb;
  return rgb;
}
inline int &window_rgb_w() {
  static int w = 0;
  return w;
}

inline GlHostHooks window_grab_hooks() {
  GlHostHooks hooks{};
  hooks.shot_take = [](char *path, int cap) {
    std::snprintf(path, size_t(cap), "%s/gl_window_%d.png", PSX_TEST_BINARY_DIR, int(getpid()));
    return 1;
  };
  hooks.write_png_rgb_file = [](const char *, const uint8_t *rgb, int w, int h) {
    window_rgb().assign(rgb, rgb + size_t(w) * size_t(h) * 3);
    window_rgb_w() = w;
    return 1;
  };
  return hooks;
}

}  // namespace gltest
