#pragma once
// The short RAM store: a store that the bus finishes with the store counter and the bytes alone.
// The bus accessors take it themselves; a caller that runs many guest stores in a row (the
// interpreter's whole blocks) takes the same decision in two parts: the gate, which changes only
// through the full store path, a check point or the debug server, and the per-address test.
#include "core/code_coherency.h"
#include "core/debug_state.h"
#include "core/memory.h"
#include "core/overlay_state.h"

// Nonzero while no RAM store may take the short path whatever its address: a lockstep or
// data-shard recording, an armed RAM watch, an isolated cache or cycles for native code to flush.
u32 memory_plain_store_gate();

// True when a store of `width` bytes at RAM offset r (guest address & 0x1FFFFF) takes the short
// path once the gate is open: no word filter or watched word, and a page on which the
// code-coherency hook has nothing to do.
inline bool memory_plain_ram_store_at(u32 r, u32 width) {
  if (width == 4) {
    // The word filters look at RAM bytes 0-15 and at one BIOS PC; the ring follows one word.
    if (r <= 0xF || r == PSX_D44_RAM_OFFSET || g_debug_last_store_pc == 0xBFC117E4u) return false;
  }
  const u32 page = r >> PSX_RAM_PAGE_SHIFT;
  const u32 word = page >> 5;
  return (((g_code_coherency_store_watch[word] | g_dirty_ram_exec_page_bitmap[word]) >> (page & 31)) & 1u) == 0;
}
