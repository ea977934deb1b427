#pragma once
// The bind stores of the other consoles the launcher serves: Nintendo 64 (input.cfg), NES
// (keybinds.ini with Zapper and camera keys), Genesis (settings.ini [input.p1]/[input.p2]) and
// Game Boy (runtime_prefs.ini). Each loads lazily from its file and writes every change at once.

// Nintendo 64: device 0 keyboard, 1 gamepad; 18 inputs; column 0 primary, 1 alternate. Kinds:
// 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 raw button, 6 raw axis+, 7 raw axis-.
void oui_n64_binds_init(const char *path);
void oui_n64_binds_get(const char *path, int device, int input, int column, int *kind, int *code);
void oui_n64_binds_set(const char *path, int device, int input, int column, int kind, int code);
void oui_n64_binds_reset_device(const char *path, int device);
void oui_n64_binds_label(int kind, int code, char *out, int size = 32);

// NES: players 0..1, keys 0..7 (up, down, left, right, a, b, start, select); camera keys 0..11.
void oui_nes_binds_init(const char *path);
int oui_nes_binds_get(const char *path, int player, int key);
void oui_nes_binds_set(const char *path, int player, int key, int code);
void oui_nes_binds_reset(const char *path, int player);
void oui_nes_zapper_get(const char *path, int *mouse, int *crosshair);
void oui_nes_zapper_set(const char *path, int mouse, int crosshair);
int oui_nes_camera_bind_get(const char *path, int index);
void oui_nes_camera_bind_set(const char *path, int index, int code);
void oui_nes_camera_bind_reset(const char *path);

// Genesis: players 0..1, buttons 0..11 (Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode);
// pad bindings {kind 0 none / 1 button / 2 axis, code, direction}.
void oui_genesis_binds_init(const char *path);
int oui_genesis_binds_get_key(const char *path, int player, int button);
void oui_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *code, int *direction);
void oui_genesis_binds_set_key(const char *path, int player, int button, int code);
void oui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int code, int direction);
void oui_genesis_binds_reset(const char *path, int player);
// A pad binding as the controls page shows it (32 characters).
void genesis_pad_label(int kind, int code, int direction, char *out);

// Game Boy: one player, keys 0..7 (up, down, left, right, a, b, start, select).
void oui_gb_binds_init(const char *path);
int oui_gb_binds_get(const char *path, int key);
void oui_gb_binds_set(const char *path, int key, int code);
void oui_gb_binds_reset(const char *path);
