#pragma once
// The Assist Tools page: the host's convenience mode switched on or off, the fast-forward target
// speed, and the keyboard and controller bindings of the host's shortcuts. A host shows it by
// offering it in its configuration; the page keeps no state of its own.
struct LauncherModel;
struct LauncherTheme;

void draw_assist_tools_page(LauncherModel *model, const LauncherTheme &theme);
