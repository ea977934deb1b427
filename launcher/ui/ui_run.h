#pragma once
// The launcher interface's whole life: Dear ImGui context, back ends, images and fonts, the event
// pump and one frame per event (or every 16 ms). Answers 1 Play, 3 relaunch, 2 closed.
struct LauncherPlatformWindow;
struct LauncherModel;
struct LauncherTheme;
union SDL_Event;

#include <string>

// The interface font and the fonts merged into it, by path (an empty or missing one is left out).
struct LauncherFontPaths {
  std::string main, japanese, symbols, emoji;
};
// The four font files under assets/fonts/ of `folder` (the executable's folder when null).
LauncherFontPaths launcher_font_paths(const char *folder = nullptr);
// Clears the current Dear ImGui font atlas and builds it from the fonts at `size` pixels.
void launcher_build_fonts(const LauncherFontPaths &fonts, float size);

int launcher_backend_run(LauncherPlatformWindow *w, LauncherModel *m, const LauncherTheme *theme);
// Frames drawn by the last run (for unattended checks).
int launcher_backend_frames_drawn();
// Routes one SDL event through the input captures (bindings, hotkeys, camera keys); true when
// the event is for the interface (no capture took it).
bool launcher_route_event(LauncherPlatformWindow *w, LauncherModel *m, const SDL_Event &e);
// Called after each frame is drawn and before it is shown (tests read the framebuffer and drive
// the window from here); null by default.
extern void (*launcher_after_frame_hook)(LauncherPlatformWindow *w, LauncherModel *m);
