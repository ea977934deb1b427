#pragma once
// The setup host's three entry points for the host start-up, bound to this game's description.
#include "launcher/launcher_records.h"

// In a setup build whose product build exists, replaces the process with the product
// executable; otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char **argv);
// Fills the setup fields and callbacks of the launcher configuration.
int psx_game_codegen_setup_apply(OrlixLauncherCConfig *cfg);
// After the launcher asked for a relaunch: records the choices and replaces the process with the
// freshly built executable. Returns only when that is impossible (after printing why).
void psx_game_codegen_relaunch_or_exit(const char *image_path);
