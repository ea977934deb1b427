// Least form of the mod runtime: no package manager yet, so no package is installed, the
// selection is always empty and no plugin sets anything.
#include "mods/mod_runtime.h"

int g_mod_controller_mode_override = -1;
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
float g_frame_interpolation_blend = 0.0f;

namespace VantrelV4 {

bool mod_runtime_initialize(const std::string &, const std::string &, u32, const std::string &, std::string *error) {
  if (error) error->clear();
  return true;
}

bool mod_runtime_commit(const std::string &, std::string *error) {
  if (error) error->clear();
  return true;
}

bool mod_runtime_clear_for_netplay(std::string *error) {
  if (error) error->clear();
  return true;
}

std::string mod_runtime_effective_disc_path() { return {}; }

}  // namespace VantrelV4

void mod_runtime_activate_plugins() {}
void mod_runtime_enable_disc_patches() {}
