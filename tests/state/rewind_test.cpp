// Rewind: the tick-keyed ring, the settings as the environment and preferences give them, and
// capture and load with the demo guest program.
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crc32.h"
#include "core/host_resources.h"
#include "core/machine_hooks.h"
#include "state/rewind.h"
#include "state/snap_arena.h"
#include "state_test_support.h"
#include "tests/fake_system.h"
#include "host/startup/startup_test_support.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

// Standard error captured for one scope and released on every way out of it, a failed ASSERT's
// early return included: left captured, the next test in the program could not capture it again.
class CapturedStderr {
 public:
  CapturedStderr() { testing::internal::CaptureStderr(); }
  ~CapturedStderr() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  CapturedStderr(const CapturedStderr &) = delete;
  CapturedStderr &operator=(const CapturedStderr &) = delete;
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

u8 *block(u8 fill) {
  u8 *p = static_cast<u8 *>(std::malloc(4));
  std::memset(p, fill, 4);
  return p;
}

TEST(SnapRing, StoreReplaceEvictAndDrop) {
  SnapRing *r = rbe_snap_ring_create(3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rbe_snap_ring_depth(r), 3u);
  // The same tick twice keeps one slot holding the second block.
  ASSERT_EQ(rbe_snap_ring_store(r, 7, block(1), 4), 1);
  ASSERT_EQ(rbe_snap_ring_store(r, 7, block(2), 4), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  std::size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(r, 7, &size)[0], 2);
  EXPECT_EQ(size, 4u);
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  // Full with 5, 9, 12: tick 15 evicts 5.
  for (u32 t : {5u, 9u, 12u}) ASSERT_EQ(rbe_snap_ring_store(r, t, block(static_cast<u8>(t)), 4), 1);
  ASSERT_EQ(rbe_snap_ring_store(r, 15, block(15), 4), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 9u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(r), 15u);
  // drop_after(9) frees 12 and 15 and keeps 9.
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 9), 2u);
  EXPECT_TRUE(rbe_snap_ring_has(r, 9));
  EXPECT_EQ(rbe_snap_ring_count(r), 1u);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 9), 1);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 9), 0);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 0u);
  // A missing block is not taken; the caller keeps it.
  EXPECT_EQ(rbe_snap_ring_store(r, 1, nullptr, 4), 0);
  rbe_snap_ring_destroy(r);
  // Null rings are empty; capacities are clamped.
  EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
  EXPECT_EQ(rbe_snap_ring_peek(nullptr, 1, &size), nullptr);
  SnapRing *d = rbe_snap_ring_create(0);
  EXPECT_EQ(rbe_snap_ring_depth(d), 40u);
  rbe_snap_ring_destroy(d);
  SnapRing *m = rbe_snap_ring_create(9999);
  EXPECT_EQ(rbe_snap_ring_depth(m), 512u);
  rbe_snap_ring_destroy(m);
}

// A snapshot written into the ring goes into the block of the one it replaces; a write that is
// abandoned puts that snapshot back as it was.
TEST(SnapRing, WritesGoIntoTheReplacedBlockAndAnAbandonedWriteChangesNothing) {
  SnapRing *r = rbe_snap_ring_create(3);
  ASSERT_NE(r, nullptr);
  SnapRingWrite w;
  // A free slot lends nothing; the caller's block is kept under the tick.
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 5, &w), 1);
  EXPECT_EQ(w.data, nullptr);
  w.data = block(5);
  w.capacity = 4;
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 4), 1);
  for (u32 t : {9u, 12u}) ASSERT_EQ(rbe_snap_ring_store(r, t, block(static_cast<u8>(t)), 4), 1);
  const u8 *oldest = rbe_snap_ring_peek(r, 5, nullptr);
  // Full: tick 15 is written into tick 5's block.
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 15, &w), 1);
  EXPECT_EQ(w.data, oldest);
  EXPECT_EQ(w.capacity, 4u);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));  // no half-written snapshot can be taken meanwhile
  // Abandoned: tick 5 is back, its block and bytes with it, and the count as it was.
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 0), 0);
  std::size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(r, 5, &size), oldest);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(oldest[0], 5);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  // Written: tick 15 holds the evicted block, tick 5 is gone.
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 15, &w), 1);
  ASSERT_EQ(w.data, oldest);
  w.data[0] = 15;
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 3), 1);
  EXPECT_EQ(rbe_snap_ring_peek(r, 15, &size), oldest);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(oldest[0], 15);
  EXPECT_FALSE(rbe_snap_ring_has(r, 5));
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_EQ(rbe_snap_ring_oldest_tick(r), 9u);
  // The same tick again is written into its own block.
  const u8 *nine = rbe_snap_ring_peek(r, 9, nullptr);
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 9, &w), 1);
  EXPECT_EQ(w.data, nine);
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 4), 1);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  // A dropped snapshot's block stays in its slot and is lent to the next write there; a write
  // abandoned in a free slot leaves the block there for the one after.
  const u8 *twelve = rbe_snap_ring_peek(r, 12, nullptr);
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 12), 1);
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 20, &w), 1);
  EXPECT_EQ(w.data, twelve);
  EXPECT_EQ(rbe_snap_ring_end_write(r, &w, 0), 0);
  EXPECT_EQ(rbe_snap_ring_count(r), 2u);
  EXPECT_FALSE(rbe_snap_ring_has(r, 20));
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 21, &w), 1);
  EXPECT_EQ(w.data, twelve);
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 4), 1);
  EXPECT_EQ(rbe_snap_ring_peek(r, 21, nullptr), twelve);
  EXPECT_EQ(rbe_snap_ring_count(r), 3u);
  EXPECT_EQ(rbe_snap_ring_begin_write(nullptr, 1, &w), 0);
  rbe_snap_ring_destroy(r);
}

// Writes one byte pattern through the ring's write interface, into the block it lends.
int write_into_lent(SnapRing *r, u32 tick, std::size_t size, const u8 **into = nullptr) {
  SnapRingWrite w;
  if (!rbe_snap_ring_begin_write(r, tick, &w) || w.capacity < size) return 0;
  std::memset(w.data, static_cast<int>(tick), size);
  if (into) *into = w.data;
  return rbe_snap_ring_end_write(r, &w, size);
}

// A ring with its blocks reserved: each slot holds a block of the reservation from the start,
// dropped snapshots leave their blocks where they are, a heap block that takes a reserved block's
// place (a snapshot that outgrew it) is the slot's until the ring is cleared, which gives the slot
// its reserved block back, and the reserved blocks are never handed to free().
TEST(SnapRing, ReservedBlocksStayWithTheirSlots) {
  SnapRing *r = rbe_snap_ring_create(3);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(rbe_snap_ring_reserve(r, 10000, 5000), 1);
  EXPECT_EQ(rbe_snap_ring_reserve(r, 10000, 5000), 0);  // once
  const std::size_t block_bytes = snap_arena_block_bytes(r->reserved);
  EXPECT_GE(block_bytes, 10000u);
  std::vector<const u8 *> own;
  for (u32 i = 0; i < 3; ++i) {
    own.push_back(r->slots[i].data);
    EXPECT_EQ(rbe_snap_ring_block_is_reserved(r, r->slots[i].data), 1) << "slot " << i;
    EXPECT_EQ(r->slots[i].capacity, block_bytes);
  }
  EXPECT_EQ(std::set<const u8 *>(own.begin(), own.end()).size(), 3u);
  u8 *heap = block(0);
  EXPECT_EQ(rbe_snap_ring_block_is_reserved(r, heap), 0);
  std::free(heap);
  // Captures go into the reserved blocks; a load back to 5 drops 9 and 12, whose blocks take the
  // next two captures.
  const u8 *at = nullptr;
  std::set<const u8 *> used;
  for (u32 t : {5u, 9u, 12u}) {
    ASSERT_EQ(write_into_lent(r, t, 6000, &at), 1);
    used.insert(at);
  }
  EXPECT_EQ(used, std::set<const u8 *>(own.begin(), own.end()));
  const u8 *five = rbe_snap_ring_peek(r, 5, nullptr);
  EXPECT_EQ(rbe_snap_ring_drop_after(r, 5), 2u);
  std::set<const u8 *> again;
  for (u32 t : {6u, 7u}) {
    ASSERT_EQ(write_into_lent(r, t, 6000, &at), 1);
    again.insert(at);
  }
  EXPECT_EQ(again.count(five), 0u);
  EXPECT_EQ(again.size(), 2u);
  for (const u8 *p : again) EXPECT_EQ(rbe_snap_ring_block_is_reserved(r, p), 1);
  // Full: tick 8 evicts 5 and outgrows its block; a heap block takes its place and the reserved
  // block's pages go back (it reads as zero).
  SnapRingWrite w;
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 8, &w), 1);
  ASSERT_EQ(w.data, five);
  const u32 slot = w.index;
  u8 *grown = static_cast<u8 *>(std::malloc(block_bytes + 4096));
  std::memset(grown, 8, block_bytes + 4096);
  w.data = grown;
  w.capacity = block_bytes + 4096;
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, block_bytes + 4096), 1);
  std::size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(r, 8, &size), grown);
  EXPECT_EQ(size, block_bytes + 4096);
  EXPECT_EQ(five[0], 0);
  EXPECT_EQ(five[5999], 0);
  // Dropped, the heap block stays in the slot and takes the next write there.
  EXPECT_EQ(rbe_snap_ring_drop_tick(r, 8), 1);
  ASSERT_EQ(rbe_snap_ring_begin_write(r, 9, &w), 1);
  EXPECT_EQ(w.index, slot);
  EXPECT_EQ(w.data, grown);
  ASSERT_EQ(rbe_snap_ring_end_write(r, &w, 100), 1);
  // A block stored from outside takes a slot's place the same way, the reserved block staying.
  ASSERT_EQ(rbe_snap_ring_store(r, 7, block(7), 4), 1);
  EXPECT_EQ(rbe_snap_ring_block_is_reserved(r, rbe_snap_ring_peek(r, 7, nullptr)), 0);
  // Cleared: every slot holds its own reserved block again.
  rbe_snap_ring_clear(r);
  EXPECT_EQ(rbe_snap_ring_count(r), 0u);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(r->slots[i].data, own[i]) << "slot " << i;
    EXPECT_EQ(r->slots[i].capacity, block_bytes);
  }
  ASSERT_EQ(write_into_lent(r, 30, 6000, &at), 1);
  EXPECT_EQ(rbe_snap_ring_block_is_reserved(r, at), 1);
  rbe_snap_ring_destroy(r);
}

// The filling threads write each page of the blocks once while captures may be writing the same
// blocks: every byte a capture wrote stays as it wrote it. The blocks are written here from the
// last one down, so that the filling threads, going up, meet blocks already written.
TEST(SnapArena, BytesWrittenBesideTheFillingThreadsStay) {
  constexpr u32 kBlocks = 24;
  constexpr std::size_t kBytes = 1u << 20;
  SnapArena *a = snap_arena_create(kBlocks, kBytes, kBytes);
  ASSERT_NE(a, nullptr);
  const auto word = [](u32 block, std::size_t at) { return (u64{block} << 32) | at | 1; };
  for (u32 i = kBlocks; i-- > 0;) {
    u64 *b = reinterpret_cast<u64 *>(snap_arena_block(a, i));
    for (std::size_t at = 0; at < kBytes / 8; ++at) b[at] = word(i, at);
  }
  const auto start = std::chrono::steady_clock::now();
  while (snap_arena_blocks_filled(a) < kBlocks && std::chrono::steady_clock::now() - start < std::chrono::minutes(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(snap_arena_blocks_filled(a), kBlocks) << "the filling threads never finished";
  u32 changed = 0, first_block = 0;
  std::size_t first_at = 0;
  for (u32 i = 0; i < kBlocks; ++i) {
    const u64 *b = reinterpret_cast<const u64 *>(snap_arena_block(a, i));
    for (std::size_t at = 0; at < kBytes / 8; ++at)
      if (b[at] != word(i, at) && changed++ == 0) {
        first_block = i;
        first_at = at * 8;
      }
  }
  EXPECT_EQ(changed, 0u) << "words changed after they were written, the first in block " << first_block << " at byte "
                         << first_at;
  snap_arena_destroy(a);
}

// Two filling threads only where the process may use more than two processors: a process held to
// one or two (its affinity here; its control group's share likewise) starts one beside the
// emulation thread, which a second would only take time from.
TEST(SnapArena, OneFillerWhereTheProcessMayUseTwoProcessorsOrFewer) {
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &was)) cpus.push_back(c);
  const struct {
    std::size_t cpus;
    int fillers;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.cpus) + " processors");
    if (cpus.size() < c.cpus || host_usable_cpus("", static_cast<int>(c.cpus)) < static_cast<int>(c.cpus)) {
      std::printf("the process may not use %zu processors here: not tried\n", c.cpus);
      continue;
    }
    cpu_set_t held;
    CPU_ZERO(&held);
    for (std::size_t i = 0; i < c.cpus; ++i) CPU_SET(cpus[i], &held);
    ASSERT_EQ(sched_setaffinity(0, sizeof held, &held), 0);
    SnapArena *a = snap_arena_create(8, 64 * 1024, 64 * 1024);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(snap_arena_fillers(a), c.fillers);
    snap_arena_destroy(a);
  }
}

// The control group's share counts as the affinity does: a quota of two processors or less, with
// three or more processors in the affinity, leaves one filler.
TEST(SnapArena, OneFillerWhereTheControlGroupAllowsTwoProcessorsOrFewer) {
  if (host_affinity_cpus() < 3) GTEST_SKIP() << "the process may run on fewer than three processors here";
  const struct {
    const char *what, *cpu_max;
    int fillers;
  } cases[] = {
      {"half a processor", "50000 100000\n", 1},
      {"two processors", "200000 100000\n", 1},
      {"two and a half", "250000 100000\n", 2},
      {"no limit", "max 100000\n", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test_files::FakeSystem sys;
    sys.put("/proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
    sys.put("/proc/self/cgroup", "0::/app\n");
    sys.put("/sys/fs/cgroup/app/cpu.max", c.cpu_max);
    EXPECT_EQ(snap_arena_filler_count(sys.root.c_str()), c.fillers);
  }
}

// Preloaded into a program: the files of the control groups (/proc/self/cgroup, /proc/self/mountinfo
// and what is under /sys/fs/cgroup) are opened under $FAKE_SYSTEM_ROOT instead, so that a program
// runs as if in the control group laid out there.
const char kFakeControlGroupSource[] = R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *moved(const char *path, char *buf, size_t size) {
  const char *root = getenv("FAKE_SYSTEM_ROOT");
  if (!root || !path) return path;
  if (strcmp(path, "/proc/self/cgroup") != 0 && strcmp(path, "/proc/self/mountinfo") != 0 &&
      strncmp(path, "/sys/fs/cgroup", 14) != 0)
    return path;
  snprintf(buf, size, "%s%s", root, path);
  return buf;
}
#define WITH_MODE(name, ...)                       \
  int name(__VA_ARGS__, int flags, ...) {          \
    mode_t mode = 0;                               \
    char buf[4096];                                \
    if (flags & (O_CREAT | O_TMPFILE)) {           \
      va_list ap;                                  \
      va_start(ap, flags);                         \
      mode = va_arg(ap, mode_t);                   \
      va_end(ap);                                  \
    }
WITH_MODE(open, const char *path)
  return ((int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open"))(moved(path, buf, sizeof buf), flags, mode);
}
WITH_MODE(open64, const char *path)
  return ((int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64"))(moved(path, buf, sizeof buf), flags, mode);
}
WITH_MODE(openat, int dir, const char *path)
  return ((int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat"))(dir, moved(path, buf, sizeof buf), flags, mode);
}
WITH_MODE(openat64, int dir, const char *path)
  return ((int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat64"))(dir, moved(path, buf, sizeof buf), flags, mode);
}
FILE *fopen(const char *path, const char *how) {
  char buf[4096];
  return ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen"))(moved(path, buf, sizeof buf), how);
}
FILE *fopen64(const char *path, const char *how) {
  char buf[4096];
  return ((FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64"))(moved(path, buf, sizeof buf), how);
}
)";

// Run by SnapArena.TheRunningArenaStartsOneFillerWhereTheControlGroupAllowsTwoProcessors in a
// program of its own, in the control group it lays out: makes an arena as rewind does and says how
// many filling threads it started.
TEST(SnapArenaChild, SaysItsFillers) {
  if (!std::getenv("PSX_SNAP_ARENA_CHILD")) GTEST_SKIP() << "runs inside SnapArena.TheRunningArenaStarts...";
  SnapArena *a = snap_arena_create(8, 64 * 1024, 64 * 1024);
  ASSERT_NE(a, nullptr);
  std::printf("[fillers %d]\n", snap_arena_fillers(a));
  snap_arena_destroy(a);
}

// The running arena counts its control group's share as snap_arena_filler_count does: a program
// held to two processors by its group, with three or more in its affinity, starts one filler.
TEST(SnapArena, TheRunningArenaStartsOneFillerWhereTheControlGroupAllowsTwoProcessors) {
  if (host_affinity_cpus() < 3) GTEST_SKIP() << "the process may run on fewer than three processors here";
  startup_test::TempDir lib;
  const std::filesystem::path preload = startup_test::build_preload(lib.path(), "fake_cgroup", kFakeControlGroupSource);
  ASSERT_FALSE(preload.empty()) << "gcc could not build the preload library";
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const struct {
    const char *what, *cpu_max;
    int fillers;
  } cases[] = {{"two processors", "200000 100000\n", 1}, {"no limit", "max 100000\n", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test_files::FakeSystem sys;
    sys.put("/proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
    sys.put("/proc/self/cgroup", "0::/app\n");
    sys.put("/sys/fs/cgroup/app/cpu.max", c.cpu_max);
    startup_test::RunOptions o;
    o.env = {"LD_PRELOAD=" + preload.string(), "FAKE_SYSTEM_ROOT=" + sys.root, "PSX_SNAP_ARENA_CHILD=1"};
    const startup_test::RunResult r =
        startup_test::run_program({self.string(), "--gtest_filter=SnapArenaChild.SaysItsFillers"}, lib.path(), o);
    EXPECT_EQ(r.status, 0) << startup_test::both(r);
    EXPECT_NE(r.out.find("[fillers " + std::to_string(c.fillers) + "]"), std::string::npos) << startup_test::both(r);
  }
}

class RewindSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char *v : {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_DEPTH", "PSX_REWIND_FMV_INTERVAL"}) unsetenv(v);
    psx_rewind_reset_for_tests();
  }
};

TEST_F(RewindSettingsTest, EnvironmentIsClampedAndSnapped) {
  struct Case {
    const char *var;
    const char *value;
    u32 want;
  };
  const Case cases[] = {
      {"PSX_REWIND_INTERVAL", "10", 8},  {"PSX_REWIND_INTERVAL", "60", 30}, {"PSX_REWIND_INTERVAL", "0", 1},
      {"PSX_REWIND_INTERVAL", "-3", 30}, {"PSX_REWIND_INTERVAL", "2", 1},   {"PSX_REWIND_DEPTH", "75", 50},
      {"PSX_REWIND_DEPTH", "76", 100},   {"PSX_REWIND_DEPTH", "3", 50},     {"PSX_REWIND_DEPTH", "-5", 200},
      {"PSX_REWIND_FMV_INTERVAL", "0", 1}, {"PSX_REWIND_FMV_INTERVAL", "40", 16}, {"PSX_REWIND_FMV_INTERVAL", "7", 7},
  };
  for (const Case &c : cases) {
    psx_rewind_reset_for_tests();
    setenv(c.var, c.value, 1);
    const RewindSettings s = psx_rewind_settings();
    const u32 got = std::strcmp(c.var, "PSX_REWIND_DEPTH") == 0      ? s.depth
                    : std::strcmp(c.var, "PSX_REWIND_INTERVAL") == 0 ? s.interval
                                                                     : s.fmv_interval;
    EXPECT_EQ(got, c.want) << c.var << "=" << c.value;
    unsetenv(c.var);
  }
}

TEST_F(RewindSettingsTest, PreferencesAndTheOnSwitch) {
  psx_rewind_set_interval(13);
  psx_rewind_set_depth(125);
  psx_rewind_set_enabled(1);
  RewindSettings s = psx_rewind_settings();
  EXPECT_EQ(s.interval, 12u);
  EXPECT_EQ(s.depth, 100u);  // a tie between 100 and 150 goes to 100
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.fmv_interval, 4u);
  psx_rewind_reset_for_tests();
  setenv("PSX_REWIND", "0", 1);
  psx_rewind_set_enabled(1);
  EXPECT_EQ(psx_rewind_settings().enabled, 0);
  psx_rewind_reset_for_tests();
  EXPECT_EQ(psx_rewind_settings().enabled, 0);  // off by default
  EXPECT_EQ(psx_rewind_settings().interval, 15u);
  EXPECT_EQ(psx_rewind_settings().depth, 50u);
}

// The depth rewind takes from the memory the process may use: the one asked for when it fits with
// 64 MiB to spare, else the largest smaller one of 50, 100, 150, 200 that does, else none.
TEST(RewindMemory, TheDepthIsTheLargestThatFits) {
  constexpr u64 MiB = u64{1} << 20;
  constexpr u64 point = 4 * MiB;
  struct Case {
    u32 wanted;
    u64 room;
    u32 want;
  };
  const Case cases[] = {
      {200, HOST_MEMORY_UNKNOWN, 200},      {200, u64{8} << 30, 200},  {200, (800 + 64) * MiB, 200},
      {200, (800 + 64) * MiB - 1, 150},     {200, 600 * MiB, 100},     {100, 600 * MiB, 100},
      {150, 300 * MiB, 50},                 {50, 264 * MiB, 50},       {50, 264 * MiB - 1, 0},
      {200, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(psx_rewind_depth_that_fits(c.wanted, point, c.room), c.want)
        << "depth " << c.wanted << " in " << (c.room == HOST_MEMORY_UNKNOWN ? -1.0 : double(c.room) / MiB) << " MiB";
}

class RewindDemo : public DemoMachine {
 protected:
  void TearDown() override {
    psx_rewind_reset_for_tests();
    unsetenv("PSX_REWIND_INTERVAL");
    DemoMachine::TearDown();
  }
};

struct RewindRun {
  u32 load_at = 0;
  u32 target = 0;
  int loads = 0;
  std::map<u32, u32> first, second;  // rewind tick -> VRAM hash at that vblank
};
RewindRun g_rr;

void rewind_loaded() { ++g_rr.loads; }

void rewind_frame(int) {
  psx_rewind_note_frame();
  const u32 tick = psx_rewind_frame_tick();
  const u32 vram = crc32_compute(gpu_get_vram(), GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2);
  if (g_rr.loads == 0) {
    g_rr.first[tick] = vram;
    if (tick == g_rr.load_at) {
      // The newest snapshot taken at or before tick 40 (a capture waits for a safe point, so it
      // may land a tick or two after it fell due).
      const SnapRing *ring = psx_rewind_ring();
      for (u32 t = 40; t > 0 && !g_rr.target; --t)
        if (rbe_snap_ring_has(ring, t)) g_rr.target = t;
      psx_rewind_request_load(g_rr.target);
    }
  } else {
    g_rr.second[tick] = vram;
    if (tick == g_rr.target + 20) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
}

// Snapshots are taken at the interval, and going back to one continues exactly as the game did
// from there; the snapshots after it are dropped and the tick count continues from it.
TEST_F(RewindDemo, CapturesEveryIntervalAndLoadsBack) {
  setenv("PSX_REWIND_INTERVAL", "4", 1);
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  CapturedStderr err;
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  static const SavestateFrontendHooks hooks = {nullptr, rewind_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  g_rr = RewindRun{};
  g_rr.load_at = 80;
  run(400, rewind_frame);
  const std::string log = err.take();
  EXPECT_NE(log.find("vantrel: rewind on (interval=4 fmv=4 depth=50 ~3.3s)"), std::string::npos) << log;
  ASSERT_EQ(g_rr.loads, 1) << log;
  const SnapRing *ring = psx_rewind_ring();
  ASSERT_GE(g_rr.target, 20u);
  // Captures at least 4 ticks apart; after going back to the target the newer ones were dropped
  // and capturing went on from the target.
  std::vector<u32> ticks;
  for (u32 t = 0; t <= 400; ++t)
    if (rbe_snap_ring_has(ring, t)) ticks.push_back(t);
  ASSERT_GE(ticks.size(), 3u);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 4u);
  EXPECT_LE(ticks.back(), g_rr.target + 20);
  EXPECT_GT(ticks.back(), g_rr.target);
  EXPECT_EQ(psx_rewind_thumb_count(), rbe_snap_ring_count(ring));
  u32 tick = 0;
  ASSERT_EQ(psx_rewind_thumb(psx_rewind_thumb_count() - 1, &tick, nullptr), 1);
  EXPECT_EQ(tick, ticks.back());
  ASSERT_EQ(g_rr.second.size(), 20u);
  for (const auto &[t, hash] : g_rr.second) EXPECT_EQ(hash, g_rr.first[t]) << "tick " << t;
  EXPECT_NE(g_rr.first[g_rr.target + 1], g_rr.first[g_rr.target + 20]);
}

// Rewind's work for each frame, by phase: the frame's count (psx_rewind_note_frame) and the
// captures and loads at the machine's safe points (the rewind poll), with the page faults the
// capturing thread took in them.
struct PhaseWork {
  u32 captures = 0;
  long faults = 0;
};
enum ReusePhase { kFilling, kFull, kFillingAgain, kLoading, kPhases };
const char *const kPhaseNames[kPhases] = {"filling", "full", "filling again after a load", "loading"};
struct ReuseRun {
  void (*poll)(PsxCpuContext *, u32) = nullptr;
  int phase = kFilling;
  PhaseWork work[kPhases];
  u32 full_captures = 60;
};
ReuseRun g_reuse;

long thread_minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

void counted_rewind_poll(PsxCpuContext *ctx, u32 hint) {
  const int loading = psx_rewind_load_pending();
  const int due = psx_rewind_capture_due();
  const long faults = thread_minor_faults();
  g_reuse.poll(ctx, hint);
  PhaseWork &w = g_reuse.work[loading ? kLoading : g_reuse.phase];
  w.faults += thread_minor_faults() - faults;
  if (!loading && due && !psx_rewind_capture_due()) ++w.captures;
}

void counted_rewind_frame(int) {
  const long faults = thread_minor_faults();
  psx_rewind_note_frame();
  g_reuse.work[g_reuse.phase].faults += thread_minor_faults() - faults;
  const SnapRing *ring = psx_rewind_ring();
  const bool full = rbe_snap_ring_count(ring) == rbe_snap_ring_depth(ring);
  if (g_reuse.phase == kFilling && full) {
    g_reuse.phase = kFull;
  } else if (g_reuse.phase == kFull && g_reuse.work[kFull].captures >= g_reuse.full_captures) {
    // Back to the oldest point: every other snapshot is dropped, and the ring fills again.
    psx_rewind_request_load(rbe_snap_ring_oldest_tick(ring));
    g_reuse.phase = kFillingAgain;
  } else if (g_reuse.phase == kFillingAgain && full && psx_rewind_loads_done() == 1) {
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
}

// The ring's memory is had before the game needs it: the whole depth is reserved when rewind
// starts and put in place off the capturing thread, a full ring writes into the blocks of the
// snapshots it evicts, and a load keeps the blocks of the snapshots it drops for the captures that
// follow; the thumbnails' pixels are made when rewind starts and kept the same way. So no capture,
// in any phase, pays for fresh memory: the capturing thread's page faults stay below half of the
// dozen pages of one fresh thumbnail, let alone the thousand or so of a fresh snapshot.
TEST_F(RewindDemo, AFullRingCapturesIntoTheBlocksItHolds) {
  setenv("PSX_REWIND_INTERVAL", "1", 1);
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  CapturedStderr err;
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  const SnapRing *ring = psx_rewind_ring();
  ASSERT_NE(ring, nullptr);
  // The blocks are put in place on a thread of their own; the game starts once they are, so that
  // the first filling is measured as it runs when that thread keeps ahead of the captures. A ring
  // without reserved memory has nothing to wait for: its page faults below tell.
  if (ring->reserved) {
    const auto start = std::chrono::steady_clock::now();
    while (snap_arena_blocks_filled(ring->reserved) < rbe_snap_ring_depth(ring) &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(snap_arena_blocks_filled(ring->reserved), rbe_snap_ring_depth(ring))
        << "the reserved blocks' pages were never all put in place";
  }
  g_reuse = ReuseRun{};
  g_reuse.poll = g_psx_state_hooks.psx_rewind_poll;
  g_psx_state_hooks.psx_rewind_poll = counted_rewind_poll;
  run(600, counted_rewind_frame);
  g_psx_state_hooks.psx_rewind_poll = g_reuse.poll;
  const std::string log = err.take();
  ASSERT_EQ(psx_rewind_loads_done(), 1u) << log;
  ASSERT_EQ(g_reuse.phase, kFillingAgain) << log;
  const std::size_t length = boot_state_raw_bytes();
  const long snapshot_pages = static_cast<long>(length / 4096);
  const long thumb_pages = static_cast<long>(REWIND_THUMB_PIXELS * sizeof(u32) / 4096);
  const u32 depth = rbe_snap_ring_depth(ring);
  const u32 least[] = {depth, g_reuse.full_captures, depth - 1};
  for (int p = kFilling; p <= kFillingAgain; ++p) {
    const PhaseWork &w = g_reuse.work[p];
    ASSERT_GE(w.captures, least[p]) << kPhaseNames[p];
    // Fewer than half a thumbnail's pages a capture: neither a fresh snapshot block nor fresh
    // thumbnail pixels.
    EXPECT_LT(w.faults, static_cast<long>(w.captures) * thumb_pages / 2)
        << kPhaseNames[p] << ": " << w.faults << " page faults in " << w.captures << " captures (a snapshot is "
        << snapshot_pages << " pages, a thumbnail " << thumb_pages << ")";
  }
  ASSERT_EQ(rbe_snap_ring_count(ring), depth);
  for (u32 i = 0; i < ring->capacity; ++i) EXPECT_EQ(ring->slots[i].size, length) << "slot " << i;
  EXPECT_EQ(psx_rewind_thumb_count(), depth);
  // A capture into a block that held an older snapshot holds the bytes a raw save of the same
  // machine writes: nothing of the block's earlier contents shows through.
  psx_rewind_note_frame();
  const u32 tick = psx_rewind_frame_tick();
  psx_rewind_poll(&ctx, ctx.pc);
  ASSERT_EQ(psx_rewind_capture_due(), 0) << "no capture where the game stopped";
  PsxCpuContext copy = ctx;
  copy.pc = savestate_resolve_resume_pc(&ctx, ctx.pc);
  u8 *raw = nullptr;
  std::size_t raw_size = 0;
  ASSERT_EQ(boot_state_save_buffer_raw(&copy, memory_get_bios_checksum(), kEntry, &raw, &raw_size), 1);
  std::size_t size = 0;
  const u8 *captured = rbe_snap_ring_peek(ring, tick, &size);
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(rbe_snap_ring_block_is_reserved(ring, captured), 1);
  EXPECT_TRUE(size == raw_size && std::memcmp(captured, raw, size) == 0);
  std::free(raw);
}

std::vector<std::string> g_notices;
void record_notice(const char *text, int) { g_notices.push_back(text); }

// A depth the memory at hand cannot hold: rewind runs with the largest smaller depth of the list
// that fits and says so once, on standard error and on screen; with room for none it stays off
// and says so. A depth that fits is taken without a word.
TEST_F(RewindDemo, ADepthThatDoesNotFitRunsSmallerOrNotAtAllAndSaysSo) {
  boot_demo(0);
  static const SavestateFrontendHooks hooks = {nullptr, nullptr, nullptr, record_notice};
  constexpr u64 kSpare = u64{64} << 20;
  const u64 point = (boot_state_raw_bytes() + 4095) / 4096 * 4096 + REWIND_THUMB_PIXELS * sizeof(u32);
  struct Case {
    u32 wanted;
    u64 room;
    u32 depth;  // 0: off
    const char *err;
    const char *shown;
  };
  const Case cases[] = {
      {200, 100 * point + kSpare + 4096, 100, "more than the", "Rewind depth 100: not enough memory for 200"},
      {150, 150 * point + kSpare - 1, 100, "more than the", "Rewind depth 100: not enough memory for 150"},
      {100, 100 * point + kSpare, 100, nullptr, nullptr},
      {200, 49 * point + kSpare, 0, "vantrel: rewind off: depth 200 needs ~", "Rewind off: not enough memory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.wanted) + " in " + std::to_string(c.room >> 20) + " MiB");
    psx_rewind_reset_for_tests();
    savestate_set_frontend_hooks(&hooks);
    g_notices.clear();
    psx_rewind_set_enabled(1);
    psx_rewind_set_depth(static_cast<int>(c.wanted));
    psx_rewind_set_memory_room_for_tests(c.room);
    CapturedStderr err;
    psx_rewind_configure(memory_get_bios_checksum(), kEntry);
    const u32 depth = rbe_snap_ring_depth(psx_rewind_ring());
    // The ring's memory is let go at once: only the decision is looked at.
    psx_rewind_reset_for_tests();
    const std::string log = err.take();
    EXPECT_EQ(depth, c.depth) << log;
    if (c.depth) {
      EXPECT_NE(log.find("vantrel: rewind on (interval=15 fmv=4 depth=" + std::to_string(c.depth) + " "), std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log.find("vantrel: rewind on"), std::string::npos) << log;
    }
    if (!c.err) {
      EXPECT_EQ(log.find("needs ~"), std::string::npos) << log;
      EXPECT_TRUE(g_notices.empty()) << g_notices.front();
      continue;
    }
    const std::string said = c.depth ? "vantrel: rewind depth " + std::to_string(c.wanted) + " needs ~"
                                     : std::string(c.err);
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(at, log.rfind(said)) << "said more than once: " << log;
    EXPECT_NE(log.find(c.err, at), std::string::npos) << log;
    if (c.depth) {
      EXPECT_NE(log.find("; depth " + std::to_string(c.depth) + "\n", at), std::string::npos) << log;
    }
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0], c.shown);
  }
}

// A rewind point that cannot be loaded is reported, kept, and the game goes on unchanged.
TEST_F(RewindDemo, FailedLoadIsReportedAndChangesNothing) {
  psx_rewind_reset_for_tests();
  psx_rewind_set_enabled(1);
  boot_demo(0);
  CapturedStderr err;
  psx_rewind_configure(memory_get_bios_checksum(), kEntry);
  run(40, [](int) { psx_rewind_note_frame(); });
  const SnapRing *ring = psx_rewind_ring();
  ASSERT_GE(rbe_snap_ring_count(ring), 1u);
  const u32 tick = rbe_snap_ring_oldest_tick(ring);
  std::size_t size = 0;
  u8 *data = const_cast<u8 *>(rbe_snap_ring_peek(ring, tick, &size));
  state_test::put32(data + 8, state_test::get32(data + 8) ^ 1);  // another BIOS
  const auto ram = state_test::ram_copy();
  const u32 count = rbe_snap_ring_count(ring);
  ASSERT_EQ(psx_rewind_request_load(tick), 1);
  psx_rewind_poll(&ctx, ctx.pc);
  const std::string log = err.take();
  EXPECT_NE(log.find("vantrel: rewind load of tick " + std::to_string(tick) + " failed: bios="), std::string::npos) << log;
  EXPECT_TRUE(state_test::ram_copy() == ram);
  EXPECT_EQ(rbe_snap_ring_count(ring), count);
  EXPECT_EQ(psx_rewind_request_load(99999), 0);
}

}  // namespace
