// Least form of the save-state and rewind configuration: the snapshot container does not exist
// yet, so nothing is stored, no load is ever accepted and rewind keeps no ring.
#include "state/savestate_config.h"

void savestate_set_disc_scope(int) {}
void savestate_configure(const char *, u32, u32, const char *, u32) {}
int savestate_request_load(int) { return 0; }
void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(u32, u32) {}
void psx_rewind_shutdown() {}
void psx_selfcheck_init(PsxCpuContext *, u32, u32) {}
