// The rewind browser and its strip.
#include "launcher/menu/rewind_browser.h"

#include <cstdio>

#include "host/input/hotkeys.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "launcher/menu/panel_draw.h"
#include "state/rewind.h"

namespace {

// Also passed as the circle icon's band colour, so that the ring looks hollow against the strip.
constexpr uint32_t kStripGround = 0xE0101218;
constexpr uint32_t kAnimMs = 180;
// Milliseconds: a held direction moves again 280 after its press, then every 70 at the soonest.
constexpr uint32_t kFirstRepeatMs = 280, kRepeatMs = 70;

// State shared by input and presentation. Input acts only while open is set; the slide runs on
// after it is cleared, so the strip can still be visible when open is false.
struct Browser {
  bool open = false;
  int selected = 0;
  // Input levels from the previous poll; a press is a level that is set now and was clear then.
  bool prev_left = false, prev_right = false, prev_accept = false, prev_cancel = false;
  // Direction that may auto-repeat: -1 left, 1 right, 0 none.
  int repeat_dir = 0;
  uint32_t next_repeat = 0;
  // 1 while sliding in, -1 while sliding out, 0 at rest.
  int anim_dir = 0;
  // 0 means the slide has been asked for but not timed yet; the next present tick stamps it.
  uint32_t anim_start = 0;
  // Shown fraction, from 0 (hidden) to 1 (fully in).
  float slide = 0.0f;
  bool dirty = true;
};

Browser s_b;
uint32_t s_pixels[REWIND_STRIP_W * REWIND_STRIP_H];

int entry_count() { return int(psx_rewind_thumb_count()); }

// The list can change between calls, so the index is brought back into range before use: with 5
// entries a selection of 7 becomes 4, and an empty list gives 0.
void clamp_selection() {
  const int n = entry_count();
  if (s_b.selected >= n) s_b.selected = n > 0 ? n - 1 : 0;
  if (s_b.selected < 0) s_b.selected = 0;
}

// Input stops at once, while the strip stays on screen until the present ticks have run the slide
// down to 0.
void start_closing() {
  s_b.open = false;
  s_b.anim_dir = -1;
  s_b.anim_start = 0;
}

// Stops at both ends of the list instead of wrapping.
void move(int delta) {
  const int n = entry_count();
  if (n == 0) return;
  s_b.selected += delta;
  clamp_selection();
  s_b.dirty = true;
}

// Turns the strip index into the snapshot's tick and only files a request for that tick; nothing
// is loaded here. Returns false when the entry cannot be read.
bool stage_selected() {
  clamp_selection();
  u32 tick = 0;
  if (!psx_rewind_thumb(u32(s_b.selected), &tick, nullptr)) return false;
  psx_rewind_request_load(tick);
  return true;
}

void draw_strip() {
  const PanelCanvas c{s_pixels, REWIND_STRIP_W, REWIND_STRIP_H};
  panel_fill(c, 0, 0, REWIND_STRIP_W, REWIND_STRIP_H, kStripGround);
  panel_text(c, 12, 8, "REWIND", 0xFFFFD24D);
  const int n = entry_count();
  clamp_selection();
  char line[64];
  if (n > 0) {
    u32 tick = 0;
    psx_rewind_thumb(u32(s_b.selected), &tick, nullptr);
    std::snprintf(line, sizeof line, "%d / %u   F%u", s_b.selected + 1, unsigned(n), unsigned(tick));
    panel_text(c, 120, 8, line, 0xFFE8E8E8);
  } else {
    panel_text(c, 120, 8, "NO SNAPSHOTS YET", 0xFF888888);
  }
  for (int i = 0; i < n; ++i) {
    const u32 *px = nullptr;
    psx_rewind_thumb(u32(i), nullptr, &px);
    const int d = i - s_b.selected;
    if (d == 0) {
      panel_fill(c, 257, 17, 126, 96, 0xFFFFD24D);
      panel_thumb(c, 260, 20, 120, 90, px, false);
    } else {
      // Neighbours are 106 pixels apart, and those on the right move a further 24 because the
      // selected picture is 120 wide, not 96. For d = -1 x is 154 and for d = 1 it is 390, which
      // leaves 6 pixels between the frames on either side.
      const int x = d < 0 ? 260 + 106 * d : 260 + 106 * d + 24;
      // Skips entries whose whole 98-pixel frame is off the strip. d = 3 gives x = 602 and is
      // drawn cut off; d = 4 gives 708 and is skipped.
      if (x + 97 < 0 || x - 1 >= REWIND_STRIP_W) continue;
      panel_fill(c, x - 1, 27, 98, 74, 0xFF3A3A3A);
      panel_thumb(c, x, 28, 96, 72, px, false);
    }
  }
  // The save-state panel's icons, 270 rows up.
  panel_icon_dpad(c, 12, 157, 0xFFD7DCE6);
  panel_text(c, 36, 159, "SEEK", 0xFFE2E5EB);
  panel_icon_cross(c, 116, 157, 0xFF5FA8FF);
  panel_text(c, 140, 159, "LOAD", 0xFFE2E5EB);
  panel_icon_circle(c, 216, 157, 0xFFFF6B6B, kStripGround);
  panel_text(c, 240, 159, "CLOSE", 0xFFE2E5EB);
  char label[32];
  host_keymap_label(HK_REWIND, label, sizeof label);
  std::snprintf(line, sizeof line, "%s MENU", label[0] ? label : "F8");
  panel_text(c, 512, 159, line, 0xFFAAAAAA);
}

}  // namespace

int psx_rewind_toggle() {
  if (!psx_rewind_enabled()) {
    host_osd_push("Rewind is off \xE2\x80\x94 enable it in Settings", 1800);
    return 0;
  }
  if (psx_netplay_active()) {
    host_osd_push("Rewind off during netplay", 1500);
    return 0;
  }
  if (s_b.open) {
    // The hotkey closes without loading anything; only accepting stages a snapshot.
    start_closing();
    return 1;
  }
  s_b.open = true;
  // Buttons still down from the hotkey must not act.
  s_b.prev_left = s_b.prev_right = s_b.prev_accept = s_b.prev_cancel = true;
  s_b.repeat_dir = 0;
  // Opens on the last entry, or on 0 when there is none.
  s_b.selected = entry_count() > 0 ? entry_count() - 1 : 0;
  s_b.dirty = true;
  s_b.anim_dir = 1;
  s_b.anim_start = 0;
  host_osd_push(entry_count() > 0 ? "Rewind" : "Rewind (no snaps yet)", 1200);
  return 1;
}

int psx_rewind_cancel() {
  if (!s_b.open) return 0;
  start_closing();
  return 1;
}

// With no entries this returns 0 and leaves the strip open. Otherwise it closes, whether or not
// the entry could be staged.
int psx_rewind_accept() {
  if (!s_b.open || entry_count() == 0) return 0;
  stage_selected();
  start_closing();
  return 1;
}

void psx_rewind_move(int delta) {
  if (s_b.open) move(delta);
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now) {
  if (!s_b.open) return;
  const bool press_accept = accept && !s_b.prev_accept, press_cancel = cancel && !s_b.prev_cancel;
  const bool press_left = left && !s_b.prev_left, press_right = right && !s_b.prev_right;
  // The levels are stored before any return below, so a button held through an ignored press does
  // not count as pressed again on the next poll.
  s_b.prev_left = left;
  s_b.prev_right = right;
  s_b.prev_accept = accept;
  s_b.prev_cancel = cancel;
  // Cancel wins when both are pressed in the same poll.
  if (press_accept && !press_cancel) {
    if (entry_count() == 0) return;
    stage_selected();
    start_closing();
    return;
  }
  if (press_cancel) {
    start_closing();
    return;
  }
  if (press_left) {
    move(-1);
    s_b.repeat_dir = -1;
    s_b.next_repeat = now + kFirstRepeatMs;
  } else if (press_right) {
    move(1);
    s_b.repeat_dir = 1;
    s_b.next_repeat = now + kFirstRepeatMs;
  } else if (left || right) {
    const int held = left ? -1 : 1;
    // The signed difference keeps the timer right when the millisecond counter wraps: with
    // next_repeat = 5 and now = 0xFFFFFFF0 it is negative, so not due yet. A direction held since
    // before opening does not repeat, because repeat_dir is set only by a press.
    if (held == s_b.repeat_dir && int32_t(now - s_b.next_repeat) >= 0) {
      move(held);
      s_b.next_repeat = now + kRepeatMs;
    }
  } else {
    s_b.repeat_dir = 0;
  }
}

void psx_rewind_nav_pressed(int left, int right, int accept, int cancel, uint32_t now) {
  if (!s_b.open) return;
  // The press is known from its event, so it acts even if the key is up again already, or was
  // still counted as held from the hotkey; while it stays down it is not pressed a second time.
  // Inputs not pressed keep their held history (a pad button still down from the hotkey).
  const bool was_left = s_b.prev_left, was_right = s_b.prev_right;
  const bool was_accept = s_b.prev_accept, was_cancel = s_b.prev_cancel;
  if (accept) s_b.prev_accept = false;
  if (cancel) s_b.prev_cancel = false;
  if (left) s_b.prev_left = false;
  if (right) s_b.prev_right = false;
  // This stores all four levels, including 0 for inputs that are not part of this event, which is
  // why those are put back afterwards.
  psx_rewind_nav_held(left, right, accept, cancel, now);
  if (!left) s_b.prev_left = was_left;
  if (!right) s_b.prev_right = was_right;
  if (!accept) s_b.prev_accept = was_accept;
  if (!cancel) s_b.prev_cancel = was_cancel;
}

void psx_rewind_present_tick(uint32_t now) {
  if (s_b.anim_dir == 0) return;
  // A clock reading of 0 is stored as 1, since 0 would look like a slide not yet started.
  if (s_b.anim_start == 0) s_b.anim_start = now ? now : 1;
  const float t = float(now - s_b.anim_start) / float(kAnimMs);
  // The part of the slide still to go. Squaring it makes both directions start fast and end
  // gently: 90 ms in, u is 0.5, so slide is 0.75 when opening and 0.25 when closing.
  const float u = t < 1.0f ? 1.0f - t : 0.0f;
  if (s_b.anim_dir > 0) {
    s_b.slide = 1.0f - u * u;
    if (t > 1.0f || s_b.slide >= 0.999f) {
      s_b.slide = 1.0f;
      s_b.anim_dir = 0;
    }
  } else {
    s_b.slide = u * u;
    if (t > 1.0f || s_b.slide <= 0.001f) {
      s_b.slide = 0.0f;
      s_b.anim_dir = 0;
    }
  }
}

int psx_rewind_is_open() { return s_b.open ? 1 : 0; }
float psx_rewind_slide() { return s_b.slide; }
// Stays 1 through the closing slide, so the host keeps presenting until the strip is gone.
int psx_rewind_needs_present() { return s_b.open || s_b.anim_dir != 0 || s_b.slide > 0.01f ? 1 : 0; }
int psx_rewind_selected() { return s_b.selected; }

// Each out pointer may be null. The pixels belong to this module's single static buffer, which a
// later call may redraw.
int psx_rewind_overlay_image(const uint32_t **pixels, int *width, int *height) {
  const bool shown = s_b.slide > 0.01f;
  if (pixels) *pixels = shown ? s_pixels : nullptr;
  if (width) *width = shown ? REWIND_STRIP_W : 0;
  if (height) *height = shown ? REWIND_STRIP_H : 0;
  if (!shown) return 0;
  // The list changes behind the strip (captures, a load): redraw when it did.
  static int drawn_count = -1;
  if (s_b.dirty || drawn_count != entry_count()) {
    draw_strip();
    drawn_count = entry_count();
    s_b.dirty = false;
  }
  return 1;
}
