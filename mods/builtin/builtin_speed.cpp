// Faster loading and CD drive speed: a mod names "psx.fast-loading" or "psx.cd-speed" and the
// plugin hands its settings to the host's load turbo and drive speed.
#include "mods/builtin/builtin_host.h"
#include "mods/builtin/builtin_options.h"
#include "mods/builtin/builtin_mods.h"
#include "mods/plugin/plugin_registry.h"

namespace {

constexpr const char *kFastPackage = "psx.enhancement.fast-loading";
constexpr const char *kFastFeature = "fast-loading";
constexpr const char *kCdPackage = "psx.enhancement.cd-speed";
constexpr const char *kCdFeature = "cd-speed";

void builtin_fast_loading_activate() {
  if (!g_mod_host_setters.set_load_acceleration) return;
  // Multiplier 0 asks for loading without a speed cap.
  if (builtin_option_on(kFastPackage, kFastFeature, "uncapped")) {
    g_mod_host_setters.set_load_acceleration(0, 0);
    return;
  }
  g_mod_host_setters.set_load_acceleration(builtin_option_number(kFastPackage, kFastFeature, "multiplier", 4), 0);
}

void builtin_cd_speed_activate() {
  if (!g_mod_host_setters.set_disc_speed) return;
  if (builtin_option_on(kCdPackage, kCdFeature, "instant")) {
    g_mod_host_setters.set_disc_speed(0, builtin_option_number(kCdPackage, kCdFeature, "instant_budget", 32));
    return;
  }
  g_mod_host_setters.set_disc_speed(builtin_option_number(kCdPackage, kCdFeature, "multiplier", 4), 0);
}

}  // namespace

bool psx_register_builtin_speed_plugins = [] {
  psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
  psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
  return true;
}();
