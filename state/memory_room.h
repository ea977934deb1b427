#pragma once
// How much more memory this process may take before the system or its control group refuses it
// (or the kernel ends the process for it): rewind sizes its ring by this before reserving.
#include "core/cpu_context.h"

constexpr u64 MEMORY_ROOM_UNKNOWN = ~u64{0};

// The least of: the memory the system reports available, and, for the process's control group and
// each group above it that sets a memory limit (cgroup v2 memory.max, or memory.high when lower;
// cgroup v1 memory.limit_in_bytes), that limit less what the group already uses (its page cache
// not yet in use counted as free). MEMORY_ROOM_UNKNOWN when nothing says. `root` is prefixed to
// every path read ("" for the running system; a folder laid out like it for tests).
u64 memory_room_bytes(const char *root);
