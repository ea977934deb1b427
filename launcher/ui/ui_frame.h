#pragma once
// One whole launcher frame: backdrop, header with the page buttons, the current page's body and
// the modals, with the registry of every panel a page can show.
struct LauncherModel;
struct LauncherTheme;

struct LauncherPanelDef {
  const char *id;
  int page;
  int column;  // dashboard/settings column 0, 1 or 2
  int (*available)(const LauncherModel *m);
  void (*draw)(LauncherModel *m, const LauncherTheme &theme);
};

const LauncherPanelDef *launcher_panels_all();
const LauncherPanelDef *launcher_panel_find(const char *id);
int launcher_panel_available(const LauncherPanelDef *panel, const LauncherModel *m);
const char *launcher_backend_name();

// The page buttons of the header: labels and target pages, right-aligned. Returns the count.
struct HeaderButton {
  const char *label;
  int page;
};
int launcher_header_buttons(const LauncherModel *m, HeaderButton out[4]);

void draw_ui(LauncherModel *m, const LauncherTheme &theme, int window_width);
