#pragma once
// The hand-off between start-up and the launcher window: the configuration record and settings
// block it is given, the host's verdict callbacks, and what start-up does with its answer.
#include <string>

#include "config/user_settings.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_config.h"
#include "launcher/launcher_records.h"

int ul_bios_verify(const char *path, OrlixLauncherCBiosVerify *out);
int ul_disc_verify(const char *path, OrlixLauncherCDiscVerify *out);
int ul_memcard_inspect(const char *path, OrlixLauncherCMemcard *out);
int ul_prepare_disc(const char *src, char *out, int out_size, char *err, int err_size);

// Where the mod provider table comes from: the mod runtime's, unless a test puts another.
extern const OrlixLauncherCModProvider *(*g_launcher_mod_provider_source)();

// Runs the launcher. Returns -1 when start-up goes on (Play, with `us`, the options and the
// configuration updated; or no window), else the exit status main returns.
int startup_launcher_handoff(const char *argv0, StartupOptions *opt, StartupConfig *sc, VantrelV4::UserSettings *us);
// The window closed (the close button, a stop signal) while long work ran on its jobs: the mod
// work is cancelled (its decoder ended at once) and given a moment to take back what it made, and
// the disc images' CRC-32 reading is cancelled in the same moment. A folder that does not answer
// keeps them, not the program's end, and is named on standard error.
void launcher_end_long_work_with_window();
// After Play a window stays up until the game's own is (it says what the start waits for): this
// takes it down, for a start that ends before the game's window.
void launcher_handoff_end();
// Before the launcher or the game's window: the first wait of the start on a player's folder that
// lasts (`what` not empty) brings the same window up, titled `title`, to draw what it waits for;
// false once the player closed it. The window stays until the launcher's or the game's is up.
void launcher_start_wait_title(const std::string &title);
bool launcher_start_wait_shown(const char *what);

// The settings block as the launcher receives it from the user's settings and configuration,
// and the user's settings as Play takes them back (exposed for tests).
void launcher_settings_from_user(const VantrelV4::UserSettings &us, const StartupConfig &sc,
                                 OrlixLauncherCSettings *block);
void launcher_settings_to_user(const OrlixLauncherCSettings &block, const StartupConfig &sc,
                               VantrelV4::UserSettings *us);
// What the launcher says when it opens of the disc chosen last time that cannot be played (gone,
// naming a missing file, or unusable with the reason); empty for a disc that can be.
std::string launcher_remembered_disc_notice(const std::string &disc);
// Pad hotkey codes pass when 0, 1..26, 100..111 or above 1000; anything else takes `fallback`.
int launcher_sanitize_pad_hotkey(int value, int fallback);
