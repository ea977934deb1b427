#pragma once
// Host settings a mod may change while its plugins are activated at start-up. Each setter
// checks its arguments and stores them (result 1), or prints a rejection line on standard error
// and changes nothing (result 0). Start-up resets the values just before activation.
#include <cstdint>
#include <string>

#include "host/input/pad_sampling.h"

extern int g_mod_controller_mode_override;  // [-1] none, 1 analog, 2 digital
extern int g_mod_load_wall_multiplier;      // [-1] not set by a mod
extern int g_mod_load_release_frames;       // [-1]
extern int g_mod_disc_speed_divisor;        // [-1]
extern int g_mod_disc_instant_rate;         // [-1]
extern float g_frame_interpolation_blend;   // [0] 0 linear crossfade, 1 motion-adaptive clarity
extern std::string g_mod_bezel_artwork;     // [""] image a mod picked for the bezel
// Precise geometry switched on by a mod's activation; machine construction sets the devices
// from the settings, and these keep a mod's choice from being undone there.
extern int g_mod_geometry_correction;       // [0]
extern int g_mod_perspective_texturing;     // [0]
extern int g_mod_pgxp_cpu_mode;             // [0]

typedef void (*ModFrameHookFn)(void);

extern "C" {
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_frame_interpolation(unsigned fps);
int psx_mod_set_frame_interpolation_blend(unsigned blend);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player,
                                               uint32_t (*callback)(const ControllerPolicyQuery *query),
                                               unsigned initial_mode, int config_capable);
void mod_register_frame_hook(ModFrameHookFn fn);
}

// Calls every registered frame hook once, in registration order.
void mod_run_frame_hooks();
// Puts every value above back to its not-set state before the mods are activated.
void mod_setters_reset();
