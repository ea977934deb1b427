#pragma once
// Which of the 512 VRAM rows were written since the last clear, so that a snapshot writer can
// refresh its VRAM copy row by row. With tracking off every row counts as dirty.
#include "core/cpu_context.h"

extern i32 g_psx_vram_dirty_tracking;
// A write count per row, kept whether or not tracking is on: a reader with its own copies of VRAM
// (one per frame, say) refreshes a copy's row only when the row's count moved since that copy.
extern u32 g_psx_vram_row_gen[512];

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
// Sets the bit of row & 511 without testing the tracking switch (callers test it).
void gpu_vram_dirty_mark_row_impl(unsigned row);
void gpu_vram_dirty_mark_rows(unsigned first, unsigned count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
unsigned gpu_vram_dirty_row_count();
const u64 *gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();

// The per-row mark every VRAM writer makes.
inline void gpu_vram_dirty_mark_row(unsigned row) {
  ++g_psx_vram_row_gen[row & 511];
  if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
