#pragma once
// Drawing helpers of the host's 640-wide overlay panels (save-state menu, rewind strip): fills,
// 8 x 8 text and the pad button icons, all clipped to the panel.
#include <cstdint>

struct PanelCanvas {
  uint32_t *pixels;
  int width, height;  // pitch = width pixels
};

void panel_fill(const PanelCanvas &c, int x, int y, int w, int h, uint32_t colour);
// Text at scale 1 (8 pixels a character) or 2; only set bits are drawn.
void panel_text(const PanelCanvas &c, int x, int y, const char *text, uint32_t colour, int scale = 1);
// Icons with their top row at top_row (427 on the save-state panel); band is the ground colour
// the circle's inner disc is drawn in.
void panel_icon_square(const PanelCanvas &c, int x, int top_row, uint32_t colour);
void panel_icon_cross(const PanelCanvas &c, int x, int top_row, uint32_t colour);
void panel_icon_circle(const PanelCanvas &c, int x, int top_row, uint32_t colour, uint32_t band);
void panel_icon_dpad(const PanelCanvas &c, int x, int top_row, uint32_t colour);
// A 128 x 96 thumbnail scaled by nearest pixel to w x h at (x, y); force_alpha sets alpha 0xFF.
void panel_thumb(const PanelCanvas &c, int x, int y, int w, int h, const uint32_t *thumb, bool force_alpha);
