// Vertical split-screen detection from the drawing-area changes, and the local viewport of one
// player's half widened to the display aspect (netplay shows each player only their own half).
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen/ws_internal.h"

namespace {

// What one frame's drawing areas showed. A width of 0 means no usable drawing area was seen yet.
struct SplitTrace {
  u8 left, right;
  i16 w, h;
};

SplitTrace split_trace_this = {}, split_trace_last = {};
// Vblanks since each half was last drawn; 255 stands for not seen or long ago.
u8 split_recent_left_age = 255, split_recent_right_age = 255;
i16 split_recent_display_w = 0, split_recent_display_h = 0;
i32 ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0;

// Each half may be up to eight vblanks old, so a game that draws the two players in alternate
// frames still counts as split.
bool split_recent() { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

// Stops at 255; wrapping to 0 would make a half that vanished long ago look freshly drawn.
u8 age_up(u8 a) { return a == 255 ? a : static_cast<u8>(a + 1); }

}  // namespace

void split_trace_reset() {
  split_trace_this = split_trace_last = SplitTrace{};
  split_recent_display_w = split_recent_display_h = 0;
  split_recent_left_age = split_recent_right_age = 255;
}

void split_trace_note_draw_area() {
  const i32 W = gpu_crtc_width();
  gpu_display_info d;
  gpu_get_display_info(&d);
  const i32 H = d.height;
  // Small, 24-bit, disabled or odd-width displays are ignored, the last because they have no exact
  // middle.
  if (H < 128 || W < 256 || d.depth24 || d.disabled || (W & 1)) return;
  // The display must lie wholly inside the 1024 by 512 video memory.
  if (d.display_x + W > 1024 || d.display_y + H > 512) return;
  const i32 l = g_gpu.draw_area_left, r = g_gpu.draw_area_right;
  if (r <= l || g_gpu.draw_area_bottom <= g_gpu.draw_area_top) return;
  // Halves seen at different display sizes within one frame must not combine into a split, so a
  // size change drops the earlier finds.
  if (split_trace_this.w && (split_trace_this.w != W || split_trace_this.h != H))
    split_trace_this.left = split_trace_this.right = 0;
  split_trace_this.w = static_cast<i16>(W);
  split_trace_this.h = static_cast<i16>(H);
  // Edge tolerance: a 32nd of the width, but at least 8. It is 10 pixels at width 320 and 20 at
  // 640.
  const i32 t = W > 287 ? W >> 5 : 8;
  const i32 M = d.display_x + W / 2;
  // At width 320 and display x 0 the middle is 160, so the left half needs a left edge up to 10
  // and a right edge from 149 to 169. The right half needs a left edge from 150 to 170 and a right
  // edge of at least 309.
  if (l <= d.display_x + t && r >= M - 1 - t && r <= M - 1 + t) split_trace_this.left = 1;
  if (l >= M - t && l <= M + t && r >= d.display_x + W - 1 - t) split_trace_this.right = 1;
}

void split_trace_vblank() {
  split_trace_last = split_trace_this;
  // A new display size voids the old ages, and only halves seen in this frame start again at 0. A
  // frame with no usable drawing area has width 0 and goes to the other branch, where both ages
  // simply grow.
  if (split_trace_this.w && (split_trace_this.w != split_recent_display_w ||
                             split_trace_this.h != split_recent_display_h)) {
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_trace_this.w;
    split_recent_display_h = split_trace_this.h;
    if (split_trace_this.left) split_recent_left_age = 0;
    if (split_trace_this.right) split_recent_right_age = 0;
  } else {
    split_recent_left_age = split_trace_this.left ? 0 : age_up(split_recent_left_age);
    split_recent_right_age = split_trace_this.right ? 0 : age_up(split_recent_right_age);
  }
  // Must come after the ages are updated, since they are taken from this record.
  split_trace_this = SplitTrace{};
}

int gpu_last_frame_vertical_split_screen() { return split_recent() ? 1 : 0; }

int gpu_vertical_split_debug(int *recent, int *left_age, int *right_age) {
  // Below 9 is the same limit as in split_recent; both must change together.
  const int r = split_recent_left_age < 9 && split_recent_right_age < 9;
  if (recent) *recent = r;
  if (left_age) *left_age = split_recent_left_age;
  if (right_age) *right_age = split_recent_right_age;
  return r;
}

int ws_local_viewport_in_force() {
  return ws_local_viewport_cfg && ws_mode == 2 && ws_cfg_wider() && split_recent();
}

// Returns 1 only when the half gains at least two pixels. Once the display checks pass, the
// outputs are filled even if the answer is 0; before that they are untouched. Each output pointer
// may be null.
int ws_local_viewport_layout(int *vx, int *half_out, int *wide_out, int *side_out) {
  gpu_display_info d;
  gpu_get_display_info(&d);
  const i32 W = gpu_crtc_width();
  if (W <= 1 || d.disabled || d.depth24 || (W & 1)) return 0;
  const i32 half = W / 2;
  // Rounded width for the full display aspect: height 240 at 16:9 gives 3844 / 9 = 427. With a
  // half of 160 the extra is 267, each side gets 133, and the wide width is 426.
  const i32 target = (d.height * ws_cfg_num + ws_cfg_den / 2) / ws_cfg_den;
  const i32 extra = (half > target ? half : target) - half;
  const i32 side = extra / 2;
  if (vx) *vx = d.display_x + (ws_local_viewport_slot == 1 ? half : 0);
  if (half_out) *half_out = half;
  if (wide_out) *wide_out = half + 2 * side;
  if (side_out) *side_out = side;
  return extra > 1 ? 1 : 0;
}

int ws_local_viewport_draw_target(int *x) {
  if (!ws_local_viewport_in_force()) return 0;
  int vx = 0, half = 0;
  if (!ws_local_viewport_layout(&vx, &half, nullptr, nullptr)) return 0;
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (half <= 0 || d.height <= 0) return 0;
  // Any overlap with the player's half is enough. The right and bottom edges of the drawing area
  // are inclusive, hence the different comparisons on the two sides.
  if (g_gpu.draw_area_right < vx || g_gpu.draw_area_left >= vx + half) return 0;
  if (g_gpu.draw_area_bottom < d.display_y || g_gpu.draw_area_top >= d.display_y + d.height) return 0;
  if (x) *x = vx;
  return 1;
}

int gpu_ws_netplay_local_viewport_width() {
  if (!ws_local_viewport_in_force()) return 0;
  gpu_display_info d;
  gpu_get_display_info(&d);
  if (d.disabled || d.depth24 || d.width <= 1 || (d.width & 1) || d.height == 0) return 0;
  const i32 half = d.width / 2;
  const i32 target = (d.height * ws_cfg_num + ws_cfg_den / 2) / ws_cfg_den;
  const i32 extra = (half > target ? half : target) - half;
  // Halving and doubling the extra keeps both sides equal, matching the wide width from
  // ws_local_viewport_layout; an odd pixel is dropped.
  return extra > 1 ? half + 2 * (extra / 2) : 0;
}

// A result of 0 is ambiguous: it means no viewport, or a left half that starts at x 0.
int gpu_ws_netplay_local_viewport_base_x() {
  int vx = 0;
  if (!ws_local_viewport_in_force() || !ws_local_viewport_layout(&vx, nullptr, nullptr, nullptr)) return 0;
  return vx;
}

// Any slot other than 1 selects the left half. Both settings are stored before the target is
// synchronised, so that step sees the new state.
void gpu_ws_set_netplay_local_viewport(int enable, int slot) {
  ws_local_viewport_cfg = enable != 0;
  ws_local_viewport_slot = slot == 1 ? 1 : 0;
  ws_nw_sync_target();
}

// The left edge from which other widescreen code measures. Outside a local viewport it is 0,
// whatever the display's own x is.
i32 ws_screen_base() {
  int vx = 0;
  if (ws_local_viewport_in_force() && ws_local_viewport_layout(&vx, nullptr, nullptr, nullptr)) return vx;
  return 0;
}
