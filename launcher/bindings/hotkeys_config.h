#pragma once
// The launcher's sixteen hotkeys ([KeyMap]) and the SNES gamepad order ([GamepadMap]) of
// config.ini, written key by key so that every other line of the file stays as it was.
#include "launcher/bindings/bind_fields.h"

constexpr int SNES_ORDER_SLOTS = 12;
constexpr int SNES_TOKEN_CHARS = 48;

extern const char *const kHotkeyKey[LAUNCHER_HOTKEYS];
extern const char *const kHotkeyDef[LAUNCHER_HOTKEYS];

// The config.ini the binding model was loaded with ("config.ini" until then).
const char *launcher_config_path();
void launcher_set_config_path(const char *path);

// The sixteen labels: defaults, then config.ini's [KeyMap] values.
void launcher_hotkeys_load_labels(LauncherModel *m);
void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, int key, int mods);

void snes_gamepad_read_config_order(int player_index, char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS]);
void snes_gamepad_write_config_order(int player_index, const char slots[SNES_ORDER_SLOTS][SNES_TOKEN_CHARS]);
void snes_gamepad_set_button(LauncherModel *m, int player_index, int button, int kind, int code, int direction);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_label(const char *token, char label[LAUNCHER_LABEL_CHARS]);
