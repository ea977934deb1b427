// A snapshot ring's memory in one mapping, its pages put in place by writing them once off the
// capturing thread.
#include "state/snap_arena.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "core/host_resources.h"

struct SnapArena {
  u8 *base = nullptr;
  std::size_t map_bytes = 0;
  u32 blocks = 0;
  std::size_t stride = 0;
  std::size_t fill = 0;
  std::atomic<bool> stop{false};
  // Blocks made ready from the first on, the next block for a filling thread to take, and each
  // block's readiness (the filling threads finish blocks out of order).
  std::atomic<u32> filled{0};
  std::atomic<u32> next{0};
  std::atomic<u8> *ready = nullptr;
  // The block a capture writes or wrote last; `blocks` before the first.
  std::atomic<u32> writing{0};
  // Plain threads: they allocate nothing, so the allocator makes no heap of its own for them.
  pthread_t fillers[2]{};
  int fillers_live = 0;
};

namespace {

// A block is made ready a piece at a time, so that a filler stopping or overtaken leaves soon.
// Its pages are put in place by writing them, never by asking the kernel to populate a range: a
// request over a range holds the process's memory map for all of it, and a thread waiting to grow
// or shrink its heap (the emulation thread among them) waits behind it, the longer when the filler
// is put off its core meanwhile. A write fault holds only its own mapping's lock (the memory map's,
// for one page, on kernels without per-mapping locks).
constexpr std::size_t kPieceBytes = 256u * 1024;
constexpr std::size_t kFillerStackBytes = 64 * 1024;

std::size_t page_bytes() {
  static const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

enum class Fill { kDone, kOvertaken, kStopped };

// Writes every page of a piece once, which puts it in place. On some machines (virtual ones among
// them) a page's first write costs several microseconds beyond the fault; paid here, neither is
// paid by the capture that writes the block. A locked add of zero rewrites a word with its own
// value in one indivisible step, so a capture writing the same block meanwhile loses nothing: its
// store lands before or after the add, and the add keeps it.
void write_pages(u8 *from, std::size_t n, std::size_t page) {
  for (std::size_t at = 0; at < n; at += page) __atomic_fetch_add(reinterpret_cast<u64 *>(from + at), 0, __ATOMIC_RELAXED);
}

// Puts a block's first pages in place. The filler gives a block up as soon as a capture reaches it
// (the capture's own writes make it ready) and leaves it to the capture.
Fill fill_block(SnapArena *a, u32 index, bool filler) {
  u8 *block = a->base + static_cast<std::size_t>(index) * a->stride;
  const std::size_t page = page_bytes();
  for (std::size_t at = 0; at < a->fill; at += kPieceBytes) {
    if (a->stop.load(std::memory_order_relaxed)) return Fill::kStopped;
    if (filler) {
      const u32 capture = a->writing.load(std::memory_order_acquire);
      if (capture < a->blocks && capture >= index) return Fill::kOvertaken;
    }
    write_pages(block + at, std::min(kPieceBytes, a->fill - at), page);
  }
  return Fill::kDone;
}

// A block is ready; the count of ready blocks from the first moves past every ready block. Two
// threads marking neighbouring blocks each store their mark and then read the other's: only
// sequential consistency keeps both from reading the old value, which would stop the count short
// for good.
void mark_ready(SnapArena *a, u32 index) {
  a->ready[index].store(1);
  u32 f = a->filled.load();
  while (f < a->blocks && a->ready[f].load())
    if (a->filled.compare_exchange_weak(f, f + 1)) ++f;
}

void *fill_the_rest(void *arena) {
  SnapArena *a = static_cast<SnapArena *>(arena);
  while (true) {
    const u32 i = a->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= a->blocks) break;
    // A capture that overtook the filling threads has written the blocks up to its own: they go
    // on past it instead of competing for the block the capture writes.
    const u32 capture = a->writing.load(std::memory_order_acquire);
    if (capture < a->blocks && capture >= i) {
      u32 n = i + 1;
      while (n <= capture && !a->next.compare_exchange_weak(n, capture + 1, std::memory_order_relaxed)) {
      }
      for (u32 k = i; k <= capture; ++k) mark_ready(a, k);
      continue;
    }
    if (fill_block(a, i, true) == Fill::kStopped) break;
    mark_ready(a, i);  // by this thread, or by the capture that reached it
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
  a->ready = new (std::nothrow) std::atomic<u8>[blocks]();
  if (!a->ready) {
    delete a;
    return nullptr;
  }
  a->blocks = blocks;
  a->stride = stride;
  a->fill = std::min(round_up(fill_bytes, page), stride);
  a->map_bytes = stride * blocks;
  // Pages are counted against the system's memory as they are put in place, not for the room
  // left for growth.
  void *p = mmap(nullptr, a->map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    delete[] a->ready;
    delete a;
    return nullptr;
  }
  a->base = static_cast<u8 *>(p);
  // A huge page would take in the growing room of the blocks it spans, and more memory than the
  // snapshots need with it.
  madvise(a->base, a->map_bytes, MADV_NOHUGEPAGE);
  a->writing.store(blocks, std::memory_order_relaxed);
  // The first capture is due on the first frame: its block is ready before the game starts.
  fill_block(a, 0, false);
  mark_ready(a, 0);
  a->next.store(1, std::memory_order_relaxed);
  if (blocks == 1) return a;
  const int threads = snap_arena_filler_count("");
  // Signals meant for the process go to the threads that act on them, never to these. Without
  // a thread, captures fault their blocks' pages in as they write.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kFillerStackBytes);
    for (int t = 0; t < threads; ++t)
      if (pthread_create(&a->fillers[a->fillers_live], &attr, fill_the_rest, a) == 0) ++a->fillers_live;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return a;
}

void snap_arena_destroy(SnapArena *a) {
  if (!a) return;
  a->stop.store(true, std::memory_order_relaxed);
  for (int t = 0; t < a->fillers_live; ++t) pthread_join(a->fillers[t], nullptr);
  munmap(a->base, a->map_bytes);
  delete[] a->ready;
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

void snap_arena_note_write(SnapArena *a, u32 index) {
  if (a && index < a->blocks) a->writing.store(index, std::memory_order_release);
}

u32 snap_arena_blocks_filled(const SnapArena *a) { return a ? a->filled.load(std::memory_order_acquire) : 0; }

int snap_arena_fillers(const SnapArena *a) { return a ? a->fillers_live : 0; }

int snap_arena_filler_count(const char *root) {
  // Where a page's first write is dear, one thread readies a block in about a third of a frame
  // on a quiet machine, and less quickly on a busy one: two keep ahead of a capture every frame.
  // Where the process may use two processors or fewer (its affinity, its control group's share),
  // a second would only take the emulation thread's.
  return host_usable_cpus(root, host_affinity_cpus()) > 2 ? 2 : 1;
}
