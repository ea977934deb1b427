// The capture side on the emulation thread: DMA blocks, snapshots of RAM and code marks, the
// pre-DMA preservation of code about to be overwritten and the shutdown or manual dump.
#include "overlay/capture/overlay_capture.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/code_coherency.h"
#include "core/crc32.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "overlay/capture/capture_file.h"
#include "overlay/overlay_loader.h"

namespace {

// The malloc'd copy belongs to the entry and is freed when the block is replaced or the state is
// reset.
struct OverlayDmaBlock {
  u32 address;
  u32 length;
  u8 *copy;
};
// One entry per start address, in the order the addresses first appeared;
// overlay_capture_get_region_crc depends on that order.
std::vector<OverlayDmaBlock> s_entries;
constexpr size_t kMaxEntries = 4096;
int s_enabled = 0;
// Set by the first DMA seen once the game has started. It then stays set until the test reset,
// even if capture is switched off.
int s_active = 0;
std::atomic<u32> s_snapshot_seq{0};

// Without the hook the game counts as not started, so capture stays inactive.
bool game_started() {
  return g_psx_debug_hooks.fntrace_is_game_started && g_psx_debug_hooks.fntrace_is_game_started();
}

// Each bit stands for one 32-bit word of RAM. Address 0x10000 is word 0x4000, which is bit 0 of
// byte 0x800.
bool range_has_exec(u32 lo, u32 hi) {
  for (u32 w = lo >> 2; w < (hi >> 2); ++w)
    if ((g_dirty_ram_exec_pc_bitmap[w >> 3] >> (w & 7)) & 1u) return true;
  return false;
}

void clear_marks(u32 lo, u32 hi) {
  // Whole pages: the range runs from a page start to a page end.
  std::memset(g_dirty_ram_exec_pc_bitmap + (lo >> 5), 0, (hi - lo) >> 5);
  std::memset(g_dirty_ram_dispatch_pc_bitmap + (lo >> 5), 0, (hi - lo) >> 5);
  // This bitmap has one bit per 4 KiB page in 32-bit words: page 0x10 is bit 16 of word 0.
  for (u32 p = lo >> 12; p < (hi >> 12); ++p) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
}

}  // namespace

// Numbers start at 1 and rise with each capture, which lets the commit tell an older capture from
// a newer one.
u64 capture_next_sequence() { return ++s_snapshot_seq; }

// A path of 768 bytes or more is refused and the earlier path stays. A null or empty path is
// passed on.
int overlay_capture_set_path(const char *path) {
  if (path && *path && std::strlen(path) >= 768) {
    std::fprintf(stderr, "vantrel: overlay capture path is too long (%zu bytes)\n", std::strlen(path));
    return 0;
  }
  capture_file_set_path(path);
  preserve_writer_start();
  return 1;
}

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
int overlay_capture_is_active() { return s_active; }

void overlay_capture_configure_history(int enabled, const char *immutable_dir, const char *game_id) {
  capture_history_configure(enabled, immutable_dir, game_id);
}

// Keeps the latest bytes for each start address and has the loader check its cache when they are
// new or changed.
void overlay_capture_on_dma(u32 address, u32 length, const u8 *bytes) {
  if (!s_enabled || length == 0 || !bytes) return;
  if (!s_active) {
    if (!game_started()) return;
    s_active = 1;
  }
  for (OverlayDmaBlock &e : s_entries) {
    if (e.address != address) continue;
    // An identical reload changes nothing, so the loader check is skipped as well.
    if (e.length == length && std::memcmp(e.copy, bytes, length) == 0) return;
    // The new copy is made before the old one is freed, so a failed allocation leaves the entry
    // intact.
    u8 *copy = static_cast<u8 *>(std::malloc(length));
    if (!copy) return;
    std::memcpy(copy, bytes, length);
    std::free(e.copy);
    e.copy = copy;
    e.length = length;
    overlay_loader_check_cache(address, length);
    return;
  }
  // The limit applies to new addresses; known ones can still be updated when the table is full.
  if (s_entries.size() >= kMaxEntries) return;
  u8 *copy = static_cast<u8 *>(std::malloc(length));
  if (!copy) return;
  std::memcpy(copy, bytes, length);
  s_entries.push_back({address, length, copy});
  overlay_loader_check_cache(address, length);
}

// The range limits only the page selection; RAM and both mark bitmaps are copied whole. Returns
// null when memory runs out.
OverlayCaptureSnapshot *capture_snapshot_create(u32 low, u32 high) {
  // Zeroed memory makes the pointers null, so a half-built snapshot can go through
  // capture_snapshot_free. The result and retry fields also start at 0.
  auto *s = static_cast<OverlayCaptureSnapshot *>(std::calloc(1, sizeof(OverlayCaptureSnapshot)));
  if (!s) return nullptr;
  s->ram = static_cast<u8 *>(std::malloc(0x200000));
  s->dispatch_marks = static_cast<u8 *>(std::malloc(65536));
  s->exec_marks = static_cast<u8 *>(std::malloc(65536));
  s->word_count = dirty_ram_get_bitmap_word_count();
  s->selection = static_cast<u32 *>(std::malloc(s->word_count * 4u));
  if (!s->ram || !s->dispatch_marks || !s->exec_marks || !s->selection) {
    capture_snapshot_free(s);
    return nullptr;
  }
  std::memcpy(s->ram, memory_get_ram_ptr(), 0x200000);
  std::memcpy(s->dispatch_marks, g_dirty_ram_dispatch_pc_bitmap, 65536);
  std::memcpy(s->exec_marks, g_dirty_ram_exec_pc_bitmap, 65536);
  capture_executed_pages(s->selection, s->word_count, s->exec_marks, low, high, 1);
  // The number is taken at the copy, so it follows the order of capture even when the writers
  // commit later in another order.
  s->sequence = capture_next_sequence();
  return s;
}

void capture_snapshot_free(OverlayCaptureSnapshot *s) {
  if (!s) return;
  std::free(s->ram);
  std::free(s->dispatch_marks);
  std::free(s->exec_marks);
  std::free(s->selection);
  std::free(s);
}

void capture_clear_all_marks() {
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

// Must run before the DMA changes RAM, because both the snapshot and the fallback read the
// outgoing bytes from there.
void overlay_capture_before_dma(u32 address, u32 length) {
  if (!s_enabled || !s_active || length == 0) return;
  // The range is widened to whole pages. Address 0x80012345 with length 0x1000 ends at 0x13344,
  // which gives 0x12000 to 0x14000.
  const u32 lo = address & 0x1FF000u;
  // The 64-bit sum cannot wrap for a large length; a range past the end of RAM is cut at 2 MiB.
  const u64 last = static_cast<u64>(address & 0x1FFFFFu) + length - 1;
  const u32 hi = last >= 0x200000u ? 0x200000u : ((static_cast<u32>(last) & ~0xFFFu) + 0x1000u);
  if (!range_has_exec(lo, hi)) return;
  capture_file_set_region_floor(g_overlay_region_floor);
  bool queued = false;
  if (preserve_writer_start()) {
    if (OverlayCaptureSnapshot *s = capture_snapshot_create(lo, hi)) {
      if (preserve_queue_push(s)) queued = true;
      else capture_snapshot_free(s);
    }
  }
  // Without a queued copy the file is written here from live RAM, holding up the emulation thread
  // until the commit returns.
  if (!queued) {
    std::vector<u32> sel(dirty_ram_get_bitmap_word_count());
    capture_executed_pages(sel.data(), static_cast<u32>(sel.size()), g_dirty_ram_exec_pc_bitmap, lo, hi, 1);
    if (!write_and_commit_snapshot(static_cast<u32>(sel.size()), sel.data(), g_dirty_ram_dispatch_pc_bitmap,
                                   g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "preserve-sync-fallback",
                                   capture_next_sequence()))
      std::fprintf(stderr, "vantrel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
  }
  // Cleared even if the write failed: the marks describe the outgoing code and would otherwise be
  // credited to the bytes the DMA brings in.
  clear_marks(lo, hi);
}

// Writes on the calling thread from live RAM and keeps the marks, so a manual dump does not
// disturb later captures.
void overlay_capture_write_json() {
  if (!s_active) return;
  capture_file_set_region_floor(g_overlay_region_floor);
  std::vector<u32> sel(dirty_ram_get_bitmap_word_count());
  capture_executed_pages(sel.data(), static_cast<u32>(sel.size()), g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
  write_and_commit_snapshot(static_cast<u32>(sel.size()), sel.data(), g_dirty_ram_dispatch_pc_bitmap,
                            g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "shutdown-or-manual",
                            capture_next_sequence());
}

u32 overlay_capture_count() { return static_cast<u32>(s_entries.size()); }

// Lays the kept blocks over a zeroed buffer, later entries over earlier ones, and takes its CRC.
// Gaps count as zeros, and blocks that start before the address are left out.
u32 overlay_capture_get_region_crc(u32 address, u32 size) {
  std::vector<u8> buf;
  try {
    buf.assign(size, 0);
  } catch (...) {
    return 0;
  }
  for (const OverlayDmaBlock &e : s_entries) {
    if (e.address < address || e.address - address >= size) continue;
    const u32 off = e.address - address;
    // The part beyond the region is cut off. With address 0x1000 and size 0x800, a block at 0x1600
    // of length 0x400 gives 0x200 bytes.
    const u32 n = e.length < size - off ? e.length : size - off;
    std::memcpy(buf.data() + off, e.copy, n);
  }
  return crc32_compute(buf.data(), buf.size());
}

void overlay_capture_reset_for_tests() {
  for (OverlayDmaBlock &e : s_entries) std::free(e.copy);
  s_entries.clear();
  s_enabled = 0;
  s_active = 0;
  capture_file_reset_for_tests();
}
