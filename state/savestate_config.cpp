// Least form of the rewind and self-check configuration.
#include "state/savestate_config.h"

void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(u32, u32) {}
void psx_rewind_shutdown() {}
void psx_selfcheck_init(PsxCpuContext *, u32, u32) {}
