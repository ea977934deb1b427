// GPU linked-list walker.
#include "devices/gpu_ll_walker.h"

#include <cstring>

namespace {

// Bus latency the console spends fetching a header before the next step.
constexpr u32 LL_HEADER_GAP_CYCLES = 8;
// Delay between reading a header and sending its payload.
constexpr u32 LL_PAYLOAD_DELAY_CYCLES = 5;

u32 resolve(const DmaGpuLlOps *ops, void *context, u32 address) {
  return ops->resolve_address ? ops->resolve_address(context, address) : address;
}

void finish(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *context) {
  w->active = 0;
  w->state = 0;
  if (ops->complete) ops->complete(context, w->aborted ? 1 : 0);
}

void read_header(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *context) {
  if (w->nodes_visited >= w->node_limit) {
    // A looping list, or one longer than the limit, ends as an aborted walk.
    w->aborted = 1;
    finish(w, ops, context);
    return;
  }
  w->node_addr = resolve(ops, context, w->node_addr);
  u32 header = ops->read_word(context, w->node_addr);
  w->nodes_visited++;
  w->words_done++;
  w->node_words = header >> 24;
  w->next_addr = header & 0xFFFFFFu;
  if (w->node_words > 0) {
    w->state = 2;
    w->node_emitted = 1;
    w->countdown = LL_PAYLOAD_DELAY_CYCLES;
    return;
  }
  // An empty node is an ordering-table entry: it advances the rank.
  w->rank = (w->rank == -1) ? 0 : w->rank + 1;
  w->node_emitted = ops->begin_node ? (ops->begin_node(context, w->node_addr, 0) ? 1 : 0) : 1;
  if (w->next_addr == DMA_GPU_LL_END_MARKER) {
    w->countdown = 0;
    finish(w, ops, context);
    return;
  }
  w->node_addr = resolve(ops, context, w->next_addr);
  w->countdown = LL_HEADER_GAP_CYCLES;
}

void send_payload(DmaGpuLinkedList *w, const DmaGpuLlOps *ops, void *context) {
  u32 address = resolve(ops, context, w->node_addr + 4);
  int accepted = ops->begin_node ? ops->begin_node(context, w->node_addr, w->node_words) : 1;
  w->node_emitted = accepted ? 1 : 0;
  if (accepted) {
    for (u32 i = 0; i < w->node_words; i++) {
      u32 word = ops->read_word(context, address);
      if (ops->emit_word) ops->emit_word(context, address, word);
      // Every word address is resolved on its own: a packet may cross the arena's used end.
      address = resolve(ops, context, address + 4);
    }
  }
  w->words_done += w->node_words;
  if (w->next_addr == DMA_GPU_LL_END_MARKER) {
    w->state = 3;
    w->countdown = w->node_words;
  } else {
    w->state = 1;
    w->node_addr = resolve(ops, context, w->next_addr);
    w->countdown = w->node_words + LL_HEADER_GAP_CYCLES;
  }
}

}  // namespace

void dma_gpu_ll_start(DmaGpuLinkedList *walker, u32 address, u32 node_limit) {
  std::memset(walker, 0, sizeof(*walker));
  walker->active = 1;
  walker->state = 1;
  walker->start_addr = address;
  walker->node_addr = address;
  walker->countdown = LL_HEADER_GAP_CYCLES;
  walker->node_limit = node_limit;
  walker->rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLinkedList *walker) { std::memset(walker, 0, sizeof(*walker)); }

u32 dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *walker) {
  if (!walker->active) return 0xFFFFFFFFu;
  return walker->countdown ? walker->countdown : 1;
}

void dma_gpu_ll_advance(DmaGpuLinkedList *walker, u32 cycles, const DmaGpuLlOps *ops,
                        void *context) {
  if (!walker->active || cycles == 0 || !ops || !ops->read_word) return;
  if (walker->countdown > cycles) {
    walker->countdown -= cycles;
    return;
  }
  // One step per call; the owner reports the countdown as its next event, so the clock comes
  // back exactly then and the surplus cycles can be dropped.
  walker->countdown = 0;
  switch (walker->state) {
    case 1:
      read_header(walker, ops, context);
      break;
    case 2:
      send_payload(walker, ops, context);
      break;
    case 3:
      finish(walker, ops, context);
      break;
    default:
      walker->aborted = 1;
      finish(walker, ops, context);
      break;
  }
}
