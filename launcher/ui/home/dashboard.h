#pragma once
// The dashboard (first page): the panels the system lists for it in one column or two, the game
// panel with its box art, and the disc verdict block.
struct LauncherModel;
struct LauncherTheme;

// The game panel fills its column (the save panel's flag, g_save_fill_h, is the save panel's).
extern bool g_game_fill_h;

// Windows narrower than this stack every panel in one column.
constexpr int kDashboardTwoColumnWidth = 820;

void draw_dashboard(LauncherModel *m, const LauncherTheme &theme, int window_width);
void panel_game_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_game_panel(LauncherModel *m, const LauncherTheme &theme, bool fill_height);
void draw_verdict_block(LauncherModel *m, const LauncherTheme &theme, float width);

// The verdict line's headline for the chosen disc (or for no disc).
struct VerdictHeadline {
  const char *text;
  int colour;  // 0 ok, 1 warn, 2 the fixed red of a failed check, 3 muted
};
VerdictHeadline verdict_headline(const LauncherModel *m);
// Box art size for an image of `tw` x `th` in a panel `panel_w` wide with `avail_h` height left.
void game_image_size(const LauncherModel *m, int tw, int th, float panel_w, float avail_h, float *w, float *h);
