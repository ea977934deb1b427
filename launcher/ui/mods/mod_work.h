#pragma once
// Long mod work the launcher waits for with its window drawn: Play's commit while it builds a
// derived disc, and a package install. A dialog shows the step and the bytes done of the whole,
// says when the folder has not answered, and offers a Cancel that the pad and the keyboard reach.
struct LauncherModel;
struct LauncherTheme;

// Play pressed: the mods are committed; the launcher hands off once they are (at once, or when
// the derived disc has been built), or stays open and says why not.
void mod_work_commit_for_play(LauncherModel *model);
// An install of the package at path, in the background.
void mod_work_install(LauncherModel *model, const char *path);
// The removal of a package version, in the background.
void mod_work_remove(LauncherModel *model, const char *id, const char *version);
// Whether work is under way: the window then draws at least every 16 ms to show it move.
bool mod_work_pending();
// Each frame: the progress dialog while work is under way, and its result once it has ended.
void draw_mod_work_modal(LauncherModel *model, const LauncherTheme &theme);
