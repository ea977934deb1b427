// Control-flow hooks of the guest machine whose rings are not kept in this system: the thread
// and restore traces and the code-emitter profile have no recorder here, so they stay empty.
#include "debug/exec_hooks.h"

#include <cstdio>

void debug_server_log_thread_event(u32, PsxCpuContext *, u32, u32, u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}

// The profile object with nothing recorded: no current frame, no trip, no frames.
int ce_profile_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const int n = std::snprintf(buffer, static_cast<size_t>(size),
                              "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                              "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                              4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
  return n < size ? n : size - 1;
}
