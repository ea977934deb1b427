#pragma once
// The mod runtime as start-up sees it: initialise from the installed packages, commit the
// selection for the chosen disc, and activate the plugins that set the mod-set values.
#include <string>

#include "core/cpu_context.h"

namespace VantrelV4 {
bool mod_runtime_initialize(const std::string &mods_dir, const std::string &game_id, u32 entry_pc,
                            const std::string &exe_path, std::string *error);
bool mod_runtime_commit(const std::string &disc_path, std::string *error);
bool mod_runtime_clear_for_netplay(std::string *error);
// The derived disc image to mount after a commit; empty when the plan builds none.
std::string mod_runtime_effective_disc_path();
}  // namespace VantrelV4

void mod_runtime_activate_plugins();
void mod_runtime_enable_disc_patches();

// The mod-set values: start-up resets them, enabled plugins set them (-1 / 0: not set).
extern int g_mod_controller_mode_override;
extern int g_mod_load_wall_multiplier;
extern int g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
extern float g_frame_interpolation_blend;
