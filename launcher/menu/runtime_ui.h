#pragma once
// The in-game settings menu: a renderer-independent model of sections and items that a host
// shows over the paused game. The model holds no settings: every value is read and written
// through the host's callbacks. All functions accept a null menu (and then do nothing).
#include <cstddef>
#include <cstdint>

extern "C" {

enum OrlixRuntimeUiKind { ORLIX_UI_TOGGLE = 0, ORLIX_UI_RANGE = 1, ORLIX_UI_CHOICE = 2, ORLIX_UI_ACTION = 3, ORLIX_UI_TEXT = 4 };
enum OrlixRuntimeUiInput {
  ORLIX_UI_IN_MENU = 0,
  ORLIX_UI_IN_BACK = 1,
  ORLIX_UI_IN_UP = 2,
  ORLIX_UI_IN_DOWN = 3,
  ORLIX_UI_IN_LEFT = 4,
  ORLIX_UI_IN_RIGHT = 5,
  ORLIX_UI_IN_ACCEPT = 6,
};

struct OrlixRuntimeUiItem {
  const char *key;      // stable identifier, e.g. "display.fullscreen"
  const char *section;  // null or empty: "Settings"
  const char *label;
  const char *help;
  int kind;
  int min, max, step;
  const char *const *choices;
  size_t choice_count;  // 0: max - min + 1 choices
  const int *choice_values;  // null: choice i has the value min + i
};

struct OrlixRuntimeUiDesc {
  const char *title;
  const char *subtitle;
  const OrlixRuntimeUiItem *items;
  size_t item_count;
  void *user_data;
  int (*get_value)(void *user, const OrlixRuntimeUiItem *item, int *value);
  int (*set_value)(void *user, const OrlixRuntimeUiItem *item, int value);
  int (*run_action)(void *user, const OrlixRuntimeUiItem *item);
  int (*item_enabled)(void *user, const OrlixRuntimeUiItem *item);
  void (*changed)(void *user);
  void (*on_open_change)(void *user, int open);
  int (*get_text)(void *user, const OrlixRuntimeUiItem *item, char *buf, size_t size);
  int (*commit_text)(void *user, const OrlixRuntimeUiItem *item, const char *text);
  const char *system_id;
  const char *accept_label;
  const char *back_label;
  uint32_t flags;  // bit 0: touch layout
};

constexpr int ORLIX_UI_TOAST_FRAMES = 90;
constexpr size_t ORLIX_UI_TEXT_BUF = 128;

struct OrlixRuntimeUi {
  OrlixRuntimeUiDesc desc;
  const char **sections;
  size_t section_count;
  size_t section_cursor;
  size_t item_cursor;
  int open;
  int in_section;
  int toast_frames;
  char toast[160];
  void *owned_items;
  void *owned_choice_labels;
  void *owned_choice_values;
  int text_active;
  char text_buf[ORLIX_UI_TEXT_BUF];
};

OrlixRuntimeUi *orlix_runtime_ui_create(const OrlixRuntimeUiDesc *desc);
void orlix_runtime_ui_destroy(OrlixRuntimeUi *ui);
int orlix_runtime_ui_is_open(const OrlixRuntimeUi *ui);
void orlix_runtime_ui_open(OrlixRuntimeUi *ui);
void orlix_runtime_ui_close(OrlixRuntimeUi *ui);
int orlix_runtime_ui_handle_input(OrlixRuntimeUi *ui, int input, int pressed, int repeat);
void orlix_runtime_ui_enter_section(OrlixRuntimeUi *ui, size_t section);
void orlix_runtime_ui_leave_section(OrlixRuntimeUi *ui);
size_t orlix_runtime_ui_section_item_count(const OrlixRuntimeUi *ui, size_t section);
const OrlixRuntimeUiItem *orlix_runtime_ui_section_item(const OrlixRuntimeUi *ui, size_t section, size_t n);
int orlix_runtime_ui_item_enabled(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item);
int orlix_runtime_ui_current_value(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, int *out);
void orlix_runtime_ui_current_text(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, char *buf, size_t size);
// The host's own words for a range or choice item's value (desc.get_text answering for it, e.g.
// the window size in use); 0 when the value is shown as it is.
int orlix_runtime_ui_value_label(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, char *buf, size_t size);
// Shows a short line at the foot of the open menu for a while (a reason a change was refused,
// or what a change did); it takes the place of "Saved".
void orlix_runtime_ui_say(OrlixRuntimeUi *ui, const char *text);
int orlix_runtime_ui_commit_text(OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, const char *text);
int orlix_runtime_ui_wants_text_input(const OrlixRuntimeUi *ui);
void orlix_runtime_ui_adjust_current(OrlixRuntimeUi *ui, int delta, int activate, int repeat);

// The standard menu built from a feature mask (see runtime_ui_standard.cpp for the catalogue).
struct OrlixRuntimeUiStandardSpec {
  OrlixRuntimeUiDesc base;
  uint64_t features;
  uint32_t view_modes;  // bit 1 fixed 16:9, bit 2 adaptive
  const char *view_mode_labels[3];
  int window_scale_max;
  int resolution_scale_max;
  const OrlixRuntimeUiItem *extra_items;
  size_t extra_count;
};

OrlixRuntimeUi *orlix_runtime_ui_create_standard(const OrlixRuntimeUiStandardSpec *spec);

// Draws the open menu over a buffer of 0xAARRGGBB pixels (row pitch in bytes).
void orlix_runtime_ui_render_argb8888(OrlixRuntimeUi *ui, uint32_t *pixels, int width, int height, int pitch);

}  // extern "C"
