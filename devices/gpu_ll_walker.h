#pragma once
// GPU linked-list walker: follows an ordering table node by node on the guest clock.
//
// The walker knows nothing of the GPU or of the DMA registers; it reads, resolves and emits
// words through a table of callbacks that its owner binds.
#include "core/cpu_context.h"

// Walker state. The 40 bytes of fields are stored in this order in the DMA snapshot section.
struct DmaGpuLinkedList {
  u8 active;        // 1 while a walk runs
  u8 state;         // 1 read the next header, 2 send the current payload, 3 finish
  u8 node_emitted;  // 0 when the begin-node callback refused the current node
  u8 aborted;       // the walk ended by the node limit or from an invalid state
  u32 start_addr;
  u32 node_addr;    // resolved address of the current node's header
  u32 next_addr;    // link field of the current header (bits 0-23)
  u32 node_words;   // payload word count of the current header (bits 24-31)
  u32 countdown;    // guest cycles until the next step
  u32 nodes_visited;
  u32 node_limit;
  u32 words_done;   // headers plus payload words processed
  i32 rank;         // ordering-table rank: -1 before the first empty node
};

// The callbacks a walk goes through. Every slot but read_word may be empty: addresses then stay
// as they are, every node is accepted, words are dropped, the walk ends silently.
struct DmaGpuLlOps {
  u32 (*resolve_address)(void *context, u32 address);
  u32 (*read_word)(void *context, u32 address);
  int (*begin_node)(void *context, u32 header_address, u32 payload_words);  // 0 = skip node
  void (*emit_word)(void *context, u32 word_address, u32 word);
  void (*complete)(void *context, int aborted);
};

constexpr u32 DMA_GPU_LL_END_MARKER = 0xFFFFFFu;

void dma_gpu_ll_start(DmaGpuLinkedList *walker, u32 address, u32 node_limit);
void dma_gpu_ll_cancel(DmaGpuLinkedList *walker);
u32 dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList *walker);
void dma_gpu_ll_advance(DmaGpuLinkedList *walker, u32 cycles, const DmaGpuLlOps *ops,
                        void *context);
