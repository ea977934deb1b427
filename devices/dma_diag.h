#pragma once
// DMA diagnostics: trace ring of channel starts, completions and DICR writes; history of CD-ROM
// transfers; log of CD-ROM transfers by disc position; one-call register snapshot.
// Nothing here influences the emulation.
#include "core/cpu_context.h"

constexpr u32 DMA_TRACE_ENTRIES = 16384;
constexpr u32 CDROM_DMA_HISTORY_ENTRIES = 8192;
constexpr u32 CD_DMA_LOG_ENTRIES = 65536;

enum : u32 {
  DMA_TRACE_START = 'S',
  DMA_TRACE_COMPLETE = 'C',
  DMA_TRACE_DICR_WRITE = 'W',
};

struct DmaTraceEntry {
  u64 sequence;
  u32 frame;
  u32 kind;
  i32 channel;  // -1 for a DICR write
  u32 count;
  u32 address;
  u32 value;
  u32 mask;
  u32 madr, bcr, chcr;
  u32 dpcr;
  u32 dicr_before;
  u32 dicr_after;
  u32 istat_before;
  u32 istat_after;
  u32 guest_function;
  u32 last_store_pc;
};

struct CdromDmaHistoryEntry {
  u64 sequence;
  u32 frame_start;
  u32 frame_end;
  u32 start_address;
  u32 end_address;
  u32 words_requested;
  u32 words_done;
  u32 bcr, chcr;
  u32 dpcr;
  u32 dicr_start, dicr_end;
  u32 istat_start, istat_end;
  u32 guest_function;
  u32 last_store_pc;
  u32 sector_lba;
  u32 sector_size;
  u32 read_pos_start;
  u32 read_pos_end;
  u8 sector_mode;
  u8 data_pending_start;
  u8 data_pending_end;
  u8 completed;
  u8 first_count;
  u8 last_count;
  u32 first_words[16];
  u32 last_words[16];
};

struct CdDmaLogEntry {
  i32 lba;
  u32 ram_address;
  u32 length;  // bytes
};

struct DmaDebugChannel {
  u32 madr, bcr, chcr;
  u32 busy;
  u32 progress_a;
  u32 progress_b;
};

struct DmaDebugState {
  u32 dpcr;
  u32 dicr;
  DmaDebugChannel channels[7];
};

// Stores the ring's address into out (when not null) and returns the entries ever written;
// entry k lives at index k & (DMA_TRACE_ENTRIES - 1).
u64 dma_debug_get_trace(const DmaTraceEntry **out);
void dma_debug_clear_trace();
u64 dma_debug_get_cdrom_history(const CdromDmaHistoryEntry **out);
void dma_debug_clear_cdrom_history();
void dma_debug_get_state(DmaDebugState *out);
u32 cd_dma_log_get_total();
// index counts from the first entry ever written; an index not (or no longer) held gives lba -1
// and leaves the other outputs untouched.
void cd_dma_log_get_entry(u32 index, i32 *lba, u32 *ram_address, u32 *length);

// Writers used by the DMA controller.
void dma_trace_channel(u32 kind, int channel, u32 count, u32 dicr_before, u32 dicr_after,
                       u32 istat_before, u32 istat_after);
void dma_trace_dicr_write(u32 value, u32 mask, u32 dicr_before, u32 dicr_after,
                          u32 istat_before, u32 istat_after);
void dma_cdrom_capture_open(u32 start_address, u32 words_requested);
void dma_cdrom_capture_word(u32 word);
void finish_cdrom_dma_capture(u32 final_address, int completed);
int dma_cdrom_capture_is_open();
void cd_dma_log_append(i32 lba, u32 ram_address, u32 length);
