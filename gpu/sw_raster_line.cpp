// Lines: a Bresenham walk with both end points drawn; at internal scales each point becomes an
// s x s block. Lines are never stretched in widescreen surfaces.
#include <cstdlib>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace {

// Each surface applies its own clip, so a point rejected for VRAM can still land in the side
// columns of the widescreen surface.
inline void plot_point(i32 x, i32 y, u16 colour, bool semi) {
  if (x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2) {
    gpu_vram_dirty_mark_row(static_cast<unsigned>(y));
    sw_plot(g_vram + (y << 10) + x, colour, semi);
  }
  const i32 s = g_scale;
  if (g_hr) {
    SwTarget t = sw_target_hr();
    for (i32 j = 0; j < s; j++) {
      i32 yy = s * y + j;
      if (yy < t.clip_y1 || yy > t.clip_y2) continue;
      for (i32 i = 0; i < s; i++) {
        i32 xx = s * x + i;
        if (xx < t.clip_x1 || xx > t.clip_x2) continue;
        sw_plot(g_hr + static_cast<size_t>(yy) * g_hr_w + xx, colour, semi);
      }
    }
  }
  if (g_wide_cur) {
    const i32 d = g_wide_off - g_wide_cur_base;
    const i32 ww = s * g_wide_w;
    // Only rows follow the clip rectangle here; columns are limited by the surface width alone.
    // With s = 2 and g_clip_y2 = 239, yhi is 479, which keeps both sub-rows of the last line.
    const i32 ylo = s * g_clip_y1 > 0 ? s * g_clip_y1 : 0;
    const i32 yhi = s * (g_clip_y2 + 1) - 1;
    for (i32 j = 0; j < s; j++) {
      i32 yy = s * y + j;
      if (yy < 0 || yy >= s * 512 || yy < ylo || yy > yhi) continue;
      for (i32 i = 0; i < s; i++) {
        i32 xx = s * (x + d) + i;
        if (xx < 0 || xx >= ww) continue;
        sw_plot(g_wide_cur + static_cast<size_t>(yy) * ww + xx, colour, semi);
      }
    }
  }
}

// Walks the line and asks colour_at(step) for each point's colour.
template <typename ColourAt>
void walk_line(int x0, int y0, int x1, int y1, ColourAt colour_at) {
  if (!g_vram) return;
  const bool semi = g_semi_trans_enabled != 0;
  const i32 dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const i32 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  i32 err = dx - dy;
  i32 x = x0, y = y0, k = 0;
  for (;;) {
    plot_point(x, y, colour_at(k), semi);
    if (x == x1 && y == y1) break;
    // Both tests use the error from before either step, so one pass may move in x and y together.
    // From (0,0) to (3,1) the points are (0,0), (1,0), (2,1), (3,1).
    i32 e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    k++;
  }
}

}  // namespace

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
  walk_line(x0, y0, x1, y1, [colour](i32) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
  // n equals the number of steps walk_line takes, so the last point gets exactly c1. A
  // single-point line would otherwise divide by zero.
  i32 n = std::abs(x1 - x0) > std::abs(y1 - y0) ? std::abs(x1 - x0) : std::abs(y1 - y0);
  if (n == 0) n = 1;
  const i32 r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const i32 dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
  walk_line(x0, y0, x1, y1, [=](i32 k) {
    // Division truncates towards zero: red going from 10 to 0 over 4 steps gives 8 at k = 1.
    // Values stay between the two ends, so no clamp is needed before packing.
    return static_cast<u16>((r0 + k * dr / n) | ((g0 + k * dg / n) << 5) | ((b0 + k * db / n) << 10));
  });
}
