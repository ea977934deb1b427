// Widescreen surfaces of the OpenGL back end. The widescreen engine that chooses their width
// and bases is not part of this program yet, so no surface is ever configured: the slots keep
// the configuration they are given and answer as a back end without surfaces does.
#include "render/gl/gl_internal.h"

namespace {

int s_wide_w = 0;
int s_wide_off = 0;
int s_wide_fast = 0;

}  // namespace

void gl_wide_reset() {
  s_wide_w = 0;
  s_wide_off = 0;
}

void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }

void glb_wide_configure(int wide_width, int side_offset) {
  s_wide_w = wide_width > 0 ? wide_width : 0;
  s_wide_off = side_offset > 0 ? side_offset : 0;
}
void glb_wide_set_target(int) {}
void glb_wide_disable_target() {}
void glb_wide_clear(int, int, int, u16) {}
void glb_wide_clear_margins(int, int, int, u16, u32) {}
// No surface exists to read: 0 rows, so the caller presents the 4:3 picture.
int glb_render_wide_display(u32 *, int, int, int, int) { return 0; }
int glb_wide_dump_full(u32 *, int, int *out_w, int *out_h, int) {
  if (out_w) *out_w = 0;
  if (out_h) *out_h = 0;
  return 0;
}

int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
