// Bezel artwork: the image the user picked for the running plugin's feature.
#include <cstdio>

#include "mods/builtin/builtin_host.h"
#include "mods/plugin/mod_c_api.h"
#include "mods/builtin/builtin_mods.h"
#include "mods/plugin/plugin_registry.h"

namespace {

void builtin_bezel_activate() {
  char path[1024];
  if (psx_mod_current_resource_path("artwork", path, sizeof path)) {
    if (g_mod_host_setters.set_bezel_artwork) g_mod_host_setters.set_bezel_artwork(path);
    return;
  }
  std::printf("vantrel: bezel artwork enabled with no image selected\n");
}

}  // namespace

bool psx_register_builtin_bezel_plugin = [] {
  psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
  return true;
}();
