// Memory-card transactions, card reads and data writes, serial-port interrupts, the guest's event
// control blocks, the I_MASK write trace and the card hand-off ring.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/frame_counter.h"
#include "core/memory.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/sio_hooks.h"
#include "devices/sio.h"

namespace {

// Seven names cover the codes 0 to 6; the value is unsigned, so the upper bound is the only check
// the index needs.
const char *txn_end_name(u8 reason) {
  static const char *const names[] = {"open", "success", "abort_reselect", "abort_reset", "abort_slot", "abort_bad_cmd",
                                      "abort_other"};
  return reason <= 6 ? names[reason] : "unknown";
}

const char *irq_source_name(u8 src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

// The codes 0 to 10 index eleven names, whose order must follow the codes the serial port records.
// Code 0 and anything above 10 both give a question mark.
const char *handoff_kind_name(u8 kind) {
  static const char *const names[] = {"?",          "probe_abort", "b7_set",           "b7_clear",
                                      "tx",         "card_ack",    "unstick",          "select_flush_ack",
                                      "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
  return kind <= 10 ? names[kind] : "?";
}

// Writes the elements only, as the caller supplies the brackets. The comma goes before each
// element but the first, so n of 0 leaves an empty array.
void send_byte_list(const u8 *bytes, u32 n) {
  for (u32 i = 0; i < n; i++) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("\"0x%02X\"", bytes[i]);
  }
}

// Writes one transaction as a complete JSON object through several sends. The caller places the
// commas between objects and says whether the transaction is still open.
void send_txn(const SioCardTxn &t, bool live) {
  debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                        t.seq, t.port, t.cmd, static_cast<u16>(t.sector), t.nbytes, t.addr_acks, t.byte_seq_open,
                        t.byte_seq_last, t.func_open, t.func_close, txn_end_name(t.close_kind), t.end_state,
                        live ? "true" : "false");
  // The byte lists stop at 256 while "bytes" keeps the full count: a transaction of 300 bytes
  // reports 300 and lists 256. The same limit serves both directions.
  const u32 n = t.nbytes < 256 ? t.nbytes : 256;
  send_byte_list(t.sent, n);
  debug_server_send_line("],\"rx\":[");
  send_byte_list(t.answers, n);
  debug_server_send_line("]}");
}

void send_irq_entry(const SioIrqEntry &e) {
  debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
                        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
                        "\"i_stat_after\":\"0x%08X\"}",
                        e.seq, irq_source_name(e.source), e.slot, e.delay, e.byte_seq, e.mc_state, e.device, e.ctrl, e.func,
                        e.guest_7514, e.istat_before, e.istat_after);
}

u32 read_word(u32 addr) {
  u32 v = 0;
  // Guest words are little-endian, so the highest address is read first and shifted up: the bytes
  // 78 56 34 12 give 0x12345678. Reading by bytes also works at unaligned addresses.
  for (int i = 3; i >= 0; i--) v = (v << 8) | psx_read_byte(addr + static_cast<u32>(i));
  return v;
}

// Snapshots of the event-control-block table taken by a recorder; none is taken yet, so the
// ring is never needed and its counters stay 0.
u64 s_evcb_ring_seq = 0, s_evcb_ring_entry_count = 0, s_evcb_ring_exit_count = 0, s_evcb_unwound_count = 0;
int s_evcb_pending_active = 0;

}  // namespace

void handle_card_trace_dump(int id, const char *line) {
  int count = json_get_int(line, "count", 200);
  if (count > 65536) count = 65536;
  char lo[32], hi[32];
  // Only the presence of a bound matters, and the second is not looked up once the first is found.
  const bool filtered = json_get_str(line, "addr_lo", lo, sizeof lo) || json_get_str(line, "addr_hi", hi, sizeof hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0, count,
                        filtered ? 1 : 0);
}

void handle_card_txn_dump(int id, const char *line) {
  int count = reply_clamp(json_get_int(line, "count", 16), 1, static_cast<int>(SIO_TXN_RING_SIZE));
  const int slot = json_get_int(line, "slot", -1);
  const SioCardTxn *ring = nullptr;
  u32 next = 0;
  int open = 0;
  const u32 closed = sio_get_card_txns(&ring, &next, &open);
  const SioCardTxn *live = open ? sio_get_card_txn_live() : nullptr;
  // Until the ring has filled once, only the first closed slots hold transactions, so the count
  // may not exceed them. From then on every slot is valid.
  if (closed < SIO_TXN_RING_SIZE && static_cast<u32>(count) > closed) count = static_cast<int>(closed);
  // Without a ring the loop below must not run, as it indexes the pointer unchecked.
  if (!ring) count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
                        id, closed, live ? "true" : "false", slot, count);
  int emitted = 0;
  // The walk starts count slots behind next and runs from oldest to newest. With next 2 and count
  // 5 it starts three slots before the end of the ring and finishes at slot 1.
  const u32 start = (next + SIO_TXN_RING_SIZE - static_cast<u32>(count)) % SIO_TXN_RING_SIZE;
  for (int i = 0; i < count; i++) {
    const SioCardTxn &t = ring[(start + static_cast<u32>(i)) % SIO_TXN_RING_SIZE];
    // The filter applies after the newest count slots were chosen, so emitted can be lower than
    // count; older matches are not searched for.
    if (slot >= 0 && t.port != slot) continue;
    if (emitted) debug_server_send_line(",");
    send_txn(t, false);
    emitted++;
  }
  // The open transaction comes last, after the closed ones, and is not part of count. Without a
  // filter, emitted is therefore one higher than count while one is open.
  if (live && (slot < 0 || live->port == slot)) {
    if (emitted) debug_server_send_line(",");
    send_txn(*live, true);
    emitted++;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_card_read_summary(int id, const char *) {
  const CardReadSummary *reads = nullptr;
  const int n = card_read_summary_get(&reads);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, static_cast<unsigned>(n),
          CARD_READ_SUMMARY_CAP);
  // No further entry is begun once the text passes 15871 characters, so count can be higher than
  // the number of entries listed.
  for (int i = 0; i < n && s.size() <= 15871; i++) {
    const CardReadSummary &e = reads[i];
    // Sixteen bytes as two digits each take 32 characters plus the terminator. Each snprintf puts
    // its terminator where the next pair begins, and the last one lands at index 32.
    char peek[33];
    for (int k = 0; k < 16; k++) std::snprintf(peek + 2 * k, 3, "%02X", e.data[k]);
    reply_appendf(s,
            "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
            "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
            "\"data_peek\":\"%s\"}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.slot,
            e.cmd, e.sector, e.checksum, e.data_idx, e.current_func, e.last_store_pc, e.dest, peek);
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_card_read_summary_reset(int id, const char *) {
  card_read_summary_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char *line) {
  const CardDataWrite *ring = nullptr;
  u64 seq = 0;
  int head = 0;
  const int avail = card_data_writes_get(&ring, &seq, &head);
  const int want = reply_clamp(json_get_int(line, "count", 256), 1, CARD_DATA_WRITES_RING);
  // The request is first held between 1 and the ring size, then cut to what is available, which
  // can bring it down to 0.
  const int count = want < avail ? want : avail;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
          static_cast<unsigned long long>(seq), static_cast<unsigned>(avail), count);
  // The list runs from the oldest chosen write to the newest, so when the size limit stops it, the
  // newest are the ones left out.
  for (int i = 0; i < count && s.size() < 65024; i++) {
    // The ring size is added before the remainder because the indices are signed and a negative
    // left side would give a negative index. With head 3 and count 5 the first index is the ring
    // size minus 2.
    const CardDataWrite &e = ring[(head - count + i + CARD_DATA_WRITES_RING) % CARD_DATA_WRITES_RING];
    reply_appendf(s,
            "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
            "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
            i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.addr,
            e.value, e.width, e.mc_state, e.mc_idx, e.slot, e.store_pc, e.func);
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_card_data_writes_reset(int id, const char *) {
  card_data_writes_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_sio_irq_dump(int id, const char *line) {
  u32 count = static_cast<u32>(reply_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(SIO_IRQ_RING_SIZE)));
  const int src = json_get_int(line, "src", -1);
  const SioIrqEntry *ring = nullptr;
  u32 next = 0;
  const u32 total = sio_get_irq_ring(&ring, &next);
  // Before the ring has filled, fewer entries exist than a request may ask for, and unwritten
  // slots must not be shown.
  if (total < SIO_IRQ_RING_SIZE && count > total) count = total;
  if (!ring) count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total,
                        static_cast<int>(count), src);
  int emitted = 0;
  // The mask replaces a remainder, which works only while the ring size is a power of two.
  const u32 start = (next + SIO_IRQ_RING_SIZE - count) & (SIO_IRQ_RING_SIZE - 1);
  for (u32 i = 0; i < count; i++) {
    const SioIrqEntry &e = ring[(start + i) & (SIO_IRQ_RING_SIZE - 1)];
    // Entries of other sources still use up the requested count, so a filtered dump may show fewer
    // than "shown" says.
    if (src >= 0 && e.source != src) continue;
    if (emitted) debug_server_send_line(",");
    send_irq_entry(e);
    emitted++;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_irq_window(int id, const char *line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
  int before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
  const int src = json_get_int(line, "src", -1);
  if (before < 0) before = 0;
  if (after < 0) after = 0;
  // The lower bound stops at 0 instead of wrapping. Byte 100 with 8 before and 16 after covers 92
  // to 116, and byte 5 with 8 before starts at 0.
  const u64 lo = before >= byte_seq ? 0 : static_cast<u64>(byte_seq - before);
  // Both terms are widened before the addition, since two large int values could overflow.
  const u64 hi = static_cast<u64>(byte_seq) + static_cast<u64>(after);
  const SioIrqEntry *ring = nullptr;
  u32 next = 0;
  const u32 total = sio_get_irq_ring(&ring, &next);
  const u32 avail = total < SIO_IRQ_RING_SIZE ? total : SIO_IRQ_RING_SIZE;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
                        total, avail, byte_seq, src);
  int emitted = 0;
  const u32 start = (next + SIO_IRQ_RING_SIZE - avail) & (SIO_IRQ_RING_SIZE - 1);
  // Unlike handle_sio_irq_dump, this searches all valid slots, because the wanted bytes can lie
  // anywhere in the ring. A null ring ends the loop before it is indexed.
  for (u32 i = 0; ring && i < avail; i++) {
    const SioIrqEntry &e = ring[(start + i) & (SIO_IRQ_RING_SIZE - 1)];
    // Both ends of the window are inclusive, and an entry must also match the source when one is
    // given.
    if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.source != src)) continue;
    if (emitted) debug_server_send_line(",");
    send_irq_entry(e);
    emitted++;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_evcb_snapshot(int id, const char *) {
  // The argument and result registers in the reply come from this pointer, so it is checked before
  // any output is sent.
  if (!s_cpu) return dbg_reply_error(id, "no cpu ptr");
  const u32 base = read_word(0x120), size = read_word(0x124);
  // An entry is 28 bytes and at most 32 are listed. A size of 923 still divides to 32, and 924
  // would be the first to give 33.
  const u32 entries = size > 923 ? 32 : size / 28;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  // The two sequence fields and the tag are constants here, as this snapshot is read from guest
  // memory on request and not from a ring.
  debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                        ~0ull, ~0ull, "entry", base, size, entries, s_cpu->gpr[4], s_cpu->gpr[5], s_cpu->gpr[2],
                        read_word(0x7514), static_cast<u32>(psx_read_byte(0x755A)), read_word(0x75C0),
                        static_cast<u32>(s_frame_count));
  // Keeps the offset within the 2 MB of main RAM, so a base of 0xA000E028 becomes 0xE028.
  const u32 off = base & 0x1FFFFF;
  for (u32 i = 0; i < entries; i++) {
    u32 w[5] = {0, 0, 0, 0, 0};
    // The whole entry must end within RAM. One that does not is still listed, with its five words
    // left at 0, so the array length matches entry_count.
    if (off + 28 * (i + 1) <= 0x200000)
      for (u32 k = 0; k < 5; k++) w[k] = read_word(off + 28 * i + 4 * k);
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                          "\"fhandler\":\"0x%08X\"}",
                          i, w[0], w[1], w[2], w[3], w[4]);
  }
  // This closes the entry list and the snapshot object; the next send closes the reply itself.
  debug_server_send_line("]}");
  debug_server_send_fmt("}\n");
}

void handle_evcb_walk_dump(int id, const char *line) {
  (void)reply_clamp(json_get_int(line, "count", 8), 1, 4096);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entry_count\":%" PRIu64 ",\"exit_count\":%" PRIu64
                        ",\"shown\":%d,\"snapshots\":[",
                        id, s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, 0);
  debug_server_send_fmt("]}\n");
}

void handle_evcb_walk_stats(int id, const char *) {
  // The max_entries value of 32 is the same cap that handle_evcb_snapshot applies to its list.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entry_count\":%" PRIu64 ",\"exit_count\":%" PRIu64
                        ",\"unwound_count\":%" PRIu64 ",\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                        id, s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count,
                        s_evcb_pending_active, 4096, 32);
}

void handle_imask_trace(int id, const char *line) {
  int count = json_get_int(line, "count", 64);
  const int only_b7c = json_get_int(line, "only_b7c", 0);
  int next = 0;
  u32 total = 0;
  const PsxImaskTraceEntry *ring = memory_get_imask_trace(&next, &total);
  if (count < 1) count = 1;
  // Coming after the lower limit, this lets an empty trace bring the count back to 0. The cast is
  // harmless because count is at least 1 by now.
  if (static_cast<u32>(count) > total) count = static_cast<int>(total);
  if (count > PSX_IMASK_TRACE_SIZE) count = PSX_IMASK_TRACE_SIZE;
  if (!ring) count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                        static_cast<int>(memory_get_imask_bit7_set_count()),
                        static_cast<int>(memory_get_imask_bit7_clear_count()), static_cast<int>(total), count);
  // Skipped entries make the loop index useless for placing commas, so a flag records whether
  // anything has been written.
  bool first = true;
  for (int i = 0; i < count; i++) {
    // Since count is at most the ring size, the sum cannot go negative and the remainder is a
    // valid index.
    const PsxImaskTraceEntry &e = ring[(next + PSX_IMASK_TRACE_SIZE - count + i) % PSX_IMASK_TRACE_SIZE];
    if (only_b7c && !e.bit7_cleared) continue;
    if (!first) debug_server_send_line(",");
    debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                          "\"b7c\":%d,\"exc\":%d}",
                          e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width_bits, e.bit7_set, e.bit7_cleared,
                          e.in_exception);
    first = false;
  }
  debug_server_send_fmt("]}\n");
}

void handle_card_handoff(int id, const char *line) {
  int count = json_get_int(line, "count", 64);
  u32 next = 0, total = 0;
  const SioCardHandoff *ring = sio_get_card_handoff(&next, &total);
  const u32 cap = sio_card_handoff_cap();
  if (count > static_cast<int>(cap)) count = static_cast<int>(cap);
  // A negative count is compared as 0, because its unsigned form would be huge and look larger
  // than total. With -5 the count passes unchanged and the next line sets it to 0.
  if (static_cast<u32>(count > 0 ? count : 0) > total) count = static_cast<int>(total);
  if (count < 0 || !ring) count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                        static_cast<int>(sio_card_handoff_armed()), static_cast<int>(total), count);
  for (int i = 0; i < count; i++) {
    // The loop body runs only with a positive count, and count never exceeds cap, so the remainder
    // is never taken by 0.
    const SioCardHandoff &e = ring[(next + cap - static_cast<u32>(count) + static_cast<u32>(i)) % cap];
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                          "\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\",\"cyc\":%" PRIu64 "}",
                          handoff_kind_name(e.kind), e.byte, e.imask, e.store_pc, e.func, e.w1, e.w2, e.w3, e.cycle);
  }
  debug_server_send_fmt("]}\n");
}
