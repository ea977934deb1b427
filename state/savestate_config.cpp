// Least form of the self-check configuration.
#include "state/savestate_config.h"

void psx_selfcheck_init(PsxCpuContext *, u32, u32) {}
