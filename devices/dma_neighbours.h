#pragma once
// Calls the DMA controller makes into neighbours that do not offer them yet. Each wrapper does
// what the absent neighbour would answer: nothing. Replace a body with the real call once its
// owner publishes it.
#include "core/cpu_context.h"
#include "core/machine_hooks.h"
#include "devices/audio_trace.h"

// Widescreen engine's view of a linked list (GPU, above the DMA controller).
inline void dma_ws_begin_linked_list() { g_psx_device_hooks.gpu_ws_begin_linked_list(); }
inline void dma_ws_prepass_linked_list(u32 address) { g_psx_device_hooks.gpu_ws_prepass_linked_list(address); }
inline void dma_ws_end_linked_list() { g_psx_device_hooks.gpu_ws_end_linked_list(); }
inline void dma_ws_restore_linked_list_rank(i32 rank) { g_psx_device_hooks.gpu_ws_restore_linked_list_rank(rank); }
// Tells the GPU a linked-list node starts; an empty node advances the ordering-table rank.
inline void dma_gpu_set_linked_list_node(u32 /*header_address*/, u32 /*payload_words*/) {}

// Overlay capture of CD-ROM loads into RAM: overlay code sits above the devices, so machine
// construction fills these (null: no capture).
extern void (*g_dma_overlay_capture_before_hook)(u32 ram_offset, u32 bytes);
extern void (*g_dma_overlay_capture_on_hook)(u32 ram_offset, u32 bytes, const u8 *host);
inline void dma_overlay_capture_before(u32 ram_offset, u32 bytes) {
  if (g_dma_overlay_capture_before_hook) g_dma_overlay_capture_before_hook(ram_offset, bytes);
}
inline void dma_overlay_capture_on(u32 ram_offset, u32 bytes, const u8 *host) {
  if (g_dma_overlay_capture_on_hook) g_dma_overlay_capture_on_hook(ram_offset, bytes, host);
}

// Audio trace event of an SPU transfer.
inline void dma_audio_trace_event(u32 kind, u32 value, u32 aux) { audio_trace_event(kind, value, aux); }

// What the CD-ROM history needs of the controller's debug record.
struct DmaCdromSectorView {
  u32 last_lba;
  i32 slot_size;
  u32 read_pos;
  u8 data_pending;
  i32 last_sector_size;
  u8 last_mode;
  u8 setmode;
};
inline void dma_cdrom_sector_view(DmaCdromSectorView *out) { *out = DmaCdromSectorView{}; }
