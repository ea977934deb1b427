#pragma once
// The launcher's store of the PlayStation pad's keyboard bindings (five players, 24 inputs, a
// primary and an alternate code each), kept in keybinds.ini. Every change rewrites the file at
// once. Players 0..4, inputs 0..23 in the file's order (kKeybindsIniKeys).
#include <string>

struct LauncherModel;

void oui_psx_binds_init(const char *path);
int oui_psx_binds_get(const char *path, int player, int key);
void oui_psx_binds_set(const char *path, int player, int key, int code);
// Slot 1 is the alternate code, any other slot the primary one.
int oui_psx_binds_get_slot(const char *path, int player, int key, int slot);
void oui_psx_binds_set_slot(const char *path, int player, int key, int slot, int code);
void oui_psx_binds_reset(const char *path, int player);
// Why the last write of the file failed, with the system's words; "" when it went through (each
// write holds every binding) or nothing was written since the reason was last taken. The
// bindings in memory keep the change, so the player must be told that the file does not.
std::string oui_psx_binds_take_write_failure();
// Told on the launcher's thread when a write of keybinds.ini or input.ini made while the
// launcher's window is up ends in failure (the store keeps the reason for the take above); m is
// null once the window has closed. opening: the write the store made as it loaded.
extern void (*oui_psx_binds_write_failed_hook)(LauncherModel *m, bool opening);
