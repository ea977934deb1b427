// Overlay panel drawing: fills, 8 x 8 text and the pad button icons.
#include "launcher/menu/panel_draw.h"

#include <cstdlib>
#include <string>

#include "host/present/osd_font.h"
#include "launcher/menu/menu_font.h"

namespace {

// Drops a pixel outside the canvas, so callers may pass shapes that lie partly or wholly off the
// panel. The sign checks must come before the casts, as a negative coordinate would turn into a
// huge index.
void put(const PanelCanvas &c, int x, int y, uint32_t colour) {
  if (x >= 0 && y >= 0 && x < c.width && y < c.height) c.pixels[size_t(y) * size_t(c.width) + size_t(x)] = colour;
}

}  // namespace

void panel_fill(const PanelCanvas &c, int x, int y, int w, int h, uint32_t colour) {
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) put(c, xx, yy, colour);
}

// Each character advances 8 * scale pixels, so text neither wraps nor stops at the right edge;
// what runs over is clipped.
void panel_text(const PanelCanvas &c, int x, int y, const char *text, uint32_t colour, int scale) {
  // The loop's pointer runs through this string, so it has to live until the last glyph is drawn.
  const std::string plain = osd_ascii_text(text);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(plain.c_str()); *p; ++p, x += 8 * scale) {
    const uint8_t *g = menu_font_glyph8x8(*p);
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col)
        if (g[r] & (1u << col)) panel_fill(c, x + col * scale, y + r * scale, scale, scale, colour);
  }
}

// The icons keep their shapes relative to the save-state panel's hint row (427).
void panel_icon_square(const PanelCanvas &c, int x, int top, uint32_t colour) {
  panel_fill(c, x + 3, top, 13, 2, colour);
  panel_fill(c, x + 3, top + 11, 13, 2, colour);
  panel_fill(c, x + 3, top, 2, 13, colour);
  panel_fill(c, x + 14, top, 2, 13, colour);
}

void panel_icon_cross(const PanelCanvas &c, int x, int top, uint32_t colour) {
  for (int i = 0; i <= 10; ++i) {
    // The two strokes start 10 pixels apart and meet at i = 5, where both are at x + 9.
    panel_fill(c, x + 4 + i, top + i, 2, 1, colour);
    panel_fill(c, x + 14 - i, top + i, 2, 1, colour);
  }
}

void panel_icon_circle(const PanelCanvas &c, int x, int top, uint32_t colour, uint32_t band) {
  const int cx = x + 9, cy = top + 6;
  for (int dy = -8; dy <= 8; ++dy)
    for (int dx = -8; dx <= 8; ++dx) {
      // Squared distance saves a root: up to 25 (radius 5) is the inner disc, up to 64 (radius 8)
      // the ring. Offset (8, 0) gives 64 and is drawn; (6, 6) gives 72 and keeps the ground.
      const int d2 = dx * dx + dy * dy;
      if (d2 <= 25)
        put(c, cx + dx, cy + dy, band);
      else if (d2 <= 64)
        put(c, cx + dx, cy + dy, colour);
    }
}

void panel_icon_dpad(const PanelCanvas &c, int x, int top, uint32_t colour) {
  panel_fill(c, x + 7, top - 1, 5, 15, colour);
  panel_fill(c, x + 2, top + 4, 15, 5, colour);
}

void panel_thumb(const PanelCanvas &c, int x, int y, int w, int h, const uint32_t *thumb, bool force_alpha) {
  for (int yy = 0; yy < h; ++yy)
    for (int xx = 0; xx < w; ++xx) {
      // The source size is fixed, so thumb must hold 128 * 96 pixels. At w = 120 the last column,
      // 119, reads source column 119 * 128 / 120 = 126, so the index stays inside the row.
      const uint32_t px = thumb[size_t(yy * 96 / h) * 128 + size_t(xx * 128 / w)];
      put(c, x + xx, y + yy, force_alpha ? (px | 0xFF000000u) : px);
    }
}
