#pragma once
// A tick-keyed ring of owned blocks: rewind keeps its raw snapshots here. The blocks are heap
// blocks, or blocks of memory reserved for the whole depth at once. A slot whose snapshot is
// dropped keeps its block for the next snapshot written into it.
#include <cstddef>

#include "core/cpu_context.h"
#include "state/snap_arena.h"

struct SnapSlot {
  u32 used;
  u32 tick;
  u8 *data;      // may be set while the slot is unused: a block kept for the next write
  u64 size;
  u64 capacity;  // bytes allocated for data, at least size
};

struct SnapRing {
  SnapSlot *slots;
  u32 capacity;
  u32 count;
  u32 cursor;
  SnapArena *reserved;  // slot i's own block is block i of it; null for heap blocks only
};

struct SnapRingHooks {
  void *user;
  int (*produce)(void *user, u32 tick, u8 **out_data, std::size_t *out_size);
  int (*consume)(void *user, u32 tick, const u8 *data, std::size_t size);
};

constexpr u32 SNAP_RING_DEFAULT_CAPACITY = 40;
constexpr u32 SNAP_RING_MAX_CAPACITY = 512;

SnapRing *rbe_snap_ring_create(u32 capacity);
void rbe_snap_ring_destroy(SnapRing *ring);
void rbe_snap_ring_clear(SnapRing *ring);
u32 rbe_snap_ring_depth(const SnapRing *ring);
u32 rbe_snap_ring_count(const SnapRing *ring);
int rbe_snap_ring_has(const SnapRing *ring, u32 tick);
// Reserves a block of `block_bytes` for every slot, in one piece whose first `fill_bytes` a block
// are put in place off the calling thread, and gives each slot without a block its own. 1 when
// the memory was had; the ring goes on with heap blocks otherwise.
int rbe_snap_ring_reserve(SnapRing *ring, std::size_t block_bytes, std::size_t fill_bytes);
// 1 for a block of the reserved memory: it cannot be grown with realloc or freed.
int rbe_snap_ring_block_is_reserved(const SnapRing *ring, const u8 *data);
// Takes ownership of data (a malloc'ed block) when it returns 1; see the rules in the source.
int rbe_snap_ring_store(SnapRing *ring, u32 tick, u8 *data, std::size_t size);

// Writing a snapshot straight into the ring's own memory. begin picks the slot that storing the
// tick would fill (the store rules below; among free slots, one that kept a block) and lends out
// the block that slot holds, null for a free slot without one; the caller writes into it, growing
// a heap block with realloc as needed, or hands back a heap block of its own in place of a
// reserved one too small for the snapshot. end with a size keeps that many bytes of the block
// under the tick; end with size 0 puts the slot back as it was (its old snapshot with it, so the
// caller must not have changed those bytes), a free slot keeping the block for the next write.
struct SnapRingWrite {
  u32 tick;
  u32 index;
  SnapSlot before;
  u8 *data;
  std::size_t capacity;
};
int rbe_snap_ring_begin_write(SnapRing *ring, u32 tick, SnapRingWrite *w);
int rbe_snap_ring_end_write(SnapRing *ring, SnapRingWrite *w, std::size_t size);
const u8 *rbe_snap_ring_peek(const SnapRing *ring, u32 tick, std::size_t *out_size);
int rbe_snap_ring_save(SnapRing *ring, u32 tick, const SnapRingHooks *hooks);
int rbe_snap_ring_load(SnapRing *ring, u32 tick, const SnapRingHooks *hooks);
// Dropping a snapshot keeps its block in the slot for the next write.
int rbe_snap_ring_drop_tick(SnapRing *ring, u32 tick);
u32 rbe_snap_ring_drop_after(SnapRing *ring, u32 tick);
u32 rbe_snap_ring_oldest_tick(const SnapRing *ring);
u32 rbe_snap_ring_newest_tick(const SnapRing *ring);
