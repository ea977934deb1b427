#pragma once
// What the OpenGL and Vulkan back ends' tests share: the hidden window a context is made on, and
// the whole-VRAM comparison of a card's read-back with the software renderer's.
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"

namespace render_test {

// A hidden window for one graphics API (SDL_WINDOW_OPENGL or SDL_WINDOW_VULKAN in flags); null
// when the video subsystem or the window cannot be made (SDL_GetError says why). On a loaded
// machine the server now and then turns a new connection away (SDL: "x11 not available") just
// after another closed: tried again for a few seconds.
inline SDL_Window *hidden_window(const char *title, Uint32 flags, int w, int h) {
  for (int attempt = 0; attempt < 50; attempt++) {
    if (attempt) SDL_Delay(100);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) continue;
    if (SDL_Window *win = SDL_CreateWindow(title, 0, 0, w, h, flags | SDL_WINDOW_HIDDEN)) return win;
  }
  return nullptr;
}

// What this process holds on the X server (windows, contexts) lets go before a child is forked:
// a child speaking over its parent's connection takes replies meant for the other side, and the
// connection dies for both. Each holder opens again on its next use.
inline std::vector<void (*)()> &display_holders() {
  static std::vector<void (*)()> holders;
  return holders;
}

inline void hold_display(void (*release)()) {
  for (void (*f)() : display_holders())
    if (f == release) return;
  display_holders().push_back(release);
}

// Releases every holder's windows and closes SDL's connection to the server.
inline void release_display() {
  for (void (*f)() : display_holders()) f();
  while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The whole VRAM as the current back end reads it out.
inline std::vector<u16> read_vram() {
  std::vector<u16> v(size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT);
  gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, v.data());
  return v;
}

// Every colour channel within one 5-bit step and the same mask bit.
inline bool within_step(u16 a, u16 b) {
  if ((a & 0x8000) != (b & 0x8000)) return false;
  for (int shift = 0; shift < 15; shift += 5) {
    const int d = int((a >> shift) & 31) - int((b >> shift) & 31);
    if (d < -1 || d > 1) return false;
  }
  return true;
}

// Words of a card's VRAM that differ from software's: outside rows y0 to y1 (exclusive), with
// the first eight described, and inside them (in_band), far_in_band of those by more than one
// colour step.
struct VramDiff {
  int outside = 0, in_band = 0, far_in_band = 0;
  std::string first;
};

inline VramDiff diff_vram(const std::vector<u16> &card, const std::vector<u16> &sw, const char *card_name, int y0 = 0,
                          int y1 = 0) {
  VramDiff d;
  for (size_t i = 0; i < card.size() && i < sw.size(); i++) {
    if (card[i] == sw[i]) continue;
    const int y = int(i / GPU_VRAM_WIDTH);
    if (y >= y0 && y < y1) {
      d.in_band++;
      if (!within_step(card[i], sw[i])) d.far_in_band++;
      continue;
    }
    if (d.outside++ < 8) {
      char line[96];
      std::snprintf(line, sizeof line, " (%d,%d) %s %04X software %04X", int(i % GPU_VRAM_WIDTH), y, card_name, card[i],
                    sw[i]);
      d.first += line;
    }
  }
  return d;
}

}  // namespace render_test
