#pragma once
// The fields of the launcher's model that the binding model reads and fills: which system the
// launcher serves, the players' input sources and the label grids of the controls page. The
// launcher model holds one of these and passes it to every binding operation.
#include <cstdint>

constexpr int LAUNCHER_BIND_PLAYERS = 8;
constexpr int LAUNCHER_BIND_BUTTONS = 24;
constexpr int LAUNCHER_LABEL_CHARS = 32;
constexpr int LAUNCHER_HOTKEYS = 16;
constexpr int LAUNCHER_CAMERA_BINDS = 12;

enum LauncherSourceKind : int { LAUNCHER_SOURCE_NONE = 0, LAUNCHER_SOURCE_KEYBOARD = 1, LAUNCHER_SOURCE_GAMEPAD = 2 };

struct LauncherBindPlayer {
  int source_kind;
  char gamepad_guid[40];  // empty: no gamepad tied to the player
  char gamepad_name[64];
  int gamepad_device_id;  // SDL instance id, 0 when not connected
  int deadzone;           // percent
};

struct LauncherBindFields {
  const char *system_id;  // "psx", "snes", ...; null: a system without a store of its own
  int visible_players;
  LauncherBindPlayer players[LAUNCHER_BIND_PLAYERS];
  char key_labels[LAUNCHER_BIND_PLAYERS][LAUNCHER_BIND_BUTTONS][LAUNCHER_LABEL_CHARS];
  char alt_key_labels[LAUNCHER_BIND_PLAYERS][LAUNCHER_BIND_BUTTONS][LAUNCHER_LABEL_CHARS];
  char pad_labels[LAUNCHER_BIND_PLAYERS][LAUNCHER_BIND_BUTTONS][LAUNCHER_LABEL_CHARS];
  char camera_labels[LAUNCHER_CAMERA_BINDS][LAUNCHER_LABEL_CHARS];
  char hotkey_labels[LAUNCHER_HOTKEYS][LAUNCHER_LABEL_CHARS];
  uint8_t zapper_mouse;
  uint8_t zapper_crosshair;
};

// A player's source (index 0..7): a gamepad keeps its device id, name ("Gamepad" when null) and
// GUID; any other kind clears all three.
void launcher_bind_set_source(LauncherBindFields *m, int player_index, int kind, int device_id, const char *name,
                              const char *guid);
