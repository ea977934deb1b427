#pragma once
// Host hotkeys: the [KeyMap] section of config.ini.
#include <cstdint>

enum HostKeyActionId : int {
  HK_FULLSCREEN = 0,
  HK_TURBO = 1,
  HK_VOLUME_UP = 2,
  HK_VOLUME_DOWN = 3,
  HK_DISPLAY_PERF = 4,
  HK_REWIND = 5,
  HK_SAVE_STATE_MENU = 6,
  HK_RUNTIME_MENU = 7,
  HK_SWAP_CONTROLLER_PORTS = 8,
  HK_ACTION_COUNT = 9,
};

struct HostKeyBinding {
  int32_t key;
  int32_t scancode;
  int32_t mods;  // Shift 0x0003, Ctrl 0x00C0, Alt 0x0300
};

struct HostKeyAction {
  const char *name;
  HostKeyBinding bindings[4];
  int32_t count;
};

void host_keymap_load(const char *path);
// Loads config.ini beside the executable when that file exists, else the defaults.
void host_keymap_load_beside_exe(const char *argv0);
bool host_keymap_match_event(int action, int32_t key, int32_t scancode, int32_t mods);
bool host_keymap_match(int action, int32_t key, int32_t mods);
bool host_keymap_down(int action, const uint8_t *keyboard_state, int32_t mods);
const char *host_keymap_label(int action, char *buffer, int size);
const HostKeyAction *host_keymap_action(int action);
