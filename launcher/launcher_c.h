#pragma once
// The launcher's C interface: the only door from the host start-up into the launcher.
#include "launcher/launcher_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the launcher window. Results: 0 Play, 1 closed, 2 no window could be opened, 3 relaunch.
int orlix_launcher_run_window(const char *title, OrlixLauncherCSettings *settings,
                              const OrlixLauncherCConfig *cfg, const char *exe_dir,
                              const char *current_image, char *out_path, int out_size);
// Nonzero keeps SDL initialised when the launcher window closes.
void orlix_launcher_set_preserve_sdl(int preserve);
// The executable a "Generate & rebuild" asked to restart into: 1 with the path, else 0.
int orlix_launcher_relaunch_exe(char *buf, int size);
// The settings as the last launcher window showed them when it opened (after its own tidying of
// the block): 1 with the copy, else 0. The host compares them with the committed block to learn
// which values the player changed.
int orlix_launcher_shown_settings(OrlixLauncherCSettings *out);

#ifdef __cplusplus
}
#endif
