// DMA snapshot section: 249 bytes, little-endian, packed, no version field.
#include <cstring>

#include "devices/dma_internal.h"
#include "devices/dma_neighbours.h"

namespace {

constexpr u32 OFF_DPCR = 84;
constexpr u32 OFF_DICR = 88;
constexpr u32 OFF_MDEC_IN = 92;
constexpr u32 OFF_MDEC_OUT = 110;
constexpr u32 OFF_CDROM = 128;
constexpr u32 OFF_WALKER = 146;
constexpr u32 OFF_DELAYED = 186;
constexpr u32 ASYNC_BYTES = 18;
constexpr u32 WALKER_BYTES = 40;
constexpr u32 DELAYED_BYTES = 9;
static_assert(OFF_DELAYED + DELAYED_BYTES * DMA_CHANNEL_COUNT == DMA_SNAPSHOT_BYTES);
static_assert(OFF_CDROM + ASYNC_BYTES == OFF_WALKER && OFF_WALKER + WALKER_BYTES == OFF_DELAYED);

void put32(u8 *p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

u32 get32(const u8 *p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

void put_async(u8 *p, const DmaAsyncTransfer &r) {
  p[0] = r.active;
  p[1] = r.started;
  put32(p + 2, r.total);
  put32(p + 6, r.remaining);
  put32(p + 10, r.credit);
  put32(p + 14, r.start);
}

void get_async(const u8 *p, DmaAsyncTransfer *r) {
  r->active = p[0];
  r->started = p[1];
  r->total = get32(p + 2);
  r->remaining = get32(p + 6);
  r->credit = get32(p + 10);
  r->start = get32(p + 14);
}

void put_walker(u8 *p, const DmaGpuLinkedList &w) {
  p[0] = w.active;
  p[1] = w.state;
  p[2] = w.node_emitted;
  p[3] = w.aborted;
  put32(p + 4, w.start_addr);
  put32(p + 8, w.node_addr);
  put32(p + 12, w.next_addr);
  put32(p + 16, w.node_words);
  put32(p + 20, w.countdown);
  put32(p + 24, w.nodes_visited);
  put32(p + 28, w.node_limit);
  put32(p + 32, w.words_done);
  put32(p + 36, static_cast<u32>(w.rank));
}

void get_walker(const u8 *p, DmaGpuLinkedList *w) {
  w->active = p[0];
  w->state = p[1];
  w->node_emitted = p[2];
  w->aborted = p[3];
  w->start_addr = get32(p + 4);
  w->node_addr = get32(p + 8);
  w->next_addr = get32(p + 12);
  w->node_words = get32(p + 16);
  w->countdown = get32(p + 20);
  w->nodes_visited = get32(p + 24);
  w->node_limit = get32(p + 28);
  w->words_done = get32(p + 32);
  w->rank = static_cast<i32>(get32(p + 36));
}

}  // namespace

u32 dma_snapshot_bytes() { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(u8 *buffer) {
  if (!buffer) return;
  for (u32 n = 0; n < DMA_CHANNEL_COUNT; n++) {
    put32(buffer + 12 * n, dma_state.channels[n].madr);
    put32(buffer + 12 * n + 4, dma_state.channels[n].bcr);
    put32(buffer + 12 * n + 8, dma_state.channels[n].chcr);
  }
  put32(buffer + OFF_DPCR, dma_state.dpcr);
  put32(buffer + OFF_DICR, dma_state.dicr);
  put_async(buffer + OFF_MDEC_IN, dma_state.mdec_async[0]);
  put_async(buffer + OFF_MDEC_OUT, dma_state.mdec_async[1]);
  put_async(buffer + OFF_CDROM, dma_state.cdrom_async);
  put_walker(buffer + OFF_WALKER, dma_state.gpu_linked_list);
  for (u32 n = 0; n < DMA_CHANNEL_COUNT; n++) {
    u8 *p = buffer + OFF_DELAYED + DELAYED_BYTES * n;
    const DmaDelayedCompletion &d = dma_state.delayed_complete[n];
    p[0] = d.pending;
    put32(p + 1, d.words);
    put32(p + 5, d.cycles_left);
  }
}

namespace {

bool flag(u8 v) { return v <= 1; }

// Only values the controller can reach: a list node carries at most 255 payload words behind an
// 8-bit count and a 24-bit link; a crafted count would make one step walk billions of words. A
// walk reads at most its node limit of headers, and the rank counts the empty ones among those
// read, so it stays far below the largest rank (a crafted one would overflow on the next node).
bool walker_valid(const DmaGpuLinkedList &w) {
  return flag(w.active) && w.state <= 3 && flag(w.node_emitted) && flag(w.aborted) && w.node_words <= 0xFF &&
         w.next_addr <= 0xFFFFFFu && w.node_limit <= DMA_GPU_WALKER_NODE_LIMIT && w.nodes_visited <= w.node_limit &&
         w.rank >= -1 && static_cast<i64>(w.rank) <= static_cast<i64>(w.nodes_visited);
}

bool async_valid(const DmaAsyncTransfer &a) { return flag(a.active) && flag(a.started) && a.remaining <= a.total; }

}  // namespace

int dma_snapshot_read(const u8 *buffer, u32 length) {
  if (!buffer || length != DMA_SNAPSHOT_BYTES) return 0;
  // Everything is read aside and checked first, so a refused section changes nothing.
  DmaAsyncTransfer mdec[2], cdrom;
  DmaGpuLinkedList walker;
  DmaDelayedCompletion delayed[DMA_CHANNEL_COUNT];
  get_async(buffer + OFF_MDEC_IN, &mdec[0]);
  get_async(buffer + OFF_MDEC_OUT, &mdec[1]);
  get_async(buffer + OFF_CDROM, &cdrom);
  get_walker(buffer + OFF_WALKER, &walker);
  bool ok = async_valid(mdec[0]) && async_valid(mdec[1]) && async_valid(cdrom) && walker_valid(walker);
  for (u32 n = 0; n < DMA_CHANNEL_COUNT; n++) {
    const u8 *p = buffer + OFF_DELAYED + DELAYED_BYTES * n;
    delayed[n].pending = p[0];
    delayed[n].words = get32(p + 1);
    delayed[n].cycles_left = get32(p + 5);
    ok = ok && flag(delayed[n].pending);
  }
  if (!ok) return 0;
  const bool walker_was_active = dma_state.gpu_linked_list.active;
  for (u32 n = 0; n < DMA_CHANNEL_COUNT; n++) {
    dma_state.channels[n].madr = get32(buffer + 12 * n);
    dma_state.channels[n].bcr = get32(buffer + 12 * n + 4);
    dma_state.channels[n].chcr = get32(buffer + 12 * n + 8);
    dma_state.delayed_complete[n] = delayed[n];
  }
  dma_state.dpcr = get32(buffer + OFF_DPCR);
  dma_state.dicr = get32(buffer + OFF_DICR);
  dma_state.mdec_async[0] = mdec[0];
  dma_state.mdec_async[1] = mdec[1];
  dma_state.cdrom_async = cdrom;
  dma_state.gpu_linked_list = walker;
  // The widescreen engine's view of a running list is rebuilt from guest memory.
  if (walker_was_active) dma_ws_end_linked_list();
  const DmaGpuLinkedList &w = dma_state.gpu_linked_list;
  if (w.active) {
    dma_ws_begin_linked_list();
    dma_ws_prepass_linked_list(w.start_addr);
    dma_ws_restore_linked_list_rank(w.rank);
  }
  return 1;
}
