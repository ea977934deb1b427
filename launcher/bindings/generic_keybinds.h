#pragma once
// The generic keyboard bind table: one key per button of a sixteen-button (SNES-style) pad for
// two players, kept in a keybinds.ini of its own simpler form. Players: 2 means player 2, any
// other number player 1.
#include <cstdint>

constexpr int GENERIC_KB_BUTTONS = 16;

void orlixui_keybinds_init(const char *path);
int (*orlixui_keybinds_get())[GENERIC_KB_BUTTONS];
int orlixui_keybinds_button_count();
const char *orlixui_keybinds_button_name(int button);
int orlixui_keybinds_get_button(int player, int button);
void orlixui_keybinds_set_button(int player, int button, int code);
void orlixui_keybinds_reset_player(int player);
void orlixui_keybinds_save();
// SNES-order button mask of a player from SDL's keyboard state (bytes indexed by scancode).
int orlixui_keybinds_read_player(const uint8_t *keyboard_state, int player);
// The file the table reads and writes ("keybinds.ini" until init names another).
const char *orlixui_keybinds_path();
