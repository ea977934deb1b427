// Least form of the save-state, rewind and self-check polls: nothing is ever staged.
#include "state/core_polls.h"

int savestate_pending() { return 0; }
void savestate_poll(PsxCpuContext *, u32) {}
void savestate_poll_irq_return(PsxCpuContext *, u32) {}
void psx_rewind_poll(PsxCpuContext *, u32) {}
void psx_selfcheck_poll(PsxCpuContext *, u32) {}
int psx_selfcheck_enabled() { return 0; }
