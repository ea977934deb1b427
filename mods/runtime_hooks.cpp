#include "mods/runtime_hooks.h"

// No mod plan is committed yet, so there is no plugin to call.
void mod_runtime_on_vblank() {}
