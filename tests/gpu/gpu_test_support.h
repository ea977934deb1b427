#pragma once
// Shared helpers of the GPU tests: a freshly reset GPU, GP0/GP1 word feeding, VRAM access and a
// recording renderer table for tests where only the decoded operations matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

namespace gpu_test {

inline void gp0(std::initializer_list<u32> words) {
  for (u32 w : words) {
    gpu_set_gp0_source(static_cast<i32>(GPU_GP0_PORT_ADDR));
    gpu_write_gp0(w);
  }
}

inline void gp1(u32 word) { gpu_write_gp1(word); }

inline u16 px(int x, int y) { return gpu_get_vram()[((y & 511) << 10) + (x & 1023)]; }
inline void set_px(int x, int y, u16 v) { gpu_get_vram()[((y & 511) << 10) + (x & 1023)] = v; }

// A 24-bit command colour from 5-bit channels.
inline u32 rgb5(u32 r, u32 g, u32 b) { return (r << 3) | (g << 11) | (b << 19); }
inline u32 xy(int x, int y) { return (static_cast<u32>(x) & 0x7FF) | ((static_cast<u32>(y) & 0x7FF) << 16); }

// Number of VRAM pixels different from zero inside a rectangle.
inline int count_nonzero(int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) n += px(x, y) != 0;
  return n;
}

// One decoded renderer call.
struct Call {
  std::string op;
  std::vector<int> args;
};

extern std::vector<Call> g_calls;
// Software table with the drawing slots replaced by recorders; VRAM access stays real.
const gr_backend_ops *recording_backend();

// A freshly initialised GPU on the software back end with a zero VRAM.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    gr_set_scale(1);
    gpu_init();
    // Drawing area covering all of VRAM, no offset.
    gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u});
  }
  void TearDown() override {
    g_b = &SW_BACKEND;
    gr_set_scale(1);
  }
  void record() {
    g_calls.clear();
    g_b = recording_backend();
  }
};

}  // namespace gpu_test
