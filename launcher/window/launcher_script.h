#pragma once
// Unattended launcher runs: a short command script from LNG_SCRIPT, one command a frame, with
// PNG screenshots of the launcher's framebuffer and a text file of the labels a frame drew.
struct LauncherPlatformWindow;
struct LauncherModel;

void launcher_debug_init();
bool launcher_debug_active();
int launcher_debug_command_count();
void launcher_debug_step(LauncherPlatformWindow *w, LauncherModel *m);
bool launcher_capture_png(const char *path, int width, int height);
// The window that stays up between Play and the game's: after each of its frames the watch file,
// when the script named one, says the frames drawn so far and what the window says.
void launcher_script_watch_handoff(const char *text);
