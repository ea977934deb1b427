#pragma once
#include <cstdint>
// What the host does after a save-state or rewind operation, and the widescreen projection
// refresh that keeps the geometry engine and the GPU in step with the display aspect.

// A save (is_load 0) or load (1) of slot 0..11 finished; shows the notice.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// A save-state or rewind load restored the machine: drop the old timeline's presentation, pacing
// and audio state.
void psx_frontend_on_savestate_loaded();
// The self-check reloaded its snapshot.
void psx_frontend_on_rb_snap_loaded();
// Hands the three calls above to the save-state module.
void psx_frontend_install_savestate_hooks();

void refresh_widescreen_projection();
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide();
// -1 unknown, 0 plain 4:3, 1 projected to the display aspect, 2 native wide; and the aspect
// last configured.
extern int g_ws_projection_mode;
extern int g_ws_projection_num, g_ws_projection_den;
// Whether the host applies widescreen now (start-up clears it for a wide aspect; the host frame
// engages it at game entry).
extern uint8_t g_ws_engaged;
// The game renders natively wide; its sprite-anchor word and HUD-sprite setting (game.toml).
extern int g_ws_native_wide;
extern uint32_t g_ws_anchor_addr;
extern uint8_t g_ws_hud_sprt;
