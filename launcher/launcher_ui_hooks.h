#pragma once
// Where the launcher's neighbours plug in: the interface drawn over the model (the Dear ImGui run
// loop unless a test puts another in; it answers 1 Play, 3 relaunch, anything else closed).
struct LauncherPlatformWindow;
struct LauncherModel;
struct LauncherTheme;

extern int (*launcher_ui_run_hook)(LauncherPlatformWindow *w, LauncherModel *m, const LauncherTheme *theme);
void launcher_c_set_relaunch_exe_for_test(const char *path);
