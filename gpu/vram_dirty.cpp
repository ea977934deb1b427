/*
 * Tracks which of the 512 VRAM rows have been written, in two forms. Row generation counters
 * advance on every range, rectangle or full mark, even with tracking off. A bit mask collects
 * dirty rows only while tracking is on, until gpu_vram_dirty_clear empties it. With tracking off,
 * the queries report everything as dirty, so a caller falls back to a full copy.
 */
#include "gpu/vram_dirty.h"

#include <cstring>

#include "core/env.h"

i32 g_psx_vram_dirty_tracking = 0;
u32 g_psx_vram_row_gen[512];

// One bit per row: row 130 is bit 2 of word 2.
static u64 s_mask[8];
static i32 s_all = 1;
static i32 s_verify = -1;

static void mark_everything() {
  s_all = 1;
  std::memset(s_mask, 0xFF, sizeof(s_mask));
}

void gpu_vram_dirty_set_tracking(int on) {
  g_psx_vram_dirty_tracking = on != 0;
  // Turning tracking on makes everything dirty so that the first incremental copy is complete.
  if (g_psx_vram_dirty_tracking) {
    mark_everything();
  } else {
    s_all = 0;
    std::memset(s_mask, 0, sizeof(s_mask));
  }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

// Sets only the mask bit; checking for tracking and advancing the generation are left to the
// caller.
void gpu_vram_dirty_mark_row_impl(unsigned row) {
  row &= 511;
  s_mask[row >> 6] |= u64{1} << (row & 63);
}

static void bump_rows(unsigned first, unsigned count) {
  // The cap stops a row from advancing twice in one call.
  if (count >= 512) count = 512;
  for (unsigned i = 0; i < count; i++) ++g_psx_vram_row_gen[(first + i) & 511];
}

void gpu_vram_dirty_mark_rows(unsigned first, unsigned count) {
  bump_rows(first, count);
  if (!g_psx_vram_dirty_tracking || count == 0) return;
  if (count >= 512) {
    mark_everything();
    return;
  }
  for (unsigned i = 0; i < count; i++) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  bump_rows(static_cast<unsigned>(y), static_cast<unsigned>(h));
  if (!g_psx_vram_dirty_tracking) return;
  if (h >= 512) {
    mark_everything();
    return;
  }
  for (int i = 0; i < h; i++) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(y + i));
}

void gpu_vram_dirty_mark_all() {
  bump_rows(0, 512);
  if (g_psx_vram_dirty_tracking) mark_everything();
}

void gpu_vram_dirty_clear() {
  if (!g_psx_vram_dirty_tracking) return;
  s_all = 0;
  std::memset(s_mask, 0, sizeof(s_mask));
}

int gpu_vram_dirty_any() {
  if (!g_psx_vram_dirty_tracking || s_all) return 1;
  for (u64 w : s_mask)
    if (w) return 1;
  return 0;
}

unsigned gpu_vram_dirty_row_count() {
  if (!g_psx_vram_dirty_tracking || s_all) return 512;
  unsigned n = 0;
  for (u64 w : s_mask) n += static_cast<unsigned>(__builtin_popcountll(w));
  return n;
}

const u64 *gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
  // The environment is read once, on first use; an empty value or one starting with 0 means off.
  if (s_verify < 0) {
    const char *v = psx_env_get("PSX_NET_VRAM_DIRTY_VERIFY");
    s_verify = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
  }
  return s_verify;
}
