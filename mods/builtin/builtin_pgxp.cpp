// Precise geometry: geometry and perspective-correct texturing on, CPU tracking by option.
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/gpu_precise.h"
#include "mods/builtin/builtin_options.h"
#include "mods/builtin/builtin_mods.h"
#include "mods/plugin/plugin_registry.h"

namespace {

void builtin_pgxp_activate() {
  gte_geometry_correction_set(1);
  gpu_texture_correction_set(1);
  pgxp_set_cpu_mode(builtin_option_on("psx.enhancement.pgxp", "pgxp", "cpu_mode") ? 1 : 0);
}

}  // namespace

bool psx_register_builtin_pgxp_plugin = [] {
  psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate);
  return true;
}();
