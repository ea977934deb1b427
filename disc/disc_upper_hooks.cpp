/*
 * Defaults the sector-patch hook to a no-op, so it starts callable.
 */
#include "disc/disc_upper_hooks.h"

namespace {
int no_patch(u32, int, u8 *, std::size_t) { return 0; }
}  // namespace

DiscUpperHooks g_disc_upper_hooks = {no_patch};
