#pragma once
// The host settings the built-in mods change. The host sits above the mods in the build, so
// start-up fills this table with its setters; until then a built-in mod changes nothing.
#include "core/cpu_context.h"

struct ModHostSetters {
  int (*set_load_acceleration)(u32 multiplier, u32 release_frames);
  int (*set_disc_speed)(u32 divisor, u32 instant_budget);
  int (*set_bezel_artwork)(const char *path);
};
extern ModHostSetters g_mod_host_setters;
