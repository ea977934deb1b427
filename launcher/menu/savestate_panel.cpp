// The save-state menu panel.
#include "launcher/menu/savestate_panel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "host/input/hotkeys.h"
#include "launcher/menu/panel_draw.h"
#include "launcher/menu/runtime_ui.h"
#include "state/savestate.h"

namespace {

// Paints two menu pages into one static buffer and hands that buffer out on request. The setters
// store state, raise s_dirty on a change and ask for a fresh read of the slots when the save page
// needs one. Painting happens inside psx_savestate_menu_overlay_image, which repaints when the
// flag is up or when the slot data has moved on since the last drawing. If both pages are flagged
// open, the runtime page is the one shown. The state has no lock here, so the setters and the
// image request belong on one thread.
constexpr uint32_t kGround = 0xFF0F1118, kBand = 0xFF171B25, kTitle = 0xFFFFD24D, kKeyLabel = 0xFFB8BDC8,
                   kDim = 0xFF7F8796, kPlain = 0xFFE2E5EB, kSecondary = 0xFFB2B8C2, kCardSel = 0xFF2B2830,
                   kCard = 0xFF191D27, kBorder = 0xFF303746, kEmptyGround = 0xFF242A35, kEmptyBorder = 0xFF3A4352,
                   kNew = 0xFF707887, kWhite = 0xFFFFFFFF, kRouteGround = 0xFF202631, kRouteOff = 0xFF596171,
                   kRed = 0xFFFF6B6B, kPink = 0xFFFF7EB6, kBlue = 0xFF5FA8FF, kDpad = 0xFFD7DCE6;

uint32_t s_pixels[SAVESTATE_PANEL_W * SAVESTATE_PANEL_H];
bool s_dirty = true;
int s_save_open = 0, s_selected = 0;
int s_runtime_open = 0, s_route_swapped = 0, s_route_available = 0;
OrlixRuntimeUi *s_ui = nullptr;
// Pixels of a slot count only while its s_thumb_present entry is true; a slot that loses its
// picture keeps the old pixels here.
uint32_t s_thumbs[SAVESTATE_SLOTS][SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
bool s_thumb_present[SAVESTATE_SLOTS];
// What the page was drawn from: the slots as last read (off the game's thread), and the saves
// still being written.
unsigned s_drawn_generation = 0;
unsigned s_drawn_saving = 0;

// One bit per slot: slots 0 and 3 being written give 1 | 8 = 9. Comparing whole masks also notices
// one save ending just as another begins, which a count would miss.
unsigned saving_mask() {
  unsigned mask = 0;
  for (int s = 0; s < SAVESTATE_SLOTS; ++s)
    if (savestate_slot_saving(s)) mask |= 1u << s;
  return mask;
}

const PanelCanvas kCanvas{s_pixels, SAVESTATE_PANEL_W, SAVESTATE_PANEL_H};

// Both corners are inside the frame, hence the + 1. A box filled at x 28 with width 584 is
// outlined to 28 + 584 - 1 = 611.
void outline(int x0, int y0, int x1, int y1, uint32_t colour) {
  panel_fill(kCanvas, x0, y0, x1 - x0 + 1, 1, colour);
  panel_fill(kCanvas, x0, y1, x1 - x0 + 1, 1, colour);
  panel_fill(kCanvas, x0, y0, 1, y1 - y0 + 1, colour);
  panel_fill(kCanvas, x1, y0, 1, y1 - y0 + 1, colour);
}

// The fallback key name stands in when the keymap gives an empty label.
void hotkey_label(int action, const char *fallback, char *out, int size) {
  char label[32];
  host_keymap_label(action, label, sizeof label);
  std::snprintf(out, size_t(size), "%s MENU", label[0] ? label : fallback);
}

void draw_runtime_page() {
  panel_fill(kCanvas, 0, 0, SAVESTATE_PANEL_W, SAVESTATE_PANEL_H, kGround);
  panel_fill(kCanvas, 0, 0, SAVESTATE_PANEL_W, 55, kBand);
  panel_text(kCanvas, 24, 16, "RUNTIME SETTINGS", kTitle, 2);
  char line[96];
  hotkey_label(HK_RUNTIME_MENU, "F1", line, sizeof line);
  panel_text(kCanvas, 480, 20, line, kKeyLabel);
  panel_text(kCanvas, 44, 96, "CONTROLLER ROUTE", kPlain);
  panel_fill(kCanvas, 36, 124, 568, 96, kRouteGround);
  outline(36, 124, 603, 219, s_route_available ? kTitle : kRouteOff);
  panel_text(kCanvas, 58, 146, "HOST CONTROLLER 1", kPlain);
  panel_text(kCanvas, 58, 174, "CONNECTED TO", kDim);
  if (s_route_available) {
    panel_text(kCanvas, 360, 158, s_route_swapped ? "PORT 2" : "PORT 1", kTitle, 2);
    panel_text(kCanvas, 58, 236,
               s_route_swapped ? "QUENNEL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2"
                               : "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1",
               kSecondary);
  } else {
    panel_text(kCanvas, 296, 158, "UNAVAILABLE", kRed, 2);
    panel_text(kCanvas, 58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kSecondary);
  }
  char label[32];
  host_keymap_label(HK_SWAP_CONTROLLER_PORTS, label, sizeof label);
  std::snprintf(line, sizeof line, "%s QUICK SWAP", label[0] ? label : "F6");
  panel_text(kCanvas, 58, 284, line, kPlain);
  panel_text(kCanvas, 58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kPlain);
  panel_text(kCanvas, 58, 344, "ESC / BACK  RESUME GAME", kPlain);
  panel_text(kCanvas, 58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kDim);
}

void draw_save_page() {
  panel_fill(kCanvas, 0, 0, SAVESTATE_PANEL_W, SAVESTATE_PANEL_H, kGround);
  panel_fill(kCanvas, 0, 0, SAVESTATE_PANEL_W, 47, kBand);
  panel_text(kCanvas, 24, 14, "SAVE STATES", kTitle, 2);
  char line[96];
  hotkey_label(HK_SAVE_STATE_MENU, "F7", line, sizeof line);
  panel_text(kCanvas, 432, 18, line, kKeyLabel);
  // A slot whose save is still being written shows that save's picture, from memory; the others
  // what the worker last read of the folder.
  s_drawn_generation = savestate_view_generation();
  // Both marks are taken before any slot is read. A change that arrives during the drawing then
  // still differs from the marks at the next request and causes another repaint.
  s_drawn_saving = saving_mask();
  for (int s = 0; s < SAVESTATE_SLOTS; ++s) {
    // A picture is copied whole into s_thumbs, so v.pixels must hold no more than one thumbnail of
    // SAVESTATE_THUMB_W by SAVESTATE_THUMB_H.
    const SavestateSlotView &v = savestate_view(s);
    if (const std::vector<u8> *picture = savestate_slot_saving_picture(s))
      s_thumb_present[s] = savestate_thumb_pixels(*picture, s_thumbs[s]) != 0;
    else if ((s_thumb_present[s] = v.picture))
      std::copy(v.pixels.begin(), v.pixels.end(), s_thumbs[s]);
  }
  // Keeps the selected card in the middle of the three where it can. Selection 5 gives first 4,
  // shown as 05-07; selection 0 stays at 0; selection 11 gives 10, cut to 9, shown as 10-12. The 9
  // is twelve slots less three cards and must follow SAVESTATE_SLOTS.
  const int first = s_selected - 1 < 0 ? 0 : (s_selected - 1 > 9 ? 9 : s_selected - 1);
  std::snprintf(line, sizeof line, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOTS);
  panel_text(kCanvas, 24, 42, line, kDim);
  for (int k = 0; k < 3; ++k) {
    // Cards are 108 high at a step of 114, so the third ends at 58 + 228 + 107 = 393, clear of the
    // footer at 410.
    const int slot = first + k, dy = 114 * k;
    const bool sel = slot == s_selected;
    panel_fill(kCanvas, 28, 58 + dy, 584, 108, sel ? kCardSel : kCard);
    outline(28, 58 + dy, 611, 165 + dy, sel ? kTitle : kBorder);
    std::snprintf(line, sizeof line, "SLOT %02d", slot + 1);
    panel_text(kCanvas, 46, 76 + dy, line, sel ? kTitle : kPlain);
    if (s_thumb_present[slot]) {
      panel_thumb(kCanvas, 146, 61 + dy, 136, 102, s_thumbs[slot], true);
    } else {
      panel_fill(kCanvas, 146, 61 + dy, 136, 102, kEmptyGround);
      outline(146, 61 + dy, 281, 162 + dy, kEmptyBorder);
      panel_text(kCanvas, 197, 104 + dy, "NEW", kNew);
    }
    const SavestateSlotView &v = savestate_view(slot);
    // The order of the tests matters: a running save hides whatever the folder held before. An
    // unread slot says READING only when saving is configured; otherwise it falls through to the
    // last two cases.
    if (savestate_slot_saving(slot)) {
      std::snprintf(line, sizeof line, "SAVING...");
    } else if (!v.known && savestate_is_configured()) {
      std::snprintf(line, sizeof line, "READING...");
    } else if (v.present) {
      const std::time_t t = std::time_t(v.mtime);
      std::tm tm{};
      // localtime_r fills the caller's own tm, where localtime would use a buffer shared by the
      // whole process.
      localtime_r(&t, &tm);
      std::strftime(line, sizeof line, "%Y-%m-%d %H:%M", &tm);
    } else {
      std::snprintf(line, sizeof line, "NEW SLOT");
    }
    panel_text(kCanvas, 306, 100 + dy, line, sel ? kWhite : kSecondary);
    if (sel) panel_text(kCanvas, 524, 140 + dy, "SELECT", kTitle);
  }
  panel_fill(kCanvas, 0, 410, SAVESTATE_PANEL_W, 70, kBand);
  panel_icon_dpad(kCanvas, 32, 427, kDpad);
  panel_text(kCanvas, 56, 428, "SLOT", kPlain);
  panel_icon_cross(kCanvas, 132, 427, kBlue);
  panel_text(kCanvas, 156, 428, "LOAD", kPlain);
  panel_icon_square(kCanvas, 230, 427, kPink);
  panel_text(kCanvas, 254, 428, "SAVE", kPlain);
  panel_icon_circle(kCanvas, 328, 427, kRed, kBand);
  panel_text(kCanvas, 352, 428, "BACK", kPlain);
  panel_text(kCanvas, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", kKeyLabel);
}

}  // namespace

void psx_savestate_menu_set_state(int open, int selected) {
  selected = selected < 0 ? 0 : (selected > SAVESTATE_SLOTS - 1 ? SAVESTATE_SLOTS - 1 : selected);
  open = open ? 1 : 0;
  // Compared after clamping and after reducing open to 0 or 1, so a repeated call with equal
  // meaning causes no repaint.
  if (open != s_save_open || selected != s_selected) s_dirty = true;
  // What the folder holds is read afresh each time the panel opens, by the worker.
  if (open && !s_save_open) savestate_view_refresh();
  // Stored only after the test above, which needs the old value to see the change from closed to
  // open.
  s_save_open = open;
  s_selected = selected;
}

// While the panel is closed no read is requested, since opening it requests one anyway.
void psx_savestate_menu_note_slots_changed() {
  s_dirty = true;
  if (s_save_open) savestate_view_refresh();
}

void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available) {
  open = open ? 1 : 0;
  swapped = swapped ? 1 : 0;
  available = available ? 1 : 0;
  if (open != s_runtime_open || swapped != s_route_swapped || available != s_route_available) s_dirty = true;
  s_runtime_open = open;
  s_route_swapped = swapped;
  s_route_available = available;
}

// The pointer is kept, not owned, so the object must outlive its use here or be replaced first.
// Null brings back the page drawn by draw_runtime_page.
void psx_savestate_menu_set_runtime_ui(OrlixRuntimeUi *ui) {
  if (ui != s_ui) s_dirty = true;
  s_ui = ui;
}

void psx_savestate_menu_note_runtime_changed() { s_dirty = true; }

int psx_savestate_menu_needs_present() { return s_save_open || s_runtime_open ? 1 : 0; }

// Each out pointer may be null. With nothing open the caller gets a null picture, zero sizes and a
// return of 0. Otherwise the picture is the static buffer itself, which a later call may paint
// over.
int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height) {
  const bool open = s_save_open || s_runtime_open;
  if (pixels) *pixels = open ? s_pixels : nullptr;
  if (width) *width = open ? SAVESTATE_PANEL_W : 0;
  if (height) *height = open ? SAVESTATE_PANEL_H : 0;
  if (!open) return 0;
  if (s_runtime_open && s_ui) {
    // The settings menu model redraws on every request: its toast counts frames.
    panel_fill(kCanvas, 0, 0, SAVESTATE_PANEL_W, SAVESTATE_PANEL_H, kGround);
    // The last argument is the row length in bytes: 640 pixels of 4 bytes, 2560.
    orlix_runtime_ui_render_argb8888(s_ui, s_pixels, SAVESTATE_PANEL_W, SAVESTATE_PANEL_H, SAVESTATE_PANEL_W * 4);
    // Lowering the flag loses nothing for the save page, because closing the settings raises it
    // again.
    s_dirty = false;
  } else if (s_dirty || (!s_runtime_open && (savestate_view_generation() != s_drawn_generation ||
                                              saving_mask() != s_drawn_saving))) {
    if (s_runtime_open)
      draw_runtime_page();
    else
      draw_save_page();
    s_dirty = false;
  }
  return 1;
}
