#pragma once
// Sizes of the launcher model's binding fields (players, label grids, hotkeys, camera keys) and
// the player source kinds the binding model reads from it.
#include <cstdint>

struct LauncherModel;

constexpr int LAUNCHER_BIND_PLAYERS = 8;
constexpr int LAUNCHER_BIND_BUTTONS = 24;
constexpr int LAUNCHER_LABEL_CHARS = 32;
constexpr int LAUNCHER_HOTKEYS = 16;
constexpr int LAUNCHER_CAMERA_BINDS = 12;

enum LauncherSourceKind : int { LAUNCHER_SOURCE_NONE = 0, LAUNCHER_SOURCE_KEYBOARD = 1, LAUNCHER_SOURCE_GAMEPAD = 2 };
