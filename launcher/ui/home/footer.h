#pragma once
// The action bar under every page: the page's own control on the left and the large Play button
// on the right (the launcher's hand-off to the game).
struct LauncherModel;
struct LauncherTheme;

void draw_footer(LauncherModel *m, const LauncherTheme &theme);
// What hovering a disabled Play says (the first missing input), into `out`.
const char *footer_play_disabled_reason(const LauncherModel *m, char *out, int size);
// Takes down the notice that said why a press on Play was refused once that reason no longer
// holds (Play can start, or is refused for another reason): called before the notice is drawn.
void footer_drop_settled_refusal(LauncherModel *m);
// Play pressed while enabled: the BIOS prompt, the mod commit and the hand-off.
void footer_press_play(LauncherModel *m);
