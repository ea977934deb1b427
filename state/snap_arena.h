#pragma once
// The memory of a snapshot ring's blocks, taken from the system in one piece when the ring is set
// up. Its pages are put in place by threads of its own, which write each of them once, so that
// the thread that writes snapshots into the blocks never pays for fresh pages, capture after
// capture, and never waits for those threads.
#include <cstddef>

#include "core/cpu_context.h"

struct SnapArena;

// `blocks` blocks of `block_bytes` each (rounded up to whole pages). The first `fill_bytes` of
// each are made ready, block 0 before this returns and the others in order on the arena's threads
// (two, or one where the process may use two processors or fewer), which skip the blocks a
// capture reached first; the rest of a block is room for a snapshot that grows, taken from the
// system only once written. Null when the address space cannot be had.
SnapArena *snap_arena_create(u32 blocks, std::size_t block_bytes, std::size_t fill_bytes);
// Stops the filling threads and gives all of the memory back.
void snap_arena_destroy(SnapArena *arena);
u32 snap_arena_blocks(const SnapArena *arena);
std::size_t snap_arena_block_bytes(const SnapArena *arena);
u8 *snap_arena_block(const SnapArena *arena, u32 index);
// The index of the block that holds `p`, or the arena's block count when none does.
u32 snap_arena_index_of(const SnapArena *arena, const void *p);
// Gives a block's pages back to the system (its bytes read as zero afterwards).
void snap_arena_release(SnapArena *arena, u32 index);
// A capture is about to write block `index`: a filling thread behind it gives that block
// up and goes on past it.
void snap_arena_note_write(SnapArena *arena, u32 index);
// How many blocks, from the first, have their pages in place, by the filling threads or by a
// capture that overtook them (for benchmarks and tests).
u32 snap_arena_blocks_filled(const SnapArena *arena);
// The filling threads started (for benchmarks and tests).
int snap_arena_fillers(const SnapArena *arena);
// The filling threads an arena starts: two, or one where the process may use two processors or
// fewer. `root` is prefixed to every system file read ("" for the running system; a folder laid
// out like it for tests).
int snap_arena_filler_count(const char *root);
