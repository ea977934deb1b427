// DMA diagnostics: fixed rings in static storage, written on the emulation thread and read in
// place by the debug server and the dump writers.
#include "devices/dma_diag.h"

#include <cstring>

#include "core/interrupts.h"
#include "core/debug_state.h"
#include "core/frame_counter.h"
#include "devices/dma_internal.h"
#include "devices/dma_neighbours.h"

namespace {

// Must not exceed the 16-element first_words and last_words arrays of CdromDmaHistoryEntry, which
// it bounds.
constexpr u32 CAPTURE_WORDS = 16;

DmaTraceEntry dma_trace[DMA_TRACE_ENTRIES];
// Counts entries since the last clear; its low bits pick the next slot, which works because the
// ring size is a power of two.
u64 dma_trace_seq = 0;

CdromDmaHistoryEntry cdrom_dma_history[CDROM_DMA_HISTORY_ENTRIES];
u64 cdrom_dma_history_seq = 0;
// The running transfer is gathered here and copied into the ring only when it finishes.
CdromDmaHistoryEntry cdrom_dma_active_entry;
int cdrom_dma_history_active = 0;

// Never cleared: it maps disc positions to RAM for the whole run.
CdDmaLogEntry cd_dma_log[CD_DMA_LOG_ENTRIES];
u32 cd_dma_log_total = 0;
u32 cd_dma_log_head = 0;

u32 frame_stamp() { return static_cast<u32>(s_frame_count); }

// Claims the next slot, overwriting the oldest entry once the ring is full: sequence 16384 lands
// in slot 0 again. Zeroing first keeps fields that a writer leaves unset from showing the previous
// occupant's values.
DmaTraceEntry &next_trace_entry() {
  DmaTraceEntry &e = dma_trace[dma_trace_seq & (DMA_TRACE_ENTRIES - 1)];
  std::memset(&e, 0, sizeof e);
  e.sequence = dma_trace_seq++;
  e.frame = frame_stamp();
  e.dpcr = dma_state.dpcr;
  e.guest_function = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  return e;
}

}  // namespace

// The channel registers are sampled at the moment of the call, while the DICR and interrupt values
// come from the caller, who alone knows both sides of the change. channel indexes the register
// array unchecked, so it must be 0 to 6.
void dma_trace_channel(u32 kind, int channel, u32 count, u32 dicr_before, u32 dicr_after,
                       u32 istat_before, u32 istat_after) {
  DmaTraceEntry &e = next_trace_entry();
  e.kind = kind;
  e.channel = channel;
  e.count = kind == DMA_TRACE_START ? count : 0;
  e.madr = dma_state.channels[channel].madr;
  e.bcr = dma_state.channels[channel].bcr;
  e.chcr = dma_state.channels[channel].chcr;
  e.dicr_before = dicr_before;
  e.dicr_after = dicr_after;
  e.istat_before = istat_before;
  e.istat_after = istat_after;
}

void dma_trace_dicr_write(u32 value, u32 mask, u32 dicr_before, u32 dicr_after,
                          u32 istat_before, u32 istat_after) {
  DmaTraceEntry &e = next_trace_entry();
  e.kind = DMA_TRACE_DICR_WRITE;
  e.channel = -1;
  e.address = DMA_REG_DICR;
  e.value = value;
  e.mask = mask;
  e.dicr_before = dicr_before;
  e.dicr_after = dicr_after;
  e.istat_before = istat_before;
  e.istat_after = istat_after;
}

// Starts a fresh entry from the registers of channel 3. Opening again before finishing discards
// the unfinished entry, and its sequence number never reaches the ring.
void dma_cdrom_capture_open(u32 start_address, u32 words_requested) {
  DmaCdromSectorView cd;
  dma_cdrom_sector_view(&cd);
  CdromDmaHistoryEntry &e = cdrom_dma_active_entry;
  std::memset(&e, 0, sizeof e);
  // The number is taken now but the slot is filled at the finish, so until then the history total
  // already counts an entry whose slot holds older content.
  e.sequence = cdrom_dma_history_seq++;
  e.frame_start = frame_stamp();
  e.start_address = start_address;
  e.end_address = start_address;
  e.words_requested = words_requested;
  const DmaChannelRegs &c = dma_state.channels[3];
  e.bcr = c.bcr;
  e.chcr = c.chcr;
  e.dpcr = dma_state.dpcr;
  // The stored DICR lacks a computed bit 31, so the guest's view is recorded instead.
  e.dicr_start = dma_dicr_guest_view(dma_state.dicr);
  e.istat_start = i_stat;
  e.guest_function = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.sector_lba = cd.last_lba;
  e.sector_size = static_cast<u32>(cd.slot_size > 0 ? cd.slot_size : cd.last_sector_size);
  e.read_pos_start = cd.read_pos;
  e.sector_mode = cd.last_mode ? cd.last_mode : cd.setmode;
  e.data_pending_start = cd.data_pending ? 1 : 0;
  cdrom_dma_history_active = 1;
}

void dma_cdrom_capture_word(u32 word) {
  if (!cdrom_dma_history_active) return;
  CdromDmaHistoryEntry &e = cdrom_dma_active_entry;
  // The first 16 words stay fixed while last_words slides: after 20 words they hold words 0-15 and
  // 4-19. A transfer of 16 words or fewer has the same words in both.
  if (e.first_count < CAPTURE_WORDS) e.first_words[e.first_count++] = word;
  if (e.last_count < CAPTURE_WORDS) {
    e.last_words[e.last_count++] = word;
  } else {
    // Source and destination overlap, which memmove allows and memcpy does not.
    std::memmove(e.last_words, e.last_words + 1, sizeof(u32) * (CAPTURE_WORDS - 1));
    e.last_words[CAPTURE_WORDS - 1] = word;
  }
  e.words_done++;
}

// Expects an open capture; the active flag is not checked here. The slot follows from the sequence
// number taken at opening.
void finish_cdrom_dma_capture(u32 final_address, int completed) {
  DmaCdromSectorView cd;
  dma_cdrom_sector_view(&cd);
  CdromDmaHistoryEntry &e = cdrom_dma_active_entry;
  e.frame_end = frame_stamp();
  e.end_address = final_address;
  e.dicr_end = dma_dicr_guest_view(dma_state.dicr);
  e.istat_end = i_stat;
  e.read_pos_end = cd.read_pos;
  e.data_pending_end = cd.data_pending ? 1 : 0;
  e.completed = completed ? 1 : 0;
  cdrom_dma_history[e.sequence & (CDROM_DMA_HISTORY_ENTRIES - 1)] = e;
  cdrom_dma_history_active = 0;
}

int dma_cdrom_capture_is_open() { return cdrom_dma_history_active; }

// Head and total both start at 0 and advance together, so entry k sits at k modulo the log size,
// which cd_dma_log_get_entry relies on.
void cd_dma_log_append(i32 lba, u32 ram_address, u32 length) {
  cd_dma_log[cd_dma_log_head] = CdDmaLogEntry{lba, ram_address, length};
  cd_dma_log_head = (cd_dma_log_head + 1) & (CD_DMA_LOG_ENTRIES - 1);
  cd_dma_log_total++;
}

// The caller gets the live ring, not a copy. With a total of 16390, entries 6 to 16389 are held
// and the oldest is in slot 6.
u64 dma_debug_get_trace(const DmaTraceEntry **out) {
  if (out) *out = dma_trace;
  return dma_trace_seq;
}

void dma_debug_clear_trace() {
  std::memset(dma_trace, 0, sizeof dma_trace);
  dma_trace_seq = 0;
}

u64 dma_debug_get_cdrom_history(const CdromDmaHistoryEntry **out) {
  if (out) *out = cdrom_dma_history;
  return cdrom_dma_history_seq;
}

// Also drops a capture in progress: its remaining words are then ignored, and numbering restarts
// at 0.
void dma_debug_clear_cdrom_history() {
  std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);
  std::memset(&cdrom_dma_active_entry, 0, sizeof cdrom_dma_active_entry);
  cdrom_dma_history_active = 0;
  cdrom_dma_history_seq = 0;
}

u32 cd_dma_log_get_total() { return cd_dma_log_total; }

void cd_dma_log_get_entry(u32 index, i32 *lba, u32 *ram_address, u32 *length) {
  // With a total of 65540, indices 0 to 3 are overwritten and 4 is the oldest held. Testing the
  // total first keeps the unsigned subtraction from wrapping.
  const bool overwritten =
      cd_dma_log_total > CD_DMA_LOG_ENTRIES && index < cd_dma_log_total - CD_DMA_LOG_ENTRIES;
  if (index >= cd_dma_log_total || overwritten) {
    if (lba) *lba = -1;
    return;
  }
  const CdDmaLogEntry &e = cd_dma_log[index & (CD_DMA_LOG_ENTRIES - 1)];
  if (lba) *lba = e.lba;
  if (ram_address) *ram_address = e.ram_address;
  if (length) *length = e.length;
}

void dma_debug_get_state(DmaDebugState *out) {
  if (!out) return;
  out->dpcr = dma_state.dpcr;
  out->dicr = dma_dicr_guest_view(dma_state.dicr);
  for (u32 n = 0; n < DMA_CHANNEL_COUNT; n++) {
    DmaDebugChannel &o = out->channels[n];
    const DmaChannelRegs &c = dma_state.channels[n];
    o.madr = c.madr;
    o.bcr = c.bcr;
    o.chcr = c.chcr;
    // Channels 0, 1 and 3 have an asynchronous record; the others get null and are reported from
    // the list walk or the delayed completion.
    const DmaAsyncTransfer *async = n < 2 ? &dma_state.mdec_async[n]
                                    : n == 3 ? &dma_state.cdrom_async
                                             : nullptr;
    const DmaGpuLinkedList &w = dma_state.gpu_linked_list;
    // The progress fields change meaning with the source: words left and cycle credit here, node
    // words and countdown for a list walk, total words and cycles left for a delayed completion.
    if (async && async->active) {
      o.busy = 1;
      o.progress_a = async->remaining;
      o.progress_b = async->credit;
    } else if (n == 2 && w.active) {
      o.busy = 1;
      o.progress_a = w.node_words;
      o.progress_b = w.countdown;
    } else {
      // Also reached by idle channels, whose word and cycle values are copied even when nothing is
      // pending, so busy must be read first.
      const DmaDelayedCompletion &d = dma_state.delayed_complete[n];
      o.busy = d.pending ? 1 : 0;
      o.progress_a = d.words;
      o.progress_b = d.cycles_left;
    }
  }
}
