// Widescreen surfaces of the software back end. No surface is created yet: draws are never
// mirrored and there is nothing to present or clear.
#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

void sw_free_wide_surfaces() {
  g_wide_cur = nullptr;
  g_wide_cur_base = 0;
}

void sw_wide_configure(int wide_width, int side_offset) {
  if (wide_width <= 0) {
    sw_free_wide_surfaces();
    g_wide_w = 0;
    g_wide_off = 0;
    return;
  }
  g_wide_w = wide_width;
  g_wide_off = side_offset;
}

void sw_wide_set_target(int) {}
void sw_wide_disable_target() { g_wide_cur = nullptr; }
void sw_wide_clear(int, int, int, u16) {}
void sw_wide_clear_margins(int, int, int, u16, u32) {}
int sw_render_wide_display(u32 *, int, int, int, int) { return 0; }
int sw_wide_dump_full(u32 *, int, int *, int *, int) { return 0; }
int sw_wide_width() { return g_wide_w; }
