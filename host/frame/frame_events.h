#pragma once
#include <cstdint>
// Window, gamepad and keyboard events of the running game, the host hotkeys and the modal host
// menus.

// Drains the SDL event queue and acts on it; returns 1 when the host frame must end at once
// (a netplay return to the lobby), else 0.
int host_frame_pump_events();
// Handles one key-down event; exposed for tests.
void host_frame_key_down(int keycode, int scancode, int mods, int repeat);

// The host frame's share of the ordered shutdown: the audio device and ring, then the gamepad
// (rumble stopped first).
void host_frame_shutdown();
[[noreturn]] void host_exit_from_window_close(const char *origin);

// After the event pump: the gamepad bindings of the save-state menu and the rewind strip, acted
// on at the press, then the rewind strip's frame count and animation.
void host_frame_poll_pad_hotkeys();

// The modal host menus. They are filled in by the subsystems that draw them; an empty entry
// does nothing (their keys and pad bindings are still taken).
struct HostMenuHooks {
  void (*savestate_menu_toggle)(int open_key);  // open_key 0: opened from the gamepad
  void (*rewind_toggle)();
  int (*rewind_is_open)();
  int (*runtime_menu_is_open)();
  void (*rewind_note_frame)();
  void (*rewind_present_tick)(uint32_t now_ms);
  void (*runtime_menu_toggle)(int open_key);
  // Runs the open menu's own input loop until it closes; the guest stands still meanwhile.
  void (*run_open_menu)();
};
extern HostMenuHooks g_host_menu_hooks;
