#pragma once
// The save-state menu panel: one 640 x 480 ARGB picture the presenters lay over the paused game,
// with the save-state page (twelve slots) and the runtime-settings page. It draws only; the host
// frame and the menu callbacks tell it what is open and selected.
#include <cstdint>

struct OrlixRuntimeUi;

constexpr int SAVESTATE_PANEL_W = 640;
constexpr int SAVESTATE_PANEL_H = 480;

void psx_savestate_menu_set_state(int open, int selected);
void psx_savestate_menu_note_slots_changed();
void psx_savestate_menu_set_runtime_settings(int open, int route_swapped, int route_available);
void psx_savestate_menu_set_runtime_ui(OrlixRuntimeUi *ui);
void psx_savestate_menu_note_runtime_changed();
int psx_savestate_menu_needs_present();
int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height);
