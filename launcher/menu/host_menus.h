#pragma once
// The running game's modal menus: the save-state menu, the in-game settings menu ("Runtime
// settings") and the rewind strip, with the settings menu's callbacks into the live host state.
// launcher_menus_install() fills the host frame's menu hooks; the host frame then hands its
// hotkeys to these menus and runs the open one's loop while the guest stands still.
#include <cstddef>
#include <cstdint>

struct OrlixRuntimeUi;
struct OrlixRuntimeUiItem;

void launcher_menus_install();

// Save-state menu.
void savestate_menu_toggle(int open_key);
int savestate_menu_is_open();
int savestate_menu_slot();
// One key-down while the menu is open (repeats ignored); the loop calls it for each event.
void savestate_menu_key_down(int key, int mods, int repeat);
void savestate_menu_key_up(int key);
// Player 1's gamepad, polled once per pass: held directions and buttons.
void savestate_menu_pad(int left, int right, int load, int save, int cancel, int toggle_binding, uint32_t now_ms);
void savestate_menu_submit(int save);

// Runtime settings menu.
void runtime_settings_menu_toggle(int open_key);
int runtime_settings_menu_is_open();
void runtime_settings_menu_key_down(int key, int mods, int repeat);
void runtime_settings_menu_close();
void runtime_settings_menu_sync_overlay();
OrlixRuntimeUi *runtime_settings_menu_model();

// The settings menu's callbacks (user data: the menu context).
int runtime_ui_get_value(void *user, const OrlixRuntimeUiItem *item, int *value);
int runtime_ui_set_value(void *user, const OrlixRuntimeUiItem *item, int value);
// The window scale's value in words: the scale and size, or the size of a window between steps.
int runtime_ui_get_text(void *user, const OrlixRuntimeUiItem *item, char *buf, size_t size);
int runtime_ui_is_enabled(void *user, const OrlixRuntimeUiItem *item);
int runtime_ui_run_action(void *user, const OrlixRuntimeUiItem *item);
void runtime_ui_save(void *user);
void runtime_ui_visibility_changed(void *user, int open);

// Asks the user for a disc image (title, description, patterns); false when cancelled. The
// launcher's native picker fills it; without one the disc change is unavailable.
extern bool (*g_runtime_menu_pick_file)(const char *title, const char *description, const char *const *patterns,
                                        int pattern_count, char *path, size_t size);
