#pragma once
// Where the launcher's neighbours plug in: the interface drawn over the model (the Dear ImGui run
// loop unless a test puts another in; it answers 1 Play, 3 relaunch, anything else closed) and
// the binding stores' loader.
struct LauncherPlatformWindow;
struct LauncherModel;
struct LauncherTheme;

extern int (*launcher_ui_run_hook)(LauncherPlatformWindow *w, LauncherModel *m, const LauncherTheme *theme);
extern void (*launcher_binds_load_hook)(const char *config_ini, const char *keybinds);
void launcher_c_set_relaunch_exe_for_test(const char *path);
