#pragma once
// Which part of the window one frame of Dear ImGui draw data can change against the frame drawn
// before it. A pixel's colour depends only on the ordered triangles that cover it (inside their
// clip rectangles), the clear colour and the textures: where every list's triangles are the same
// in the same order, the pixel is the same, so only the triangles between each list's unchanged
// head and unchanged tail need drawing again.
#include <cstdint>
#include <vector>

struct ImDrawData;

// A rectangle of framebuffer pixels, origin top left, x1/y1 exclusive.
struct UiDamageRect {
  int x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct UiDamageTracker {
  // One triangle as it is drawn: texture, clip rectangle and three vertices (position, texture
  // coordinate, colour), packed without padding so that two can be compared byte for byte.
  struct Tri {
    uint64_t texture;
    float clip[4];
    float v[3][4];
    uint32_t colour[3];
    uint32_t zero;
  };
  std::vector<std::vector<Tri>> lists;
  std::vector<std::vector<Tri>> spare;  // the frame before's lists, reused for their storage
  int fb_w = 0, fb_h = 0;
  float key[4] = {};  // display origin and framebuffer scale
  float clear[4] = {};
  bool kept = false;
};

// Returns the pixels that may differ from the frame kept last (the whole framebuffer when none is
// kept or the frame's size, origin, scale or clear colour changed) and keeps this frame.
UiDamageRect ui_damage_update(UiDamageTracker *t, const ImDrawData *d, int fb_w, int fb_h, const float clear[4]);
// Forgets the kept frame: the next update damages the whole framebuffer (new textures, a new
// framebuffer).
void ui_damage_reset(UiDamageTracker *t);
