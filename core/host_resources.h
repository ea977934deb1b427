#pragma once
// What of the host this process may use: the memory it may still take before the system or its
// control group refuses it (or the kernel ends the process for it), and the processors it may run
// on. Rewind sizes its ring by the one and the number of threads that make the ring ready by the
// other.
#include <cstdint>

// The memory room when neither the system nor a control group says how much there is.
constexpr std::uint64_t HOST_MEMORY_UNKNOWN = ~std::uint64_t{0};

// The least of: the memory the system reports available, and, for the process's control group and
// each group above it that sets a memory limit (cgroup v2 memory.max, or memory.high when lower;
// cgroup v1 memory.limit_in_bytes), that limit less what the group already uses (its page cache
// not yet in use counted as free). HOST_MEMORY_UNKNOWN when nothing says. `root` is prefixed to
// every path read ("" for the running system; a folder laid out like it for tests).
std::uint64_t host_memory_room_bytes(const char *root);

// The processors the calling thread may run on (its affinity); 1 when the system does not say.
int host_affinity_cpus();
// The processors' worth of time the process may use: `affinity` (the processors it may run on), or
// fewer when its control group or a group above it limits its CPU time (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us over cpu.cfs_period_us), a part of a processor counted as a whole one. At
// least 1. `root` as above.
int host_usable_cpus(const char *root, int affinity);
