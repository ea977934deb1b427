// The widescreen engine's presence in the GPU. Native-wide drawing is not configured here, so
// every transform is the identity and the cull window is the drawing area.
#include "gpu/widescreen.h"

#include "gpu/gpu_internal.h"

i32 g_ws_bd_stretch_on = 0;
i32 g_ws_bd_stretch_pct = 0;
i32 ws_mode = 0;
i32 ws_fb_base[4] = {};
i32 ws_fb_base_count = 0;

void ws_note_fb_base(i32 x) {
  for (i32 i = 0; i < ws_fb_base_count; i++)
    if (ws_fb_base[i] == x) return;
  // A full list drops its oldest entry by shifting the rest down, so 0, 320, 640, 512 followed by
  // 768 becomes 320, 640, 512, 768. A base already in the list has returned above and keeps its
  // place.
  if (ws_fb_base_count == 4) {
    for (int i = 0; i < 3; i++) ws_fb_base[i] = ws_fb_base[i + 1];
    ws_fb_base_count = 3;
  }
  ws_fb_base[ws_fb_base_count++] = x;
}

i32 ws_disp_w() { return gpu_crtc_width(); }

i32 ws_nw_offset() { return 0; }

void ws_nw_sync_target() {}

int ws_axis_aligned_quad(const int x[4], const int y[4]) {
  int minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
  for (int i = 1; i < 4; i++) {
    if (x[i] < minx) minx = x[i];
    if (x[i] > maxx) maxx = x[i];
    if (y[i] < miny) miny = y[i];
    if (y[i] > maxy) maxy = y[i];
  }
  // A quad with no width or height is refused here, since its left and right (or top and bottom)
  // tests below would both match.
  if (minx == maxx || miny == maxy) return 0;
  // Each vertex sets one bit: 1 left top, 2 right top, 4 left bottom, 8 right bottom. The sum is
  // 15 only when the four vertices take four different corners, in whatever order.
  unsigned corners = 0;
  for (int i = 0; i < 4; i++) {
    bool left = x[i] == minx, top = y[i] == miny;
    if (!left && x[i] != maxx) return 0;
    if (!top && y[i] != maxy) return 0;
    corners |= 1u << ((left ? 0 : 1) + (top ? 0 : 2));
  }
  return corners == 15u;
}

void ws_expand_fullscreen_rect(int *, int, int *, int) {}
int psx_ws_prim_in_backdrop() { return 0; }
void ws_hook_vertices(u8, int *, int *, int) {}
void ws_hook_rect(u8, int *, int, int *, int) {}
int ws_hook_sprite_width(u8, int *, int, int w) { return w; }
void ws_cull_window(int *, int *, int *, int *) {}
void ws_fill_wide_clear(int, int, int, u16) {}
void ws_note_draw_area() {}
void ws_on_display_enable_write(u32, int) {}
void ws_vblank_roll() {}
void ws_on_gpu_reset() {}
