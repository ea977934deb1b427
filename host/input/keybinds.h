#pragma once
// Keyboard (and mouse-button) bindings of the pad for up to five local players: keybinds.ini.
#include <cstdint>

constexpr int KEYBIND_PLAYERS = 5;
constexpr int KEYBIND_BUTTONS = 24;
constexpr int KEYBIND_MOUSE_FIRST = 513;  // 513..517: left, middle, right, X1, X2

// Loads keybinds.ini beside the executable named by program_path (written with the current
// bindings when it cannot be read).
void psx_keybinds_init(const char *program_path);
// Loads the given file path directly (written as above when it cannot be read).
void psx_keybinds_init_path(const char *ini_path);
// Writes the current bindings to the file loaded, through the write worker (core/write_worker.h).
void psx_keybinds_save();
const char *psx_keybinds_path();
int (*psx_keybinds_get())[KEYBIND_BUTTONS];
int psx_keybinds_pad_word(const uint8_t *keyboard_state, int player);
void psx_keybinds_sticks(const uint8_t *keyboard_state, int player, uint8_t sticks[4]);
bool psx_keybinds_dpad_active(const uint8_t *keyboard_state, int player);
int psx_keybinds_button_count();
const char *psx_keybinds_button_name(int index);
const char *psx_keybinds_button_label(int index);
int psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int code);
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int code);
void psx_keybinds_reset_player(int player);
