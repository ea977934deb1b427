// Least form of the self-check polls.
#include "state/core_polls.h"

void psx_selfcheck_poll(PsxCpuContext *, u32) {}
int psx_selfcheck_enabled() { return 0; }
