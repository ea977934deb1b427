// DMA channel 2 in linked-list mode: binds the walker to the bus, the GPU and the completion.
#include <cstdio>

#include "core/env.h"
#include "core/memory.h"
#include "core/mod_arena.h"
#include "core/machine_hooks.h"
#include "devices/dma_internal.h"
#include "devices/dma_neighbours.h"

namespace {

constexpr int CH_GPU = 2;

// The node filter hides shaded textured triangles that lie right of the 4:3 picture within the
// intro's band of ordering-table ranks.
constexpr i32 FILTER_RANK_FIRST = 1600;
constexpr i32 FILTER_RANK_LAST = 2099;
constexpr u32 FILTER_COMMAND = 0x36;
// A 0x36 packet is colour+command, then (vertex, texcoord, colour) per corner; its vertices sit
// at words 1, 4 and 7, so a node must carry at least 8 words to be tested.
constexpr u32 FILTER_VERTEX_WORDS[3] = {1, 4, 7};
constexpr u32 FILTER_MIN_WORDS = 8;
constexpr i32 FILTER_X_LIMIT = 280;

u32 ll_resolve_address(void *, u32 address) { return psx_mod_gpu_dma_resolve_address(address); }

u32 ll_read_word(void *, u32 address) { return psx_read_word(address); }

void ll_emit_word(void *, u32 address, u32 word) {
  g_psx_device_hooks.gpu_set_gp0_source(static_cast<i32>(address));
  g_psx_device_hooks.gpu_write_gp0(word);
}

bool node_filter_enabled() {
  static int decided = -1;
  if (decided >= 0) return decided;
  static int sib_cache = -1;
  static int ot_cache = -1;
  const char *sib = psx_env_get("PSX_QM_SIB_FLAP_LAST");
  if (sib && *sib) {
    decided = psx_env_flag("PSX_QM_SIB_FLAP_LAST", &sib_cache, PsxEnvRule::Default);
  } else {
    decided = psx_env_flag("PSX_QM_OT_OPAQUE_LAST", &ot_cache, PsxEnvRule::Default);
  }
  decided = decided ? 1 : 0;
  if (decided) std::printf("vantrel: PSX_QM_SIB_FLAP_LAST enabled\n");
  return decided;
}

int ll_begin_node(void *, u32 header_address, u32 payload_words) {
  if (node_filter_enabled() &&
      dma_gpu_ll_filter_skips(dma_state.gpu_linked_list.rank, header_address, payload_words)) {
    return 0;  // the GPU is not told of the node
  }
  dma_gpu_set_linked_list_node(header_address, payload_words);
  g_psx_device_hooks.gpu_set_gp0_ot_rank(dma_state.gpu_linked_list.rank);
  return 1;
}

void ll_complete(void *, int aborted) {
  DmaChannelRegs &c = dma_state.channels[CH_GPU];
  // An aborted walk leaves MADR at the node where it stopped.
  c.madr = aborted ? dma_state.gpu_linked_list.node_addr : DMA_GPU_LL_END_MARKER;
  g_psx_device_hooks.gpu_set_gp0_ot_rank(-1);
  dma_ws_end_linked_list();
  dma_complete_transfer(CH_GPU);
}

const DmaGpuLlOps gpu_ll_ops = {
    ll_resolve_address, ll_read_word, ll_begin_node, ll_emit_word, ll_complete,
};

i32 signed_x11(u32 word) {
  i32 x = static_cast<i32>(word & 0x7FFu);
  return (x & 0x400) ? x - 0x800 : x;
}

}  // namespace

bool dma_gpu_ll_filter_skips(i32 rank, u32 header_address, u32 payload_words) {
  if (rank < FILTER_RANK_FIRST || rank > FILTER_RANK_LAST) return false;
  if (payload_words < FILTER_MIN_WORDS) return false;
  u32 address = psx_mod_gpu_dma_resolve_address(header_address + 4);
  if ((psx_read_word(address) >> 24) != FILTER_COMMAND) return false;
  i32 max_x = -0x800;
  u32 word_index = 0;
  for (u32 vertex : FILTER_VERTEX_WORDS) {
    while (word_index < vertex) {
      address = psx_mod_gpu_dma_resolve_address(address + 4);
      word_index++;
    }
    i32 x = signed_x11(psx_read_word(address));
    if (x > max_x) max_x = x;
  }
  return max_x >= FILTER_X_LIMIT;
}

const DmaGpuLlOps *dma_gpu_ll_ops() { return &gpu_ll_ops; }

void dma_start_gpu(u32 madr) {
  const u32 start = psx_mod_gpu_dma_resolve_address(madr);
  dma_ws_begin_linked_list();
  dma_ws_prepass_linked_list(start);
  dma_gpu_ll_start(&dma_state.gpu_linked_list, start, DMA_GPU_WALKER_NODE_LIMIT);
  g_psx_debug_hooks.event_ring_record_aux(DMA_EV_SCHED, CH_GPU, dma_state.channels[CH_GPU].chcr);
}
