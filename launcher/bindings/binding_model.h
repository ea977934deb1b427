#pragma once
// The launcher's one way to read and change key, gamepad and camera bindings: it picks the bind
// store of the system the launcher serves, forwards every change to it and keeps the launcher
// model's label grids in step. Players are numbered 1..8 unless stated otherwise.
#include "launcher/bindings/bind_fields.h"
#include "launcher/launcher_pad_id.h"

// A connected gamepad as the launcher's poll lists it.
struct LauncherPadListEntry {
  LauncherPadId instance_id;
  char name[64];
  char guid[40];
};

void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path);
void launcher_binds_refresh(LauncherModel *m);
void launcher_binds_refresh_camera(LauncherModel *m);
int launcher_binds_wants_pad_capture(const LauncherModel *m, int player);
void launcher_binds_set_zapper(int mouse, int crosshair);
void launcher_binds_set_camera(LauncherModel *m, int index, int code);
void launcher_binds_reset_camera(LauncherModel *m);
void launcher_binds_set_button(LauncherModel *m, int player, int button, int code);
void launcher_binds_set_button_slot(LauncherModel *m, int player, int button, int slot, int code);
void launcher_binds_set_field(LauncherModel *m, int player, int input, int column, int kind, int code);
void launcher_binds_set_pad_button(LauncherModel *m, int player, int button, int kind, int code, int direction);
void launcher_binds_reset_player(LauncherModel *m, int player);

// The key-bindings file and input.ini beside it.
const char *launcher_keybinds_path();
const char *psx_input_ini_path();

// PlayStation gamepads: players tied to gamepads by GUID, and their profiles in input.ini.
void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadListEntry *pads, int count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel *m);
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int player_index);
void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name);
void launcher_binds_save_psx_gamepad(LauncherModel *m, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player);
void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadListEntry *pads, int count);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int n, char *guid, int guid_size, char *label, int label_size);
int launcher_binds_psx_name_is_custom(const char *guid);
// "Controller …" and the GUID's last eight characters (or the whole GUID, or just "Controller").
void psx_fallback_pad_label(const char *guid, char out[64]);
