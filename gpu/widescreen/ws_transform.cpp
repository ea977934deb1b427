// Widescreen primitive transforms and sprite tags: squashing 2D sprites and HUD elements about the
// point they are attached to (squash mode), moving HUD elements out to the widened edges and
// stretching backdrops (native wide), the wide cull window, and the per-primitive question
// whether a primitive belongs to the 2D backdrop.
#include <algorithm>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen/ws_internal.h"

namespace {

// The key is the low 21 bits of a packet address with the two lowest cleared; 0 marks an empty
// slot.
struct WsTag {
  u32 key;
  u32 frame;
  i32 anchor;
};

// Must stay a power of two that agrees with the 0xFFF index mask used for probing.
constexpr int kTagSlots = 4096;
WsTag ws_tags[kTagSlots] = {};

u32 s_bg_phase_frame = static_cast<u32>(-1);
int s_bg_phase_over = 0;

// A tag counts only while it is at most two frames old.
inline bool fresh(const WsTag &t, u32 f) { return f - t.frame <= 2; }

// Checks all eight slots and does not stop at an empty or stale one. The range must match the one
// psx_ws_sprite_tag stores into, or tags could become unreachable.
int probe(u32 key, i32 *anchor) {
  const u32 f = ws_frame(), s = key >> 2;
  for (u32 i = 0; i < 8; i++) {
    const WsTag &t = ws_tags[(s + i) & 0xFFF];
    if (t.key == key && fresh(t, f)) {
      if (anchor) *anchor = t.anchor;
      return 1;
    }
  }
  return 0;
}

// Resets the phase at the first use in a new frame, so readers and writers of the flag must call
// this first or they see the previous frame's answer.
void phase_roll() {
  const u32 f = ws_frame();
  if (s_bg_phase_frame != f) {
    s_bg_phase_frame = f;
    s_bg_phase_over = 0;
  }
}

bool plain43() { return gpu_ws_present_native_43() != 0; }

void bounds(const int *xs, int n, int *mn, int *mx) {
  *mn = *mx = xs[0];
  for (int i = 1; i < n; i++) {
    *mn = std::min(*mn, xs[i]);
    *mx = std::max(*mx, xs[i]);
  }
}

bool is_polygon(u8 op) { return op >= 0x20 && op <= 0x3F; }

// A rectangle that covers the whole display, or a large one: never a HUD element.
bool fullscreen_or_large(int x, int y, int w, int h) {
  const int base = ws_screen_base(), dw = ws_disp_w(), H = ws_disp_h();
  if (x <= base && x + w >= base + dw && y <= 0 && y + h >= H) return true;
  // On a 320 by 240 screen this catches anything wider than 160 and taller than 60.
  return w > dw / 2 && h > H / 4;
}

bool auto_ui_ready() {
  return ws_auto_ui_squash && ws_squashing() && !plain43() && ws_packet_addr() != -1;
}

}  // namespace

i32 ws_packet_addr() { return g_gpu.gp0_cmd_source_addr; }

// --- Tags ----------------------------------------------------------------------------------------

int ws_tag_lookup(i32 *anchor) {
  const i32 a = ws_packet_addr();
  if (ws_mode == 0 || a == -1) return 0;
  // No tag is fresh when the newest one is not.
  if (ws_frame() - ws_last_tag_stamp > 2) return 0;
  // The game may tag the ordering-table link word in front of the packet or the packet itself.
  const u32 k1 = (static_cast<u32>(a) - 4) & 0x1FFFFC, k2 = static_cast<u32>(a) & 0x1FFFFC;
  // The address four bytes earlier is tried first, so a tag on the link word wins over one on the
  // packet itself.
  return probe(k1, anchor) || probe(k2, anchor);
}

int psx_ws_prim_is_tagged() { return ws_tag_lookup(nullptr); }

int ws_tagged_anchor(i32 *anchor) {
  if (!ws_squashing() || plain43()) return 0;
  return ws_tag_lookup(anchor);
}

i32 psx_ws_sprite_tag(PsxCpuContext *ctx) {
  if (ws_mode == 0 || ws_anchor_addr == 0 || !ctx) return 0;
  // Register 4 is a0, the first argument of the guest function, here taken as the packet address.
  // The key is masked just as in ws_tag_lookup.
  const u32 key = ctx->gpr[4] & 0x1FFFFC;
  if (key == 0) return 0;
  const u32 word = ctx->read_word ? ctx->read_word(ws_anchor_addr) : 0;
  const i32 anchor = static_cast<i16>(word & 0xFFFF);
  const u32 f = ws_frame(), s = (key >> 2) & 0xFFF;
  int slot = -1;
  // First choice is an empty slot or the one already holding this key, so tagging a packet again
  // refreshes its entry in place.
  for (u32 i = 0; i < 8 && slot < 0; i++) {
    const u32 j = (s + i) & 0xFFF;
    if (ws_tags[j].key == 0 || ws_tags[j].key == key) slot = static_cast<int>(j);
  }
  if (slot < 0) {
    // Next choice is a tag at least three frames old, which no lookup would accept any more. The
    // home slot is left out because it is the fallback below anyway, and stopping at 1 keeps the
    // unsigned counter from wrapping.
    for (u32 i = 7; i >= 1 && slot < 0; i--) {
      const u32 j = (s + i) & 0xFFF;
      if (f - ws_tags[j].frame >= 3) slot = static_cast<int>(j);
    }
  }
  if (slot < 0) slot = static_cast<int>(s);
  ws_tags[slot] = WsTag{key, f, anchor};
  // ws_tag_lookup uses this stamp to skip probing when no tag can still be fresh.
  ws_last_tag_stamp = f;
  return anchor;
}

// --- Anchors -------------------------------------------------------------------------------------

int ws_ui_anchor_for_bounds(int x, int w, int dw) {
  // Compares six times the item's centre with multiples of the width, which sorts it into thirds
  // without division. At width 320, x = 20 and w = 16 give 168 < 640, the left edge; x = 280 gives
  // 1728 > 1280, the right edge; the rest goes to the middle.
  if (6 * x + 3 * w < 2 * dw) return 0;
  if (6 * x + 3 * w > 4 * dw) return dw;
  return dw / 2;
}

i32 ws_third_anchor(i32 x, i32 w) {
  const i32 base = ws_screen_base();
  return base + ws_ui_anchor_for_bounds(x - base, w, ws_disp_w());
}

// --- Squash transforms ---------------------------------------------------------------------------

int ws_auto_ui_transform_rect(int *x, int y, int *w, int h) {
  // Position and width are changed only when 1 is returned. Large rectangles are refused before
  // any grouping is consulted.
  if (fullscreen_or_large(*x, y, *w, h)) return 0;
  if (!auto_ui_ready()) return 0;
  int anchor = 0;
  if (!ws_ui_item_anchor(static_cast<u32>(ws_packet_addr()) & 0x1FFFFC, &anchor)) return 0;
  ws_auto_ui_candidate_count++;
  *x = ws_scale_about(*x, anchor);
  *w = ws_scale_width(*w);
  ws_auto_ui_transform_count++;
  return 1;
}

int ws_auto_ui_transform_quad(int *xs, const int *ys) {
  // Tagged quads are left to the tag path in ws_hook_vertices; transforming them here too would
  // squash them twice.
  if (psx_ws_prim_is_tagged() || !ws_axis_aligned_quad(xs, ys)) return 0;
  int x0, x1, y0, y1;
  bounds(xs, 4, &x0, &x1);
  bounds(ys, 4, &y0, &y1);
  if (fullscreen_or_large(x0, y0, x1 - x0, y1 - y0)) return 0;
  if (!auto_ui_ready()) return 0;
  int anchor = 0;
  if (!ws_ui_item_anchor(static_cast<u32>(ws_packet_addr()) & 0x1FFFFC, &anchor)) return 0;
  ws_auto_ui_candidate_count++;
  for (int i = 0; i < 4; i++) xs[i] = ws_scale_about(xs[i], anchor);
  ws_auto_ui_transform_count++;
  return 1;
}

// Returns the new width, or 0 when the sprite is to stay as it is. The order is explicit tag, then
// automatic group, then the screen-third anchor if HUD squashing is on; the first that applies
// ends the search.
int ws_sprt_fixed_transform(int *x, int y, int w) {
  if (!ws_squashing() || (ws_mode != 0 && !ws_active())) return 0;
  i32 anchor = 0;
  if (ws_tagged_anchor(&anchor)) {
    *x = ws_scale_about(*x, anchor);
    return ws_scale_width(w);
  }
  const bool tagged = ws_mode != 0 && ws_packet_addr() != -1 && psx_ws_prim_is_tagged();
  if (!tagged) {
    int nw = w;
    // Fixed-size sprites are square, so the width also serves as the height.
    if (ws_auto_ui_transform_rect(x, y, &nw, w)) return nw;
  }
  if (!ws_hud_sprt) return 0;
  // The anchor must come from the unscaled position; after scaling, the item could fall into
  // another third.
  const i32 a = ws_third_anchor(*x, w);
  *x = ws_scale_about(*x, a);
  return ws_scale_width(w);
}

// Textured rectangles of any size take the fixed-size decisions with their own height.
static int textured_rect_transform(int *x, int y, int w, int h) {
  // Unlike the fixed-size variant, this returns the given width when nothing changes.
  if (!ws_squashing() || plain43() || w == 0) return w;
  i32 anchor = 0;
  if (ws_tagged_anchor(&anchor)) {
    *x = ws_scale_about(*x, anchor);
    return ws_scale_width(w);
  }
  int nw = w;
  if (!psx_ws_prim_is_tagged() && ws_auto_ui_transform_rect(x, y, &nw, h)) return nw;
  if (!ws_hud_sprt) return w;
  const i32 a = ws_third_anchor(*x, w);
  *x = ws_scale_about(*x, a);
  return ws_scale_width(w);
}

// --- Native-wide transforms ----------------------------------------------------------------------

int ws_nw_hud_shift(int x, int w) {
  if (ws_mode != 2 || !ws_active()) return 0;
  const i32 o = ws_nw_configured_offset();
  if (o <= 0) return 0;
  const u32 a = static_cast<u32>(ws_packet_addr()) & 0x1FFFFFFFu;
  // The packet range excludes its upper end, and equal limits switch it off. Packets inside it may
  // move even when general corner placement is disabled.
  const bool left_hud = ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && ws_packet_addr() != -1 &&
                        a >= ws_nw_left_hud_packet_lo && a < ws_nw_left_hud_packet_hi;
  if (!left_hud && !ws_nw_hud_corners) return 0;
  if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
  const i32 base = ws_screen_base(), dw = ws_disp_w();
  const i32 anchor = ws_ui_anchor_for_bounds(x - base, w, dw);
  // Items of the left third move out by the offset to the left, those of the right third to the
  // right, and centred ones stay.
  if (anchor == 0) return -o;
  if (anchor == dw) return o;
  return 0;
}

// All vertices get one shift taken from the common bounds; shifting each on its own could tear the
// shape apart.
void ws_nw_hud_shift_vertices(int *xs, int n) {
  int mn, mx;
  bounds(xs, n, &mn, &mx);
  const int s = ws_nw_hud_shift(mn, mx - mn);
  if (s == 0) return;
  for (int i = 0; i < n; i++) xs[i] += s;
}

int ws_nw_backdrop_stretch_quad(int *xs, const int *ys) {
  if (ws_mode != 2 || plain43()) return 0;
  const i32 o = ws_nw_offset();
  if (o <= 0) return 0;
  const i32 base = ws_screen_base(), dw = ws_disp_w();
  int x0, x1, y0, y1;
  bounds(xs, 4, &x0, &x1);
  bounds(ys, 4, &y0, &y1);
  // A backdrop must come within 24 pixels of both screen edges and be at least 64 tall.
  if (x0 > base + 24 || x1 < base + dw - 24 || y1 - y0 < 64) return 0;
  // Every corner must also lie near a side and near the top or bottom of the bounding box, which
  // rejects slanted shapes that merely span the screen.
  for (int i = 0; i < 4; i++) {
    if (!(xs[i] - x0 <= 24 || x1 - xs[i] <= 24)) return 0;
    if (!(ys[i] - y0 <= 24 || y1 - ys[i] <= 24)) return 0;
  }
  const i32 c = base + dw / 2;
  for (int i = 0; i < 4; i++)
    xs[i] = c + static_cast<i32>(ws_div_round(static_cast<i64>(dw + 2 * o) * (xs[i] - c), dw));
  return 1;
}

void ws_expand_fullscreen_rect(int *x, int y, int *w, int h) {
  if (ws_mode != 2 || plain43()) return;
  const int base = ws_screen_base(), dw = ws_disp_w(), H = ws_disp_h();
  // Only rectangles covering the whole display grow, by the offset on each side, so full-screen
  // fades also reach the added strips.
  if (!(*x <= base && *x + *w >= base + dw && y <= 0 && y + h >= H)) return;
  const int o = ws_nw_offset();
  *x -= o;
  *w += 2 * o;
}

int ws_axis_aligned_quad(const int x[4], const int y[4]) {
  int minx, maxx, miny, maxy;
  bounds(x, 4, &minx, &maxx);
  bounds(y, 4, &miny, &maxy);
  // Rejects empty shapes first; with equal minimum and maximum, left and right could not be told
  // apart.
  if (minx == maxx || miny == maxy) return 0;
  unsigned corners = 0;
  for (int i = 0; i < 4; i++) {
    const bool left = x[i] == minx, top = y[i] == miny;
    if (!left && x[i] != maxx) return 0;
    if (!top && y[i] != maxy) return 0;
    // Each vertex sets the bit of its corner, 0 for top left up to 3 for bottom right. A result of
    // 15 means each corner occurs once, in whatever order; a doubled corner leaves a bit unset.
    corners |= 1u << ((left ? 0 : 1) + (top ? 0 : 2));
  }
  return corners == 15u;
}

// --- Backdrop membership -------------------------------------------------------------------------

void ws_bg_phase_note(u8 opcode) {
  // Opcodes 0x30 to 0x3F are the shaded polygons. The first one in a frame is taken as the start
  // of the 3D scene and ends the backdrop phase for the rest of that frame.
  if (opcode < 0x30 || opcode > 0x3F) return;
  phase_roll();
  s_bg_phase_over = 1;
  ws_last_3d_stamp = ws_frame();
}

// Answers 0 for no, 1 for backdrop and 2 for a textured polygon while textured edges are enabled.
// The debug gate can override all of it, and the value 2 does not depend on the phase.
int psx_ws_prim_in_backdrop() {
  const i32 a = ws_packet_addr();
  if (a != -1) ws_bdg_src_note(a);
  const u8 op = static_cast<u8>(g_gpu.gp0_cmd_buf[0] >> 24);
  int answer = 0;
  if (ws_dbg_gate_decide(op, &answer)) return answer;
  // Bit 2 of a polygon opcode marks it as textured.
  if (ws_nw_textured_edges && is_polygon(op) && (op & 4)) return 2;
  phase_roll();
  if (s_bg_phase_over) return 0;
  if (ws_nw_phase_backdrop) return 1;
  return ws_mode != 0 && a != -1 && psx_ws_prim_is_tagged() ? 1 : 0;
}

// --- GP0 hook points -----------------------------------------------------------------------------

void ws_note_command(u8 opcode) {
  // Comes before the opcode check so that any command, even one that draws nothing, opens the new
  // frame's phase.
  phase_roll();
  if (opcode < 0x20 || opcode > 0x7F) return;
  ws_census_record(opcode);
  ws_bg_phase_note(opcode);
}

void ws_hook_vertices(u8 op, int *xs, int *ys, int n) {
  if (ws_mode == 0) return;
  // Runs before the transforms below, so it sees the coordinates the game sent.
  if (is_polygon(op) && !psx_ws_prim_is_tagged()) ws_note_overhang(xs, n);
  if (n == 4 && op >= 0x2C && op <= 0x2F) {
    i32 anchor = 0;
    if (ws_tagged_anchor(&anchor)) {
      for (int i = 0; i < 4; i++) xs[i] = ws_scale_about(xs[i], anchor);
    } else {
      ws_auto_ui_transform_quad(xs, ys);
    }
  } else if (n == 4 && op >= 0x3C) {
    ws_auto_ui_transform_quad(xs, ys);
  }
  // Backdrop stretch of flat, textured and shaded quads (not of the shaded textured form).
  if (n == 4 && ws_nw_backdrop && op < 0x3C) ws_nw_backdrop_stretch_quad(xs, ys);
  // Whole-vertex HUD shifts are used only when no anchor address is configured.
  if (ws_anchor_addr == 0) ws_nw_hud_shift_vertices(xs, n);
}

void ws_hook_rect(u8 op, int *x, int y, int *w, int h) {
  if (ws_mode == 0) return;
  // Opcodes up to 0x63 are untextured rectangles, which take just the automatic squash; textured
  // ones can also follow a tag or a screen third.
  if (op <= 0x63) {
    if (ws_squashing() && ws_active() && *w > 0 && !psx_ws_prim_is_tagged())
      ws_auto_ui_transform_rect(x, y, w, h);
  } else {
    *w = textured_rect_transform(x, y, *w, h);
  }
  *x += ws_nw_hud_shift(*x, *w);
}

int ws_hook_sprite_width(u8 op, int *x, int y, int size) {
  if (ws_mode == 0 && !ws_squashing()) return size;
  const int nw = ws_sprt_fixed_transform(x, y, size);
  // A 0 from the transform means unchanged, so the original size is used.
  const int w = nw ? nw : size;
  // Textured dots take only the squash.
  if (op < 0x6C || op > 0x6F) *x += ws_nw_hud_shift(*x, size);
  return w;
}

// Widens the horizontal limits while drawing to the wide target; the vertical ones are unnamed and
// untouched. Limits 0 and 319 at width 320 and offset 53 become -53 and 372. The larger right
// limit is kept, so the window does not shrink on that side.
void ws_cull_window(int *left, int *, int *right, int *) {
  if (!ws_drawing_to_wide_target()) return;
  const int o = ws_nw_offset(), dw = ws_disp_w();
  const int l = *left, r = *right;
  *left = l - o;
  *right = std::max(r, l + o + dw - 1);
}

void ws_fill_wide_clear(int x, int y, int h, u16 colour) {
  if (ws_mode != 2 || !ws_active()) return;
  bool hit = false;
  // The clear is passed on only when x matches a known framebuffer base exactly or, failing that,
  // the left edge of the local viewport.
  for (i32 i = 0; i < ws_fb_base_count && !hit; i++) hit = ws_fb_base[i] == x;
  int vx;
  if (!hit && ws_local_viewport_in_force() && ws_local_viewport_layout(&vx, nullptr, nullptr, nullptr))
    hit = vx == x;
  if (hit) gr_wide_clear(x, y, h, colour);
}
