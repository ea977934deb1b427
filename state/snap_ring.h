#pragma once
// A tick-keyed ring of owned heap blocks: rewind keeps its raw snapshots here.
#include <cstddef>

#include "core/cpu_context.h"

struct SnapSlot {
  u32 used;
  u32 tick;
  u8 *data;
  u64 size;
  u64 capacity;  // bytes allocated for data, at least size
};

struct SnapRing {
  SnapSlot *slots;
  u32 capacity;
  u32 count;
  u32 cursor;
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
// Takes ownership of data (a malloc'ed block) when it returns 1; see the rules in the source.
int rbe_snap_ring_store(SnapRing *ring, u32 tick, u8 *data, std::size_t size);

// Writing a snapshot straight into the ring's own memory. begin picks the slot that storing the
// tick would fill (the store rules below) and lends out the block that slot holds, null for a
// free slot; the caller writes into it, growing it with realloc as needed. end with a size keeps
// that many bytes of the block under the tick; end with size 0 puts the slot back as it was (its
// old snapshot with it, so the caller must not have changed those bytes) and frees a block lent
// by a free slot.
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
int rbe_snap_ring_drop_tick(SnapRing *ring, u32 tick);
u32 rbe_snap_ring_drop_after(SnapRing *ring, u32 tick);
u32 rbe_snap_ring_oldest_tick(const SnapRing *ring);
u32 rbe_snap_ring_newest_tick(const SnapRing *ring);
