// Disc-sector patches: no mod plan is ever committed yet, so no sector is changed.
#include "mods/sector_patch.h"

int mod_runtime_patch_disc_sector(u32, int, u8 *, std::size_t) { return 0; }
