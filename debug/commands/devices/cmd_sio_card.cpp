// Serial port registers and counters, the memory-card images, and the serial-port diagnostics:
// ACK arm audit, pacing, the byte trace and the control-register trace.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/sio.h"

namespace {

// A card image is 128 KiB, and the dump command checks offsets and lengths against this size.
constexpr u32 kCardBytes = 131072;

// The control-register trace. No writer feeds it yet; its readers answer empty lists until one
// does, and its storage is only taken when an entry is first added.
struct SioCtrlRegEntry {
  u64 seq;
  u32 pc, func, value, byte_seq, cpu_pc;
  u32 ra, sp, v0, v1, a0, a1, a2, a3;
  u32 sr, epc, istat, imask;
  u8 width, in_exc, ctr;
};
// Must stay a power of two, because the readers find a slot by masking with this value minus one.
constexpr u32 kCtrlRegRing = 65536;
SioCtrlRegEntry *s_sio_ctrl_reg_trace = nullptr;
// Counts the entries ever added, not those held. The readers take the newest entry to be at this
// value minus one, masked to the ring.
u64 s_sio_ctrl_reg_trace_seq = 0;

// Sends one entry as its own piece of a reply whose opening is already out. The comma goes in
// front and is left off for the first entry, so callers must pass that flag correctly.
void append_ctrl_reg_entry(const SioCtrlRegEntry &e, bool first) {
  debug_server_send_fmt(
      "%s{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
      "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
      "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
      "\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
      first ? "" : ",", e.seq, e.pc, e.func, e.value, e.byte_seq, e.cpu_pc, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2,
      e.a3, e.sr, e.epc, e.istat, e.imask, e.width, e.in_exc, e.ctr);
}

// Unlike the control-register version this adds no comma; the callers send one between entries
// themselves.
void append_sio_entry(const SioTraceEntry &e) {
  debug_server_send_fmt(
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,\"dev_post\":%d,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\","
      "\"slot0\":%d,\"slot1\":%d}",
      e.seq, e.tx, e.rx, e.mc_state_before, e.mc_state_after, e.device_before, e.device_after, e.ctrl, e.func,
      e.card_abort, e.countdown, e.in_exception, e.guest_7514, e.sr, e.mc_saved_state[0], e.mc_saved_state[1]);
}

}  // namespace

void handle_sio_state(int id, const char *) {
  // The counters are cast to int so that they match the %d in the format whatever type the getters
  // return.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
      "\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\","
      "\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,"
      "\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
      static_cast<int>(sio_get_mc_probe_count()), static_cast<int>(sio_get_mc_ack_count()),
      static_cast<int>(sio_get_mc_cmd_count()), static_cast<int>(sio_get_mc_read_count()),
      static_cast<int>(sio_get_mc_read_done()), sio_get_mc_last_caller(), static_cast<int>(sio_get_mc_abort_count()),
      static_cast<int>(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl(), static_cast<int>(sio_get_mc_max_state()),
      static_cast<int>(sio_get_tx_writes()), static_cast<int>(sio_get_tx_gated()), sio_get_last_ctrl_on_tx());
}

void handle_mc_status(int id, const char *) {
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true", id);
  for (int slot = 0; slot < 2; slot++) {
    // Everything is reset for each slot, so what was read for slot 0 cannot show up under slot 1.
    const char *path = nullptr;
    u8 magic[2] = {0, 0};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &present, &dirty);
    const std::string escaped = json_escaped(path);
    // Only printable ASCII is shown as it is, and any other byte becomes '?'. The bytes 0x4D 0x43
    // read as "MC". The "magic_hex" value carries the raw bytes, which tells a real '?' from a
    // replaced one.
    const auto shown = [](u8 b) { return b >= 32 && b <= 126 ? static_cast<char>(b) : '?'; };
    // A shown '"' or '\' would break the string: those two go through the escaper as well.
    char m[3] = {shown(magic[0]), shown(magic[1]), 0};
    const std::string mesc = json_escaped(m);
    reply_appendf(s, ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
                  slot, present ? "true" : "false", dirty ? "true" : "false", escaped.c_str(), mesc.c_str(), magic[0], magic[1]);
  }
  s += "}";
  debug_server_send_line(s.c_str());
}

void handle_card_buffer_dump(int id, const char *line) {
  // A negative slot or offset becomes a very large unsigned number, so the single upper-bound
  // tests below reject it too: -1 turns into 4294967295.
  const u32 slot = static_cast<u32>(json_get_int(line, "slot", 0));
  const u32 offset = static_cast<u32>(json_get_int(line, "offset", 0));
  int len = json_get_int(line, "len", 256);
  if (slot > 1) return dbg_reply_error(id, "bad slot");
  // An offset equal to the card size passes this test, but it leaves nothing to read and ends in
  // the "slot empty or read failed" error.
  if (offset > kCardBytes) return dbg_reply_error(id, "bad offset");
  if (len <= 0) return dbg_reply_error(id, "bad len");
  u32 n = static_cast<u32>(len);
  if (n > kCardBytes) n = kCardBytes;
  // Cuts the read at the end of the card: offset 131000 with a length of 256 leaves 72 bytes. The
  // subtraction cannot wrap because larger offsets were turned away above.
  if (n > kCardBytes - offset) n = kCardBytes - offset;
  std::vector<u8> buf;
  try {
    // At least one byte is taken, so the buffer is never empty even when n is 0.
    buf.resize(n ? n : 1);
  } catch (const std::bad_alloc &) {
    return dbg_reply_error(id, "alloc failed");
  }
  // The reply reports and prints the number of bytes the card code returned, which need not be the
  // number requested.
  const u32 got = n ? memcard_debug_read_buffer(static_cast<int>(slot), offset, n, buf.data()) : 0;
  if (got < 1) return dbg_reply_error(id, "slot empty or read failed");
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, static_cast<int>(slot),
                static_cast<int>(offset), static_cast<int>(got));
  reply_append_hex(s, buf.data(), got);
  s += "\"}";
  debug_server_send_line(s.c_str());
}

void handle_sio_arm_audit(int id, const char *) {
  SioCardArmAudit rec[3];
  // The three records are filled in the order card, pad, none, and the names below are matched to
  // them by position alone.
  sio_get_card_arm_audit(&rec[0], &rec[1], &rec[2]);
  static const char *const names[3] = {"card", "pad", "none"};
  // The reply leaves in several pieces. This one opens the outer object and "by_device", and the
  // final pair of braces closes both, so returning in between would leave broken JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                        static_cast<int>(sio_get_card_arm_countdown_after()));
  for (int i = 0; i < 3; i++) {
    if (i) debug_server_send_line(",");
    const SioCardArmAudit &a = rec[i];
    debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                          "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                          names[i], a.arms, a.irq_armed, a.no_ack, a.irq_disabled, a.ctrl, a.stat_before, a.stat_after);
  }
  debug_server_send_fmt("}}\n");
}

void handle_sio_burst_stats(int id, const char *) {
  SioBurstStats b{};
  sio_get_burst_stats(&b);
  // The statistics are a plain array, so the index is the only link between a value and its key. A
  // reason code other than 1, 2 or 3 is shown as "n/a".
  const u64 reason = b.v[9];
  const char *why = reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%" PRIu64 ",\"iters_total\":%" PRIu64 ",\"iter_max\":%" PRIu64
                        ",\"break_idle\":%" PRIu64 ",\"break_mode_clear\":%" PRIu64 ",\"break_capped\":%" PRIu64
                        ",\"fires_in_burst\":%" PRIu64 ",\"last_iters\":%" PRIu64 ",\"last_break_reason\":\"%s\"}\n",
                        id, b.v[0], b.v[1], b.v[2], b.v[3], b.v[4], b.v[5], b.v[6], b.v[7], why);
}

void handle_pace_state(int id, const char *) {
  SioPaceState p{};
  sio_get_pace_state(&p);
  const u64 owner = p.v[7];
  // The owner code is turned into a name, and a code above 2 is printed as "unknown" so that an
  // unexpected state still shows.
  const char *bus = owner == 0 ? "none" : owner == 1 ? "card" : owner == 2 ? "pad" : "unknown";
  // The values run in index order, with two exceptions: timing_active comes from a global and not
  // from the snapshot, and v[7] is replaced by the owner's name. A value inserted in the format
  // must be inserted in the argument list at the same place.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%" PRIu64 ",\"timing_active\":%d,"
      "\"shift_active\":%" PRIu64 ",\"shift_remaining\":%" PRIu64 ",\"tx_buffered\":%" PRIu64 ",\"ack_active\":%" PRIu64
      ",\"ack_remaining\":%" PRIu64 ",\"bus_owner\":\"%s\",\"bus_byte_index\":%" PRIu64 ",\"tx_writes_buffered\":%" PRIu64
      ",\"tx_writes_dropped_busy\":%" PRIu64 ",\"tx_writes_dropped_cross_device\":%" PRIu64
      ",\"tx_buffer_promoted\":%" PRIu64 ",\"tx_buffer_promoted_during_card\":%" PRIu64
      ",\"pad_byte_processed_in_card_data\":%" PRIu64 ",\"cross_device_pad_during_card\":%" PRIu64 "}\n",
      id, p.v[0] ? "cycle_paced" : "access_legacy", p.v[1], static_cast<int>(g_sio_timing_active), p.v[2], p.v[3],
      p.v[4], p.v[5], p.v[6], bus, p.v[8], p.v[9], p.v[10], p.v[11], p.v[12], p.v[13], p.v[14], p.v[15]);
}

void handle_chain_trace(int id, const char *line) {
  (void)json_get_int(line, "count", 200);
  debug_server_send_fmt("%s", ("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}").c_str());
}

void handle_sio_trace(int id, const char *line) {
  u32 count = static_cast<u32>(reply_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(SIO_TRACE_RING_SIZE)));
  const SioTraceEntry *ring = nullptr;
  u32 w = 0;
  // The ring stays the property of the serial code. This call hands back its address, the next
  // write position in w, and the running total.
  const u32 total = sio_get_trace(&ring, &w);
  // The sequence total is 32 bits: once the ring has wrapped every slot is held.
  const bool wrapped = total >= SIO_TRACE_RING_SIZE;
  // Before the first wrap only total slots have been written, so asking for more would print empty
  // ones.
  if (!wrapped && count > total) count = total;
  // Without a ring the loop must not run, and the reply is an empty list.
  if (!ring) count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, static_cast<int>(count));
  // Steps back count slots from the write position; adding the ring size first keeps the sum from
  // going below zero. In a ring of 8 with w at 2 and a count of 5, this gives slot 5, and the loop
  // reads 5, 6, 7, 0, 1, from oldest to newest.
  const u32 first = (w + SIO_TRACE_RING_SIZE - count) & (SIO_TRACE_RING_SIZE - 1);
  for (u32 i = 0; i < count; i++) {
    if (i) debug_server_send_line(",");
    append_sio_entry(ring[(first + i) & (SIO_TRACE_RING_SIZE - 1)]);
  }
  debug_server_send_fmt("]}\n");
}

void handle_sio_trace_window(int id, const char *line) {
  const int seq = json_get_int(line, "seq", -1);
  // The sequence number is required, and a negative one is treated as missing.
  if (seq < 0) return dbg_reply_error(id, "missing seq");
  int before = json_get_int(line, "before", 8);
  const int after = json_get_int(line, "after", 16);
  if (before < 0) before = 0;
  const SioTraceEntry *ring = nullptr;
  u32 w = 0;
  const u64 t = sio_get_trace(&ring, &w);
  // The oldest sequence number still in the ring; earlier ones have been overwritten.
  const u64 o = t >= SIO_TRACE_RING_SIZE ? t - SIO_TRACE_RING_SIZE : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id,
                        static_cast<u32>(t), static_cast<u32>(o), seq);
  // This exit must come before the window is worked out: with a total of 0, the clamp to t - 1
  // would wrap to the largest u64 and the loop would run almost without end.
  if (t == 0 || !ring) {
    debug_server_send_fmt("],\"emitted\":%d}\n", 0);
    return;
  }
  // A negative "after" ends the window at seq itself. The sum is done in 64 bits, so two large
  // ints cannot overflow.
  u64 last = after < 0 ? static_cast<u64>(seq) : static_cast<u64>(seq) + static_cast<u64>(after);
  // Starts "before" entries ahead of seq, but not earlier than the oldest one held. For seq 100
  // and before 8 that is 92, or 95 if 95 is the oldest. The first comparison keeps the start from
  // falling below zero.
  const u64 first = static_cast<u64>(before) < static_cast<u64>(seq) && static_cast<u64>(seq - before) >= o
                        ? static_cast<u64>(seq - before)
                        : o;
  // Stops at the newest entry. If seq lies far past it, first ends up above last and the list is
  // empty: with a total of 50 and seq 100, the window would be 92 to 49.
  if (last >= t) last = t - 1;
  int emitted = 0;
  for (u64 s = first; s <= last; s++) {
    const SioTraceEntry &e = ring[s & (SIO_TRACE_RING_SIZE - 1)];
    // The stored number is compared at its own 32-bit width, and a slot that holds another entry
    // is skipped.
    if (e.seq != static_cast<u32>(s)) continue;
    if (emitted) debug_server_send_line(",");
    append_sio_entry(e);
    emitted++;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_pc_trace(int id, const char *line) {
  char lo[32], hi[32];
  (void)json_get_int(line, "count", 200);
  (void)json_get_str(line, "addr_lo", lo, sizeof lo);
  (void)json_get_str(line, "addr_hi", hi, sizeof hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"available\":%d,\"entries\":[", id, 0, 0);
  debug_server_send_fmt("]}\n");
}

void handle_sio_pc_window(int id, const char *line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  // The position is mandatory here as well, and the accepted value is echoed in the reply.
  if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"available\":%d,\"byte_seq\":%d,\"entries\":[", id, 0, 0,
                        byte_seq);
  debug_server_send_fmt("],\"emitted\":%d}\n", 0);
}

void handle_sio_ctrl_reg_trace(int id, const char *line) {
  int count = json_get_int(line, "count", 200);
  if (count < 0) count = 0;
  const u64 total = s_sio_ctrl_reg_trace_seq;
  const u64 avail = total < kCtrlRegRing ? total : kCtrlRegRing;
  // The smaller of the request and what is held. With a total of 70000, 65536 entries are
  // available, and a count of 200 starts at entry 69800, which is slot 4264.
  u64 n = static_cast<u64>(count) < avail ? static_cast<u64>(count) : avail;
  // The storage may not exist yet, and then nothing may be read from it.
  if (!s_sio_ctrl_reg_trace) n = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total,
                        avail);
  // n is at most the available number, which is at most total, so the unsigned subtraction cannot
  // wrap. Entries go out from oldest to newest.
  for (u64 i = 0; i < n; i++) append_ctrl_reg_entry(s_sio_ctrl_reg_trace[(total - n + i) & (kCtrlRegRing - 1)], i == 0);
  debug_server_send_fmt("]}\n");
}

void handle_sio_ctrl_reg_window(int id, const char *line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return dbg_reply_error(id, "missing byte_seq");
  int before = json_get_int(line, "before", 8);
  const int after = json_get_int(line, "after", 16);
  if (before < 0) before = 0;
  // The window is over byte_seq, the serial byte an entry is tied to, and not over the entry's own
  // seq. Byte 40 with the defaults covers 32 to 56, and byte 5 starts at 0.
  const u64 lo = before < byte_seq ? static_cast<u64>(byte_seq - before) : 0;
  const u64 hi = after < 0 ? static_cast<u64>(byte_seq) : static_cast<u64>(byte_seq) + static_cast<u64>(after);
  const u64 total = s_sio_ctrl_reg_trace_seq;
  const u64 avail = total < kCtrlRegRing ? total : kCtrlRegRing;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"byte_seq\":%d,\"entries\":[",
                        id, total, avail, byte_seq);
  int emitted = 0;
  // An entry's slot cannot be worked out from its byte_seq, so every held entry is tested, from
  // oldest to newest. The pointer test ends the loop at once while there is no storage.
  for (u64 i = 0; s_sio_ctrl_reg_trace && i < avail; i++) {
    const SioCtrlRegEntry &e = s_sio_ctrl_reg_trace[(total - avail + i) & (kCtrlRegRing - 1)];
    if (e.byte_seq < lo || e.byte_seq > hi) continue;
    // The comma depends on what has been emitted and not on i, since the first entries may lie
    // outside the window.
    append_ctrl_reg_entry(e, emitted == 0);
    emitted++;
  }
  debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_ctrl_reg_clear(int id, const char *) {
  // The storage is wiped but kept for further use, and there may be none to wipe. The entry type
  // holds only plain numbers, so filling it with zero bytes is valid.
  if (s_sio_ctrl_reg_trace) std::memset(s_sio_ctrl_reg_trace, 0, sizeof(SioCtrlRegEntry) * kCtrlRegRing);
  // With the count back at 0 the readers find nothing available, and numbering starts over.
  s_sio_ctrl_reg_trace_seq = 0;
  dbg_reply_ok(id);
}
