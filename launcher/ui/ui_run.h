#pragma once
// The launcher interface's whole life: Dear ImGui context, back ends, images and fonts, the event
// pump and one frame per event (or every 16 ms). Answers 1 Play, 3 relaunch, 2 closed.
struct LauncherPlatformWindow;
struct LauncherModel;
struct LauncherTheme;

int launcher_backend_run(LauncherPlatformWindow *w, LauncherModel *m, const LauncherTheme *theme);
// Frames drawn by the last run (for unattended checks).
int launcher_backend_frames_drawn();
