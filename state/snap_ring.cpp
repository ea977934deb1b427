// The rewind snapshot ring: a fixed number of slots keyed by tick; when full, the oldest tick
// gives up its slot.
#include "state/snap_ring.h"

#include <cstdlib>

namespace {

u8 *own_block(const SnapRing *ring, u32 index) { return snap_arena_block(ring->reserved, index); }

// A heap block goes back to the allocator; a reserved block stays where it is.
void let_go(const SnapRing *ring, u8 *data) {
  if (!rbe_snap_ring_block_is_reserved(ring, data)) std::free(data);
}

// Empty, holding the slot's reserved block if there is one.
SnapSlot fresh_slot(const SnapRing *ring, u32 index) {
  u8 *own = own_block(ring, index);
  return SnapSlot{0, 0, own, 0, own ? snap_arena_block_bytes(ring->reserved) : 0};
}

// The snapshot is dropped; its block stays for the next one written into the slot.
void drop_slot(SnapRing *ring, SnapSlot *s) {
  s->used = 0;
  s->tick = 0;
  s->size = 0;
  --ring->count;
}

}  // namespace

SnapRing *rbe_snap_ring_create(u32 capacity) {
  if (capacity == 0) capacity = SNAP_RING_DEFAULT_CAPACITY;
  if (capacity > SNAP_RING_MAX_CAPACITY) capacity = SNAP_RING_MAX_CAPACITY;
  SnapRing *ring = static_cast<SnapRing *>(std::calloc(1, sizeof(SnapRing)));
  if (!ring) return nullptr;
  ring->slots = static_cast<SnapSlot *>(std::calloc(capacity, sizeof(SnapSlot)));
  if (!ring->slots) {
    std::free(ring);
    return nullptr;
  }
  ring->capacity = capacity;
  return ring;
}

int rbe_snap_ring_reserve(SnapRing *ring, std::size_t block_bytes, std::size_t fill_bytes) {
  if (!ring || ring->reserved) return 0;
  ring->reserved = snap_arena_create(ring->capacity, block_bytes, fill_bytes);
  if (!ring->reserved) return 0;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (!ring->slots[i].data) ring->slots[i] = fresh_slot(ring, i);
  return 1;
}

int rbe_snap_ring_block_is_reserved(const SnapRing *ring, const u8 *data) {
  return ring && data && snap_arena_index_of(ring->reserved, data) < snap_arena_blocks(ring->reserved);
}

void rbe_snap_ring_clear(SnapRing *ring) {
  if (!ring) return;
  for (u32 i = 0; i < ring->capacity; ++i) {
    let_go(ring, ring->slots[i].data);
    ring->slots[i] = fresh_slot(ring, i);
  }
  ring->count = 0;
  ring->cursor = 0;
}

void rbe_snap_ring_destroy(SnapRing *ring) {
  if (!ring) return;
  rbe_snap_ring_clear(ring);
  snap_arena_destroy(ring->reserved);
  std::free(ring->slots);
  std::free(ring);
}

u32 rbe_snap_ring_depth(const SnapRing *ring) { return ring ? ring->capacity : 0; }
u32 rbe_snap_ring_count(const SnapRing *ring) { return ring ? ring->count : 0; }

static SnapSlot *find(const SnapRing *ring, u32 tick) {
  if (!ring) return nullptr;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
  return nullptr;
}

int rbe_snap_ring_has(const SnapRing *ring, u32 tick) { return find(ring, tick) != nullptr; }

int rbe_snap_ring_begin_write(SnapRing *ring, u32 tick, SnapRingWrite *w) {
  if (!ring || ring->capacity == 0 || !w) return 0;
  u32 index = ring->capacity;
  if (SnapSlot *same = find(ring, tick)) {
    index = static_cast<u32>(same - ring->slots);
  } else if (ring->count < ring->capacity) {
    // A free slot that kept a block comes first: no fresh memory while one is at hand.
    for (u32 k = 0; k < ring->capacity; ++k) {
      const u32 i = (ring->cursor + k) % ring->capacity;
      if (ring->slots[i].used) continue;
      if (ring->slots[i].data) {
        index = i;
        break;
      }
      if (index == ring->capacity) index = i;
    }
  } else {
    // Evict the oldest tick; among equal ticks the last one found.
    for (u32 i = 0; i < ring->capacity; ++i)
      if (index == ring->capacity || ring->slots[i].tick <= ring->slots[index].tick) index = i;
  }
  SnapSlot &s = ring->slots[index];
  if (s.data && s.data == own_block(ring, index)) snap_arena_note_write(ring->reserved, index);
  *w = SnapRingWrite{tick, index, s, s.data, static_cast<std::size_t>(s.capacity)};
  // Until the write ends the slot holds nothing a reader could take for a snapshot.
  if (s.used) --ring->count;
  s = SnapSlot{};
  return 1;
}

int rbe_snap_ring_end_write(SnapRing *ring, SnapRingWrite *w, std::size_t size) {
  if (!ring || !w || w->index >= ring->capacity) return 0;
  SnapSlot &s = ring->slots[w->index];
  if (size == 0 || !w->data) {
    if (w->before.used && w->data) {
      s = w->before;
      s.data = w->data;
      s.capacity = w->capacity;
      ++ring->count;
    } else if (w->data) {
      s = SnapSlot{0, 0, w->data, 0, w->capacity};
    } else {
      s = fresh_slot(ring, w->index);
    }
    w->data = nullptr;
    return 0;
  }
  // A heap block in place of the slot's reserved one (a snapshot that outgrew it): the reserved
  // block's pages go back to the system, and the slot has the block back when it is cleared.
  const u8 *own = own_block(ring, w->index);
  if (own && w->before.data == own && w->data != own) snap_arena_release(ring->reserved, w->index);
  s = SnapSlot{1, w->tick, w->data, size, w->capacity < size ? size : w->capacity};
  ++ring->count;
  // Replacing the same tick leaves the search for free slots where it was.
  if (!(w->before.used && w->before.tick == w->tick)) ring->cursor = (w->index + 1) % ring->capacity;
  w->data = nullptr;
  return 1;
}

int rbe_snap_ring_store(SnapRing *ring, u32 tick, u8 *data, std::size_t size) {
  if (!data || size == 0) return 0;  // the caller keeps its block
  SnapRingWrite w;
  if (!rbe_snap_ring_begin_write(ring, tick, &w)) {
    std::free(data);
    return 0;
  }
  let_go(ring, w.data);
  w.data = data;
  w.capacity = size;
  return rbe_snap_ring_end_write(ring, &w, size);
}

const u8 *rbe_snap_ring_peek(const SnapRing *ring, u32 tick, std::size_t *out_size) {
  const SnapSlot *s = find(ring, tick);
  if (out_size) *out_size = s ? static_cast<std::size_t>(s->size) : 0;
  return s ? s->data : nullptr;
}

int rbe_snap_ring_save(SnapRing *ring, u32 tick, const SnapRingHooks *hooks) {
  if (!hooks || !hooks->produce) return 0;
  u8 *data = nullptr;
  std::size_t size = 0;
  if (!hooks->produce(hooks->user, tick, &data, &size) || !data || !size) {
    std::free(data);
    return 0;
  }
  if (rbe_snap_ring_store(ring, tick, data, size)) return 1;
  if (ring && ring->capacity) std::free(data);
  return 0;
}

int rbe_snap_ring_load(SnapRing *ring, u32 tick, const SnapRingHooks *hooks) {
  const SnapSlot *s = find(ring, tick);
  if (!s || !hooks || !hooks->consume) return 0;
  return hooks->consume(hooks->user, tick, s->data, static_cast<std::size_t>(s->size));
}

int rbe_snap_ring_drop_tick(SnapRing *ring, u32 tick) {
  SnapSlot *s = find(ring, tick);
  if (!s) return 0;
  drop_slot(ring, s);
  return 1;
}

u32 rbe_snap_ring_drop_after(SnapRing *ring, u32 tick) {
  if (!ring) return 0;
  u32 n = 0;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick > tick) {
      drop_slot(ring, &ring->slots[i]);
      ++n;
    }
  return n;
}

u32 rbe_snap_ring_oldest_tick(const SnapRing *ring) {
  if (!ring || ring->count == 0) return 0;
  u32 t = 0xFFFFFFFFu;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick < t) t = ring->slots[i].tick;
  return t;
}

u32 rbe_snap_ring_newest_tick(const SnapRing *ring) {
  if (!ring || ring->count == 0) return 0;
  u32 t = 0;
  for (u32 i = 0; i < ring->capacity; ++i)
    if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
  return t;
}
