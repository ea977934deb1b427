// A snapshot ring's memory in one mapping, its pages put in place off the capturing thread.
#include "state/snap_arena.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

struct SnapArena {
  u8 *base = nullptr;
  std::size_t map_bytes = 0;
  u32 blocks = 0;
  std::size_t stride = 0;
  std::size_t fill = 0;
  std::atomic<bool> stop{false};
  std::atomic<u32> filled{0};
  // A plain thread: it allocates nothing, so the allocator makes no heap of its own for it.
  pthread_t filler{};
  bool filler_live = false;
};

namespace {

// A block is filled a piece at a time, with a pause after each: the kernel holds the process's
// memory map while it fills, and it lets a new fill take the map ahead of a thread waiting to change
// it, so that filling without a pause keeps another thread's mapping or heap growth waiting for
// milliseconds (the emulation thread's among them). With the pause such a wait is one piece's.
constexpr std::size_t kPieceBytes = 256u * 1024;
constexpr long kPauseNs = 100 * 1000;
constexpr std::size_t kFillerStackBytes = 64 * 1024;

std::size_t page_bytes() {
  static const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// Faults a block's first pages in, writable, without writing to them: the capturing thread may be
// writing that block meanwhile, and what it wrote stays as it is. False when the kernel cannot
// (one without this request, or no memory left): captures then fault their pages in as they write.
bool fill_block(SnapArena *a, u32 index, bool pause) {
  u8 *block = a->base + static_cast<std::size_t>(index) * a->stride;
  for (std::size_t at = 0; at < a->fill; at += kPieceBytes) {
    if (a->stop.load(std::memory_order_relaxed)) return false;
    const std::size_t n = std::min(kPieceBytes, a->fill - at);
    int rc = 0;
    while ((rc = madvise(block + at, n, MADV_POPULATE_WRITE)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return false;
    if (pause) {
      const timespec rest{0, kPauseNs};
      nanosleep(&rest, nullptr);
    }
  }
  return true;
}

void *fill_the_rest(void *arena) {
  SnapArena *a = static_cast<SnapArena *>(arena);
  for (u32 i = a->filled.load(std::memory_order_relaxed); i < a->blocks; ++i) {
    if (!fill_block(a, i, true)) break;
    a->filled.store(i + 1, std::memory_order_release);
  }
  return nullptr;
}

}  // namespace

SnapArena *snap_arena_create(u32 blocks, std::size_t block_bytes, std::size_t fill_bytes) {
  if (blocks == 0 || block_bytes == 0) return nullptr;
  const std::size_t page = page_bytes();
  const std::size_t stride = round_up(block_bytes, page);
  if (stride > (std::size_t{1} << 40) / blocks) return nullptr;
  SnapArena *a = new (std::nothrow) SnapArena;
  if (!a) return nullptr;
  a->blocks = blocks;
  a->stride = stride;
  a->fill = std::min(round_up(fill_bytes, page), stride);
  a->map_bytes = stride * blocks;
  // Pages are counted against the system's memory as they are put in place, not for the room
  // left for growth.
  void *p = mmap(nullptr, a->map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    delete a;
    return nullptr;
  }
  a->base = static_cast<u8 *>(p);
  // A huge page would take in the growing room of the blocks it spans, and more memory than the
  // snapshots need with it.
  madvise(a->base, a->map_bytes, MADV_NOHUGEPAGE);
  // The first capture is due on the first frame: its block is in place before the game starts.
  if (!fill_block(a, 0, false)) return a;
  a->filled.store(1, std::memory_order_release);
  if (blocks == 1) return a;
  // Signals meant for the process go to the threads that act on them, never to this one. Without
  // a thread, captures fault their blocks' pages in as they write.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kFillerStackBytes);
    a->filler_live = pthread_create(&a->filler, &attr, fill_the_rest, a) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return a;
}

void snap_arena_destroy(SnapArena *a) {
  if (!a) return;
  a->stop.store(true, std::memory_order_relaxed);
  if (a->filler_live) pthread_join(a->filler, nullptr);
  munmap(a->base, a->map_bytes);
  delete a;
}

u32 snap_arena_blocks(const SnapArena *a) { return a ? a->blocks : 0; }
std::size_t snap_arena_block_bytes(const SnapArena *a) { return a ? a->stride : 0; }

u8 *snap_arena_block(const SnapArena *a, u32 index) {
  return a && index < a->blocks ? a->base + static_cast<std::size_t>(index) * a->stride : nullptr;
}

u32 snap_arena_index_of(const SnapArena *a, const void *p) {
  if (!a || !p) return a ? a->blocks : 0;
  const u8 *b = static_cast<const u8 *>(p);
  if (b < a->base || b >= a->base + a->map_bytes) return a->blocks;
  return static_cast<u32>(static_cast<std::size_t>(b - a->base) / a->stride);
}

void snap_arena_release(SnapArena *a, u32 index) {
  if (u8 *block = snap_arena_block(a, index)) madvise(block, a->stride, MADV_DONTNEED);
}

u32 snap_arena_blocks_filled(const SnapArena *a) { return a ? a->filled.load(std::memory_order_acquire) : 0; }
