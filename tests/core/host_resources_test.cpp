// What of the host the process may use, read from a folder laid out like /proc and /sys: the
// memory it may still take and the processors its affinity and its control groups allow.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/host_resources.h"
#include "tests/fake_system.h"

namespace {

using test_files::FakeSystem;

using u64 = std::uint64_t;

std::string mib(u64 n) { return std::to_string(n << 20) + "\n"; }

// The room is the least of the system's available memory and, for the process's group and each
// one above it with a limit, the limit less the group's use (its idle page cache counted free);
// cgroup v2's memory.high counts when lower than memory.max, and v1's "no limit" is none.
TEST(HostResources, MemoryRoomComesFromTheGroupsLimitsAndTheSystemsAvailableMemory) {
  constexpr u64 MiB = u64{1} << 20;
  const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1_mount = "31 25 0:27 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
  const std::string meminfo = "MemTotal:       24000000 kB\nMemFree:  1 kB\nMemAvailable:    8388608 kB\n";
  {
    FakeSystem sys;
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), HOST_MEMORY_UNKNOWN) << "nothing to read";
    sys.put("/proc/meminfo", meminfo);
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), u64{8} << 30) << "the system's available memory alone";
  }
  {
    FakeSystem sys;
    sys.put("/proc/meminfo", meminfo);
    sys.put("/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/root rw\n" + v2_mount);
    sys.put("/proc/self/cgroup", "0::/user.slice/app\n");
    const std::string app = "/sys/fs/cgroup/user.slice/app/";
    sys.put(app + "memory.max", mib(600));
    sys.put(app + "memory.high", "max\n");
    sys.put(app + "memory.current", mib(100));
    sys.put(app + "memory.stat", "anon 83886080\ninactive_file " + std::to_string(20 * MiB) + "\nactive_file 0\n");
    sys.put("/sys/fs/cgroup/user.slice/memory.max", "max\n");
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 520 * MiB) << "600 MiB less 80 in use";
    sys.put(app + "memory.high", mib(400));
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 320 * MiB) << "memory.high below memory.max";
    sys.put(app + "memory.high", "max\n");
    sys.put(app + "memory.max", "max\n");
    sys.put("/sys/fs/cgroup/user.slice/memory.max", mib(300));
    sys.put("/sys/fs/cgroup/user.slice/memory.current", mib(50));
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 250 * MiB) << "a limit of the group above";
    sys.put("/proc/meminfo", "MemAvailable:    102400 kB\n");
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 100 * MiB) << "less available on the system than the limits allow";
  }
  {
    // A container's mount shows its own group as the root of the hierarchy.
    FakeSystem sys;
    sys.put("/proc/self/mountinfo", "30 25 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n");
    sys.put("/proc/self/cgroup", "0::/docker/abc\n");
    sys.put("/sys/fs/cgroup/memory.max", mib(600));
    sys.put("/sys/fs/cgroup/memory.current", mib(145));
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 455 * MiB) << "a container's group";
  }
  {
    FakeSystem sys;
    sys.put("/proc/meminfo", meminfo);
    sys.put("/proc/self/mountinfo", v1_mount + "32 25 0:28 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
    sys.put("/proc/self/cgroup", "9:name=systemd:/\n4:memory:/jobs/x\n1:cpu:/\n0::/\n");
    const std::string x = "/sys/fs/cgroup/memory/jobs/x/";
    sys.put(x + "memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), u64{8} << 30) << "cgroup v1 without a limit";
    sys.put(x + "memory.limit_in_bytes", mib(600));
    sys.put(x + "memory.usage_in_bytes", mib(27));
    sys.put(x + "memory.stat", "cache 0\ntotal_inactive_file 0\n");
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 573 * MiB) << "cgroup v1";
    sys.put(x + "memory.usage_in_bytes", mib(700));
    EXPECT_EQ(host_memory_room_bytes(sys.root.c_str()), 0u) << "a group already over its limit";
  }
}


// The processors the process may use: its affinity, or fewer when a control group on the way up
// from its own limits its CPU time, a part of a processor counting whole; a group without a limit,
// or files missing or unreadable, leave the affinity as it is.
TEST(HostResources, UsableProcessorsAreTheAffinityLessTheGroupsCpuLimit) {
  const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1_mount = "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string v2_app = "/sys/fs/cgroup/user.slice/app/";
  const std::string v1_app = "/sys/fs/cgroup/cpu,cpuacct/jobs/x/";
  struct File {
    std::string path, text;
  };
  struct Case {
    const char *what;
    bool v1;
    std::vector<File> files;
    int want_at_1, want_at_2, want_at_8;  // with an affinity of 1, 2 and 8 processors
  };
  const Case cases[] = {
      {"v2 without a limit", false, {{v2_app + "cpu.max", "max 100000\n"}}, 1, 2, 8},
      {"v2 half a processor", false, {{v2_app + "cpu.max", "50000 100000\n"}}, 1, 1, 1},
      {"v2 two processors", false, {{v2_app + "cpu.max", "200000 100000\n"}}, 1, 2, 2},
      {"v2 two and a half", false, {{v2_app + "cpu.max", "250000 100000\n"}}, 1, 2, 3},
      {"v2 a limit of the group above", false,
       {{v2_app + "cpu.max", "max 100000\n"}, {"/sys/fs/cgroup/user.slice/cpu.max", "100000 100000\n"}}, 1, 1, 1},
      {"v2 the least of two groups", false,
       {{v2_app + "cpu.max", "300000 100000\n"}, {"/sys/fs/cgroup/user.slice/cpu.max", "600000 100000\n"}}, 1, 2, 3},
      {"v2 no cpu.max (no cpu controller)", false, {}, 1, 2, 8},
      {"v2 a broken cpu.max", false, {{v2_app + "cpu.max", "lots\n"}}, 1, 2, 8},
      {"v1 without a limit", true, {{v1_app + "cpu.cfs_quota_us", "-1\n"}, {v1_app + "cpu.cfs_period_us", "100000\n"}}, 1, 2, 8},
      {"v1 one and a half", true, {{v1_app + "cpu.cfs_quota_us", "150000\n"}, {v1_app + "cpu.cfs_period_us", "100000\n"}}, 1, 2, 2},
      {"v1 a quarter", true, {{v1_app + "cpu.cfs_quota_us", "25000\n"}, {v1_app + "cpu.cfs_period_us", "100000\n"}}, 1, 1, 1},
      {"v1 a quota without its period", true, {{v1_app + "cpu.cfs_quota_us", "150000\n"}}, 1, 2, 8},
      {"v1 no files", true, {}, 1, 2, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem sys;
    if (c.v1) {
      sys.put("/proc/self/mountinfo", v1_mount + "32 25 0:28 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
      sys.put("/proc/self/cgroup", "9:name=systemd:/\n4:cpu,cpuacct:/jobs/x\n1:memory:/\n0::/\n");
    } else {
      sys.put("/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/root rw\n" + v2_mount);
      sys.put("/proc/self/cgroup", "0::/user.slice/app\n");
    }
    for (const File &f : c.files) sys.put(f.path, f.text);
    EXPECT_EQ(host_usable_cpus(sys.root.c_str(), 1), c.want_at_1) << "affinity of 1";
    EXPECT_EQ(host_usable_cpus(sys.root.c_str(), 2), c.want_at_2) << "affinity of 2";
    EXPECT_EQ(host_usable_cpus(sys.root.c_str(), 8), c.want_at_8) << "affinity of 8";
  }
  // Nothing to read at all: the affinity.
  FakeSystem none;
  EXPECT_EQ(host_usable_cpus(none.root.c_str(), 8), 8);
}

// The affinity is the calling thread's: a thread held to one processor counts one.
TEST(HostResources, AffinityIsTheProcessorsTheThreadMayRunOn) {
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(host_affinity_cpus(), CPU_COUNT(&was));
  int first = 0;
  while (!CPU_ISSET(first, &was)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(host_affinity_cpus(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

}  // namespace
