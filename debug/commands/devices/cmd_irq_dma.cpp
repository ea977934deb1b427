// Interrupt controller, vblank counters, next-event timing, root counters and the DMA
// controller: read-only views plus the DMA trace clear.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/exceptions.h"
#include "core/interrupts.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "devices/dma.h"
#include "devices/dma_diag.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"

void handle_irq_state(int id, const char *) {
  // The status register of the registered context; before one is registered there is none to read.
  const u32 sr = s_cpu ? s_cpu->cop0[12] : 0;
  // "pending" is the set of raised sources that the mask lets through. The three flags are bits 0,
  // 10 and 22 of the status register: a value of 0x00400401 shows IEc, IM2 and BEV all as 1.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
      "\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, i_stat, i_mask, i_stat & i_mask, sr, static_cast<int>(sr & 1u), static_cast<int>((sr >> 10) & 1u),
      static_cast<int>((sr >> 22) & 1u), dma_get_dpcr(), dma_get_dicr());
}

void handle_vblank_rate(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%" PRIu64 ",\"delivered\":%" PRIu64
                        ",\"pollhack_raise\":%" PRIu64 ",\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u}",
                        id, g_vblank_raise_count, psx_interrupt_vblank_deliveries(), g_pollhack_vblank_count,
                        g_doff_min_last, g_doff_max_last, static_cast<u32>(g_doff_cnt_last));
}

void handle_cycles_to_next_event(int id, const char *) {
  // The overall figure and the four per-device figures are asked for separately, and each device
  // is given the current i_mask, so the answer depends on which interrupts are enabled now.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
                        "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
                        id, i_stat, i_mask, cycles_to_next_event(), timers_cycles_to_irq(i_mask),
                        cdrom_cycles_to_irq(i_mask), dma_cycles_to_irq(i_mask), sio_cycles_to_irq(i_mask));
}

void handle_timers_state(int id, const char *) {
  u16 counts[3], targets[3];
  u32 modes[3], toggles[3], rem[3];
  // One call fills all five arrays, indexed by channel, before any text is built from them.
  timers_get_snapshot(counts, modes, targets, toggles, rem);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
  for (int ch = 0; ch < 3; ch++)
    reply_appendf(s, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                  ch ? "," : "", ch, counts[ch], modes[ch], targets[ch], static_cast<int>(toggles[ch]), rem[ch]);
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_dma_state(int id, const char *) {
  DmaDebugState st{};
  dma_debug_get_state(&st);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr, st.dicr);
  // The size test runs before a channel is added, so a channel is written whole or not at all and
  // the closing brackets below still fit the text.
  for (int ch = 0; ch < 7 && s.size() < 1856; ch++) {
    const DmaDebugChannel &c = st.channels[ch];
    reply_appendf(s,
                  "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                  "\"remaining_words\":%u,\"cycles_accum\":%u}",
                  ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.busy, c.progress_a, c.progress_b);
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

static const char *dma_kind_label(u32 kind) {
  // The kind is a character code held in a u32; a value outside these three is still printed, as
  // "unknown".
  switch (kind) {
    case 'S': return "start";
    case 'W': return "write";
    case 'C': return "complete";
    default: return "unknown";
  }
}

void handle_dma_trace_dump(int id, const char *line) {
  // Asking for more than the ring holds is pointless, so the ring size is the upper bound.
  const int count = reply_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(DMA_TRACE_ENTRIES));
  const DmaTraceEntry *ring = nullptr;
  const u64 total = dma_debug_get_trace(&ring);
  // Sequence numbers count from 0 and total is the next one to be given out. In a ring of 8 with a
  // total of 20, the oldest entry still held is number 12.
  const u64 oldest = total >= DMA_TRACE_ENTRIES ? total - DMA_TRACE_ENTRIES : 0;
  // Starts at the last count entries, or at the oldest one when fewer are held. Testing count
  // against total first keeps the unsigned subtraction from wrapping. In a ring of 8 with a total
  // of 20, a count of 5 starts at 15; with a total of 3 it starts at 0.
  const u64 start = static_cast<u64>(count) < total && total - count >= oldest ? total - count : oldest;
  // A limit on the reply text that grows with count: 256 characters for one entry, 130816 for 256.
  // It is checked before each append, so the last entry is never cut.
  const size_t reserve = static_cast<size_t>(count) * 512 - 256;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
  int emitted = 0;
  for (u64 seq = start; ring && seq < total && s.size() < reserve; seq++) {
    // Masking in place of a modulo is right only while DMA_TRACE_ENTRIES is a power of two.
    const DmaTraceEntry &e = ring[seq & (DMA_TRACE_ENTRIES - 1)];
    // A slot that holds some other sequence number no longer has the wanted entry, so it is passed
    // over.
    if (e.sequence != seq) continue;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"addr\":\"0x%08X\","
                  "\"val\":\"0x%08X\",\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                  "\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\","
                  "\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  emitted ? "," : "", e.sequence, e.frame, dma_kind_label(e.kind), static_cast<u32>(e.channel), e.count,
                  e.address, e.value, e.mask, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before,
                  e.istat_after, e.guest_function, e.last_store_pc);
    // The count also decides the comma, so a skipped slot leaves no stray separator behind.
    emitted++;
  }
  // The number emitted is known only after the loop, which is why it follows the array.
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_dma_trace_clear(int id, const char *) {
  dma_debug_clear_trace();
  dbg_reply_ok(id);
}

static void append_word_array(std::string &s, const u32 *words, u32 count) {
  s += "[";
  // At most 16 words are printed even if count is larger, and a count of 0 gives an empty array.
  for (u32 i = 0; i < count && i < 16; i++) reply_appendf(s, "%s\"0x%08X\"", i ? "," : "", words[i]);
  s += "]";
}

void handle_dma_cdrom_history(int id, const char *line) {
  const int count = reply_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CDROM_DMA_HISTORY_ENTRIES));
  // A negative bound, which is also the default, leaves that side of the frame range open.
  const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
  const int newest = json_get_int(line, "newest", 0);
  const CdromDmaHistoryEntry *ring = nullptr;
  const u64 total = dma_debug_get_cdrom_history(&ring);
  const u64 oldest = total >= CDROM_DMA_HISTORY_ENTRIES ? total - CDROM_DMA_HISTORY_ENTRIES : 0;
  // Without "newest" the scan runs forward from the oldest entry held. With it, the scan starts
  // count entries before the end, so the frame filter then sees only those entries and may return
  // fewer than count.
  const u64 start = newest && static_cast<u64>(count) < total && oldest < total - count ? total - count : oldest;
  const size_t reserve = static_cast<size_t>(count) * 1152 - 896;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
  int emitted = 0;
  // Here count limits the entries that pass the filter, not the slots looked at, so a filtered
  // search can walk the whole ring.
  for (u64 seq = start; ring && seq < total && emitted < count && s.size() < reserve; seq++) {
    // A true modulo, so this ring size need not be a power of two.
    const CdromDmaHistoryEntry &e = ring[seq % CDROM_DMA_HISTORY_ENTRIES];
    if (e.sequence != seq) continue;
    // Both bounds are inclusive and test the frame in which the transfer started. The sign is
    // checked before the cast, since -1 as a u32 would be 4294967295.
    if ((lo >= 0 && e.frame_start < static_cast<u32>(lo)) || (hi >= 0 && e.frame_start > static_cast<u32>(hi))) continue;
    // The text stops right after the "first_words" key and leaves the object open; the two word
    // arrays and the closing brace must follow in that order.
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                  "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                  "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                  "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,"
                  "\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\","
                  "\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
                  emitted ? "," : "", e.sequence, e.frame_start, e.frame_end, e.start_address, e.end_address,
                  e.words_requested, e.words_done, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start,
                  e.istat_end, e.guest_function, e.last_store_pc, static_cast<int>(e.sector_lba),
                  static_cast<int>(e.sector_size), static_cast<int>(e.read_pos_start), static_cast<int>(e.read_pos_end),
                  e.sector_mode, e.data_pending_start, e.data_pending_end, e.completed);
    append_word_array(s, e.first_words, e.first_count);
    s += ",\"last_words\":";
    append_word_array(s, e.last_words, e.last_count);
    s += "}";
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}
