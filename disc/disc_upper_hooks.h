#pragma once
// Services of the subsystems above the disc reader that it calls: the mod runtime's sector
// patches. Start-up fills them in; until then sectors are read as they are on the disc.
#include <cstddef>

#include "core/cpu_context.h"

struct DiscUpperHooks {
  // Overwrites in place the patched bytes inside sector lba (raw 1: a 2,352-byte sector, 0: its
  // 2,048 bytes of user data).
  int (*patch_sector)(u32 lba, int raw, u8 *buffer, std::size_t length);
};
extern DiscUpperHooks g_disc_upper_hooks;
