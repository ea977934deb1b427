// Control-flow hooks of the guest machine whose rings are not kept in this system: the thread
// and restore traces and the code-emitter profile have no recorder here, so they stay empty.
#include "debug/exec_hooks.h"

void debug_server_log_thread_event(u32, PsxCpuContext *, u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}

int ce_profile_json(char *, int) { return 0; }
