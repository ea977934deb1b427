// The in-game settings menu model: sections, navigation and value stepping.
#include "launcher/menu/runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kDefaultSection = "Settings";

// Returns the item's own pointer, not a copy, and the model's section list keeps it, so the item's
// string must outlive the model.
const char *section_of(const OrlixRuntimeUiItem &item) {
  return item.section && item.section[0] ? item.section : kDefaultSection;
}

// Text too long for the buffer is cut. Setting toast_frames also marks that something was said,
// which the "Saved" logic below tests.
void set_toast(OrlixRuntimeUi *ui, const char *text) {
  std::snprintf(ui->toast, sizeof ui->toast, "%s", text);
  ui->toast_frames = ORLIX_UI_TOAST_FRAMES;
}

void notify_open(OrlixRuntimeUi *ui, int open) {
  if (ui->desc.on_open_change) ui->desc.on_open_change(ui->desc.user_data, open);
}

// Text entry ends even if the menu is already closed, but the host is told only on a real change
// from open to closed.
void close_menu(OrlixRuntimeUi *ui) {
  ui->text_active = 0;
  if (!ui->open) return;
  ui->open = 0;
  ui->in_section = 0;
  notify_open(ui, 0);
}

// Counts what the cursor moves over at the present level: the section's items, or the sections
// themselves.
size_t entry_count(const OrlixRuntimeUi *ui) {
  return ui->in_section ? orlix_runtime_ui_section_item_count(ui, ui->section_cursor) : ui->section_count;
}

// Up from the first entry wraps to the last, down from the last to the first.
void move_cursor(OrlixRuntimeUi *ui, int delta) {
  size_t *cursor = ui->in_section ? &ui->item_cursor : &ui->section_cursor;
  const size_t n = entry_count(ui);
  // A cursor beyond the end goes back to the first entry, and that key press does nothing more.
  if (n == 0 || *cursor >= n) {
    *cursor = 0;
    return;
  }
  *cursor = delta < 0 ? (*cursor == 0 ? n - 1 : *cursor - 1) : (*cursor + 1 == n ? 0 : *cursor + 1);
}

// Works out the value one step away without storing it. Toggles ignore the direction, choices wrap
// round, and other kinds stop at their limits.
int next_value(const OrlixRuntimeUiItem &item, int v, int delta, bool *none) {
  switch (item.kind) {
    case ORLIX_UI_TOGGLE:
      return v == 0 ? 1 : 0;
    case ORLIX_UI_CHOICE: {
      // Without an explicit count, the choices are the whole numbers from min to max inclusive.
      const long c = item.choice_count ? long(item.choice_count) : long(item.max) - item.min + 1;
      if (c <= 0) {
        *none = true;
        return v;
      }
      if (item.choice_values) {
        // A current value missing from the list counts as the first entry, so a step right from it
        // lands on the second.
        long i = 0;
        for (long k = 0; k < c; ++k)
          if (item.choice_values[k] == v) {
            i = k;
            break;
          }
        // Adding c keeps the left step from going negative: with values 10, 20, 30 and v = 10,
        // left gives (3 + 0 - 1) % 3 = 2, so 30.
        return item.choice_values[delta < 0 ? (c + i - 1) % c : (c + i + 1) % c];
      }
      const long off = long(v) - item.min;
      // The same wrap on the offset from min: for 1 to 3 with v = 1, left gives offset 2, so 3.
      return int(item.min + (delta < 0 ? (off + c - 1) % c : (off + c + 1) % c));
    }
    default: {
      // A step of zero or less counts as 1. With max 100 and step 15, going up from 95 gives 110,
      // cut to 100; a further step returns 100 again, which the caller takes as no change.
      const long s = item.step > 0 ? item.step : 1;
      long n = delta < 0 ? long(v) - s : long(v) + s;
      if (n < item.min) n = item.min;
      if (n > item.max) n = item.max;
      return int(n);
    }
  }
}

}  // namespace

extern "C" {

// Copies the descriptor but not the items it points to, so they must outlive the model. Returns
// null for a missing or empty item list or when memory runs out.
OrlixRuntimeUi *orlix_runtime_ui_create(const OrlixRuntimeUiDesc *desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  auto *ui = static_cast<OrlixRuntimeUi *>(std::calloc(1, sizeof(OrlixRuntimeUi)));
  if (!ui) return nullptr;
  ui->desc = *desc;
  // Room for one section per item, the most there can be.
  ui->sections = static_cast<const char **>(std::calloc(desc->item_count, sizeof(const char *)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  for (size_t i = 0; i < desc->item_count; ++i) {
    const char *name = section_of(desc->items[i]);
    bool known = false;
    // Sections are listed in the order they first appear, and equal names are merged even when
    // their items are not adjacent.
    for (size_t s = 0; s < ui->section_count && !known; ++s) known = std::strcmp(ui->sections[s], name) == 0;
    if (!known) ui->sections[ui->section_count++] = name;
  }
  return ui;
}

void orlix_runtime_ui_destroy(OrlixRuntimeUi *ui) {
  if (!ui) return;
  // The host hears of the close while the model is still whole, before anything is freed.
  if (ui->open) notify_open(ui, 0);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->owned_choice_labels);
  std::free(ui->owned_choice_values);
  std::free(ui);
}

int orlix_runtime_ui_is_open(const OrlixRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

// On a menu that is already open this only returns to the section list, without a second notice.
void orlix_runtime_ui_open(OrlixRuntimeUi *ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->item_cursor = 0;
  if (ui->open) return;
  ui->open = 1;
  notify_open(ui, 1);
}

void orlix_runtime_ui_close(OrlixRuntimeUi *ui) {
  if (ui) close_menu(ui);
}

// Returns 1 when the menu took the input. Closed, it takes only a fresh press of the menu key;
// open, it takes everything, so nothing passes through to the caller's other handling.
int orlix_runtime_ui_handle_input(OrlixRuntimeUi *ui, int input, int pressed, int repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (input != ORLIX_UI_IN_MENU || !pressed || repeat) return 0;
    // section_cursor is left alone, so the menu reopens on the section last used.
    ui->item_cursor = 0;
    ui->open = 1;
    ui->in_section = 0;
    notify_open(ui, 1);
    return 1;
  }
  if (!pressed) return 1;  // releases are swallowed while open
  switch (input) {
    case ORLIX_UI_IN_MENU:
      // Without the repeat check, holding the key that opened the menu would close it again.
      if (!repeat) close_menu(ui);
      break;
    case ORLIX_UI_IN_BACK:
      // One press goes back one level; a held key must not leave the section and then close the
      // menu too.
      if (repeat) break;
      if (ui->in_section)
        orlix_runtime_ui_leave_section(ui);
      else
        close_menu(ui);
      break;
    case ORLIX_UI_IN_UP:
    case ORLIX_UI_IN_DOWN:
      move_cursor(ui, input == ORLIX_UI_IN_UP ? -1 : 1);
      break;
    case ORLIX_UI_IN_LEFT:
    case ORLIX_UI_IN_RIGHT:
      if (ui->in_section) orlix_runtime_ui_adjust_current(ui, input == ORLIX_UI_IN_LEFT ? -1 : 1, 0, repeat);
      break;
    case ORLIX_UI_IN_ACCEPT:
      if (ui->in_section) {
        // Accept counts as a step to the right with activate set: toggles flip, choices advance,
        // and actions and text items, which ignore plain left and right, respond.
        orlix_runtime_ui_adjust_current(ui, 1, 1, repeat);
      } else if (!repeat && ui->section_cursor < ui->section_count) {
        ui->item_cursor = 0;
        ui->in_section = 1;
      }
      break;
    default:
      break;
  }
  return 1;
}

// Sets the position only and does not open the menu. A section out of range is ignored.
void orlix_runtime_ui_enter_section(OrlixRuntimeUi *ui, size_t section) {
  if (!ui || section >= ui->section_count) return;
  ui->section_cursor = section;
  ui->item_cursor = 0;
  ui->in_section = 1;
}

void orlix_runtime_ui_leave_section(OrlixRuntimeUi *ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->item_cursor = 0;
}

size_t orlix_runtime_ui_section_item_count(const OrlixRuntimeUi *ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    n += std::strcmp(section_of(ui->desc.items[i]), ui->sections[section]) == 0 ? 1 : 0;
  return n;
}

const OrlixRuntimeUiItem *orlix_runtime_ui_section_item(const OrlixRuntimeUi *ui, size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  // n is counted down only on items of this section, because the name test comes first. For n = 1
  // the first match lowers it to 0 and the second is returned.
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    if (std::strcmp(section_of(ui->desc.items[i]), ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
  return nullptr;
}

int orlix_runtime_ui_item_enabled(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item) {
  if (!ui || !item) return 0;
  // Without a callback every item is enabled.
  if (!ui->desc.item_enabled) return 1;
  return ui->desc.item_enabled(ui->desc.user_data, item) ? 1 : 0;
}

int orlix_runtime_ui_current_value(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, int *out) {
  if (!ui || !item || !out || !ui->desc.get_value) return 0;
  return ui->desc.get_value(ui->desc.user_data, item, out) ? 1 : 0;
}

void orlix_runtime_ui_current_text(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, char *buf, size_t size) {
  if (!buf || size == 0) return;
  buf[0] = 0;
  // A callback that returns 0 may have written part of a text, so the buffer is emptied again.
  if (ui && item && ui->desc.get_text && !ui->desc.get_text(ui->desc.user_data, item, buf, size)) buf[0] = 0;
  buf[size - 1] = 0;
}

// Asks the host for wording only for ranges and choices; 0 means there is none, with buf empty if
// it has room.
int orlix_runtime_ui_value_label(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  if (!ui || !item || !ui->desc.get_text || (item->kind != ORLIX_UI_RANGE && item->kind != ORLIX_UI_CHOICE)) return 0;
  if (!ui->desc.get_text(ui->desc.user_data, item, buf, size)) buf[0] = 0;
  buf[size - 1] = 0;
  return buf[0] ? 1 : 0;
}

void orlix_runtime_ui_say(OrlixRuntimeUi *ui, const char *text) {
  if (ui && text) set_toast(ui, text);
}

int orlix_runtime_ui_commit_text(OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, const char *text) {
  if (!ui || !item || !text || !ui->desc.commit_text) return 0;
  if (!ui->desc.commit_text(ui->desc.user_data, item, text)) return 0;
  // The host saves in `changed`: "Saved" only once that has not said otherwise.
  ui->toast_frames = 0;
  if (ui->desc.changed) ui->desc.changed(ui->desc.user_data);
  if (!ui->toast_frames) set_toast(ui, "Saved");
  return 1;
}

int orlix_runtime_ui_wants_text_input(const OrlixRuntimeUi *ui) { return ui && ui->open && ui->text_active ? 1 : 0; }

// Applies one step or activation to the item under the cursor. A disabled item, or a cursor with
// no item, changes nothing.
void orlix_runtime_ui_adjust_current(OrlixRuntimeUi *ui, int delta, int activate, int repeat) {
  if (!ui) return;
  const OrlixRuntimeUiItem *item = orlix_runtime_ui_section_item(ui, ui->section_cursor, ui->item_cursor);
  if (!item) return;
  if (ui->desc.item_enabled && !ui->desc.item_enabled(ui->desc.user_data, item)) return;
  const OrlixRuntimeUiDesc &d = ui->desc;
  if (item->kind == ORLIX_UI_ACTION) {
    // Only a fresh accept runs an action, so a held key cannot run it repeatedly. "Done" appears
    // only if the host reports success.
    if (activate && !repeat && d.run_action && d.run_action(d.user_data, item)) set_toast(ui, "Done");
    return;
  }
  if (item->kind == ORLIX_UI_TEXT) {
    if (!activate || repeat) return;
    // Starts text entry from the host's current text. Nothing is stored until
    // orlix_runtime_ui_commit_text is called.
    ui->text_buf[0] = 0;
    if (d.get_text && !d.get_text(d.user_data, item, ui->text_buf, ORLIX_UI_TEXT_BUF)) ui->text_buf[0] = 0;
    ui->text_buf[ORLIX_UI_TEXT_BUF - 1] = 0;
    ui->text_active = 1;
    return;
  }
  if (!d.set_value || !d.get_value) return;
  int v = 0;
  if (!d.get_value(d.user_data, item, &v)) return;
  if (item->kind == ORLIX_UI_TOGGLE && repeat) return;  // a held key must not flicker a toggle
  bool none = false;
  const int n = next_value(*item, v, delta, &none);
  // A value that stays the same, such as a range already at its limit, is neither set nor saved,
  // and a toast on screen is left alone.
  if (none || n == v) return;
  // What the host says while setting the value (a refusal's reason, a value it adjusted) or
  // while saving it (why the file was not written) stays on screen in place of "Saved", which
  // is said only after the save.
  ui->toast_frames = 0;
  // When the host refuses the value, nothing is saved and "Saved" is not shown.
  if (d.set_value(d.user_data, item, n)) {
    if (d.changed) d.changed(d.user_data);
    if (!ui->toast_frames) set_toast(ui, "Saved");
  }
}

}  // extern "C"
