#pragma once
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

extern int g_fps_readout_on;
