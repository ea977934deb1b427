#pragma once
// The set-up the hardware renderer benchmarks share: a hidden window per graphics API and the GPU
// on a back end with the typical frame's texture page and CLUT loaded as a game loads them.
#include <SDL.h>

#include <vector>

#include "bench/gp0_frames.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "tests/host/xvfb_support.h"

namespace hw_setup {

// Made once per API (SDL_WINDOW_OPENGL or SDL_WINDOW_VULKAN) and kept, on an X server of the
// benchmark's own (never the desktop it was started from); null without one.
inline SDL_Window *hidden_window(Uint32 api) {
  static SDL_Window *gl = nullptr, *vk = nullptr;
  SDL_Window *&w = api == SDL_WINDOW_VULKAN ? vk : gl;
  if (!w) {
    if (!xvfb_ensure_display().empty()) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    w = SDL_CreateWindow("bench", 0, 0, 640, 480, api | SDL_WINDOW_HIDDEN);
  }
  return w;
}

// The card's own context goes first (shutdown), then the GPU is built on backend at scale;
// software when init is null. False when no window or context could be made.
inline bool gpu_on(int backend, int scale, Uint32 api, void (*shutdown)(), int (*init)(SDL_Window *)) {
  gr_set_backend(0);
  shutdown();
  gr_set_backend(backend);
  gr_set_scale(scale);
  gpu_init();
  if (init) {
    SDL_Window *w = hidden_window(api);
    if (!w || !init(w)) return false;
  }
  // A 4-bit texture page at x 512 with noise and its CLUT at (0, 480), sent as transfers.
  std::vector<u16> page(64 * 256), clut(16);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 64; x++) page[y * 64 + x] = static_cast<u16>(((x + 512) * 7919 + y * 104729) & 0xFFFF);
  for (int i = 0; i < 16; i++) clut[i] = static_cast<u16>(i ? 0x1000 + i * 0x421 : 0);
  gr_vram_transfer_in(512, 0, 64, 256, page.data());
  gr_vram_transfer_in(0, 480, 16, 1, clut.data());
  gp0_frames::send(gp0_frames::draw_environment());
  return true;
}

}  // namespace hw_setup
