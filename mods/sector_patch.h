#pragma once
// Disc-sector patches of the mod runtime, applied by the disc image reader to every sector the
// CD-ROM controller reads.
#include <cstddef>

#include "core/cpu_context.h"

// Overwrites, in place, the bytes of the active mod plan's disc patches that fall inside sector
// lba (raw 1: a 2,352-byte raw sector, 0: its 2,048 bytes of user data). Without an active plan
// nothing changes. The result carries no meaning for the reader.
int mod_runtime_patch_disc_sector(u32 lba, int raw, u8 *buffer, std::size_t length);
