#pragma once
// Opening a web page or a folder from the launcher: only http/https addresses and folders that
// exist, handed to the desktop's opener (xdg-open) as one argument, never through a shell.
struct LauncherTheme;

bool launcher_url_openable(const char *url);
bool launcher_open_url(const char *url);
bool launcher_open_folder(const char *path);
// Starts the opener; tests replace it to see the argument vector. Returns true when started.
extern bool (*launcher_open_spawn_hook)(const char *const *argv);

// A text link in the theme's link colour, underlined with a hand cursor while hovered; clicking
// it (or activating it by keyboard or gamepad) opens `url`. Returns true when it was activated.
bool ui_text_link(const char *label, const char *url, const LauncherTheme &theme);
