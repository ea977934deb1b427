#pragma once
// The launcher's store of the PlayStation pad's gamepad mapping: one global mapping and up to
// sixteen per-device profiles (name, dead zone, mapping) keyed by SDL GUID text, kept in
// input.ini beside keybinds.ini. Every change rewrites the file at once. Kinds: 1 button (SDL
// gamepad button code), 2 axis (SDL gamepad axis code and a direction sign).
#include <string>

void oui_psx_pad_binds_init(const char *path);
void oui_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void oui_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int custom, int deadzone);
// 1 when renamed; a name input.ini cannot keep is refused, the reason on standard error.
int oui_psx_pad_binds_rename(const char *path, const char *guid, const char *name);
void oui_psx_pad_binds_delete(const char *path, const char *guid);
void oui_psx_pad_binds_label(const char *path, const char *guid, int key, char *out, int size);
void oui_psx_pad_binds_set(const char *path, const char *guid, int key, int kind, int code, int direction);
void oui_psx_pad_binds_reset(const char *path, const char *guid);
int oui_psx_pad_binds_known_count(const char *path);
int oui_psx_pad_binds_known_at(const char *path, int n, char *guid, int guid_size, char *label, int label_size);
void oui_psx_pad_binds_name(const char *path, const char *guid, char *out, int size);
int oui_psx_pad_binds_name_is_custom(const char *path, const char *guid);
int oui_psx_pad_binds_deadzone(const char *path, const char *guid);
// Why the last write of input.ini failed, with the system's words; "" when it went through (each
// write holds the whole store) or nothing was written since the reason was last taken.
std::string oui_psx_pad_binds_take_write_failure();
