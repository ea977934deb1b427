// The standard in-game menu: a fixed catalogue of common settings picked by a feature mask.
#include <cstdlib>
#include <cstring>

#include "launcher/menu/runtime_ui.h"

namespace {

// The position in each label list is the setting's value, since these items have no value table.
// The items keep pointers to the lists, which therefore have to last as long as the program.
const char *const kFullscreenChoices[3] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureChoices[2] = {"Nearest", "Linear"};
const char *const kFmvChoices[4] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// The bit is the item's number in the feature mask, and need not match its place in the table: bit
// 16 stands between 6 and 7.
struct CatalogueEntry {
  int bit;
  OrlixRuntimeUiItem item;
};

// The order of this table is the order of the menu's sections and items.
CatalogueEntry catalogue_entry(int index, int window_scale_max, int resolution_scale_max) {
  // Built on each call because two of the ranges end at values passed in. The index is not checked
  // and must be below kCatalogueSize. The view mode row has no choices here; they are filled in
  // when the menu is made.
  const CatalogueEntry table[] = {
      {0, {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", ORLIX_UI_CHOICE, 0, 2, 1, kFullscreenChoices, 3, nullptr}},
      {1, {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", ORLIX_UI_RANGE, 1, window_scale_max, 1, nullptr, 0, nullptr}},
      {2, {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", ORLIX_UI_CHOICE, 0, 2, 1, nullptr, 0, nullptr}},
      {3, {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
      {4, {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
      {5, {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
      {6, {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", ORLIX_UI_CHOICE, 0, 1, 1, kTextureChoices, 2, nullptr}},
      {16, {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", ORLIX_UI_CHOICE, 0, 3, 1, kFmvChoices, 4, nullptr}},
      {7, {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", ORLIX_UI_RANGE, 1, resolution_scale_max, 1, nullptr, 0, nullptr}},
      {8, {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.", ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
      {9, {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
      {10, {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", ORLIX_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr}},
      {11, {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", ORLIX_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr}},
      {12, {"system.resume", "System", "Resume game", "Close settings and return to the game.", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr}},
      {13, {"system.save_state", "System", "Save state", "Save the current state.", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr}},
      {14, {"system.load_state", "System", "Load state", "Load the current state slot.", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr}},
      {15, {"system.reset", "System", "Reset game", "Reset the emulated machine.", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr}},
  };
  return table[index];
}
// Must equal the number of rows in the table: a smaller number drops the last items, a larger one
// reads past the end.
constexpr int kCatalogueSize = 17;

}  // namespace

// Builds one item array from the chosen catalogue entries and the host's extras, then creates an
// ordinary menu over it and hands it the arrays. Returns null for a null spec, an empty menu or a
// failed allocation.
extern "C" OrlixRuntimeUi *orlix_runtime_ui_create_standard(const OrlixRuntimeUiStandardSpec *spec) {
  if (!spec) return nullptr;
  // An upper bound, not the final count: mask bits with no catalogue entry are counted too, as are
  // extras whose pointer is null. The number really written is kept in filled.
  size_t total = size_t(__builtin_popcountll(spec->features)) + spec->extra_count;
  if (total == 0) return nullptr;
  auto *items = static_cast<OrlixRuntimeUiItem *>(std::calloc(total, sizeof(OrlixRuntimeUiItem)));
  if (!items) return nullptr;
  const char **labels = nullptr;
  int *values = nullptr;
  size_t view_count = 0;
  if (spec->features & (1ull << 2)) {
    labels = static_cast<const char **>(std::calloc(3, sizeof(const char *)));
    values = static_cast<int *>(std::calloc(3, sizeof(int)));
    // Either allocation may have failed alone; free accepts null, so all three can be released
    // together.
    if (!labels || !values) {
      std::free(items);
      std::free(labels);
      std::free(values);
      return nullptr;
    }
    static const char *const kDefaultLabels[3] = {"Native", "16:9 fixed", "Adaptive"};
    for (int mode = 0; mode < 3; ++mode) {
      // Mode 0 is offered in every case, the others only if their bit is set. With view_modes 4
      // the labels are Native and Adaptive with values 0 and 2, which is why this item needs a
      // value table: index 1 is not value 1.
      if (mode > 0 && !(spec->view_modes & (1u << mode))) continue;
      // Only the pointer is stored, so a label given by the host must outlive the menu.
      labels[view_count] = spec->view_mode_labels[mode] ? spec->view_mode_labels[mode] : kDefaultLabels[mode];
      values[view_count++] = mode;
    }
  }
  const int window_max = spec->window_scale_max > 0 ? spec->window_scale_max : 8;
  const int resolution_max = spec->resolution_scale_max > 0 ? spec->resolution_scale_max : 8;
  size_t filled = 0;
  // Walks the table, not the mask, so the items come out in menu order whatever their bit numbers.
  for (int i = 0; i < kCatalogueSize; ++i) {
    const CatalogueEntry e = catalogue_entry(i, window_max, resolution_max);
    if (!(spec->features & (1ull << e.bit))) continue;
    OrlixRuntimeUiItem item = e.item;
    if (e.bit == 2) {
      item.choices = labels;
      item.choice_count = view_count;
      item.choice_values = values;
    }
    items[filled++] = item;
  }
  // Extras follow the catalogue items in the order given; a null array adds none, whatever its
  // count.
  for (size_t i = 0; i < spec->extra_count && spec->extra_items; ++i) items[filled++] = spec->extra_items[i];
  // The host's callbacks and titles are kept, while any items it put in the base are replaced.
  OrlixRuntimeUiDesc desc = spec->base;
  desc.items = items;
  desc.item_count = filled;
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&desc);
  // No menu exists to take the arrays over, so they are released here.
  if (!ui) {
    std::free(items);
    std::free(labels);
    std::free(values);
    return nullptr;
  }
  // From here the arrays belong to the menu, whose items point into them, so they must not be
  // freed in this function. Labels and values are null when the view mode was not chosen.
  ui->owned_items = items;
  ui->owned_choice_labels = labels;
  ui->owned_choice_values = values;
  return ui;
}
