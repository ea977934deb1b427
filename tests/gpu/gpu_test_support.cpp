/*
 * Builds a renderer table that logs drawing calls instead of performing them. The table starts as
 * a copy of the software one, and its replaced slots append the operation's name and arguments to
 * one shared list. A test installs it through the fixture's record(), which empties the list
 * first, then feeds GP0 words and compares the logged calls with what it expects.
 */
#include "gpu_test_support.h"

namespace gpu_test {

std::vector<Call> g_calls;

namespace {

// Colours and other u16 arguments widen to int, so expected values are written without sign
// extension.
void rec(const char *op, std::initializer_list<int> args) { g_calls.push_back({op, args}); }

gr_backend_ops make_recording() {
  // Slots not assigned below keep their software functions, so VRAM reads and writes still work
  // while recording.
  gr_backend_ops t = SW_BACKEND;
  t.name = "recording";
  t.set_semi_transparency = [](int e, int m) { rec("set_semi_transparency", {e, m}); };
  t.set_color_modulation = [](int r, int g, int b, int raw) { rec("set_color_modulation", {r, g, b, raw}); };
  t.fill_rect = [](int x, int y, int w, int h, u16 c) { rec("fill_rect", {x, y, w, h, c}); };
  t.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) { rec("copy_rect", {sx, sy, dx, dy, w, h}); };
  t.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    rec("draw_flat_triangle", {x0, y0, x1, y1, x2, y2, c});
  };
  t.draw_gouraud_triangle = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    rec("draw_gouraud_triangle", {x0, y0, c0, x1, y1, c1, x2, y2, c2});
  };
  t.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                int y2, int u2, int v2, u16 cx, u16 cy, u16 tp) {
    rec("draw_textured_triangle", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp});
  };
  // Each vertex takes five entries (x, y, u, v, colour), so the second vertex's colour is args[9]
  // and raw is args[18].
  t.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, int c0, int x1, int y1, int u1,
                                       int v1, int c1, int x2, int y2, int u2, int v2, int c2, u16 cx,
                                       u16 cy, u16 tp, int raw) {
    rec("draw_shaded_textured_triangle",
        {x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw});
  };
  t.draw_flat_rect = [](int x, int y, int w, int h, u16 c) { rec("draw_flat_rect", {x, y, w, h, c}); };
  t.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    rec("draw_textured_rect", {x, y, w, h, u, v, cx, cy, tp});
  };
  t.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx,
                                   u16 cy, u16 tp) {
    rec("draw_textured_rect_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, tp});
  };
  t.draw_line = [](int x0, int y0, int x1, int y1, u16 c) { rec("draw_line", {x0, y0, x1, y1, c}); };
  t.draw_shaded_line = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    rec("draw_shaded_line", {x0, y0, c0, x1, y1, c1});
  };
  return t;
}

const gr_backend_ops s_recording = make_recording();

}  // namespace

// The table has static lifetime, so g_b may keep this pointer.
const gr_backend_ops *recording_backend() { return &s_recording; }

}  // namespace gpu_test
