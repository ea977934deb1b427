// CD-ROM commands: the controller's state, its last sector, its diagnostic rings, the timing
// records and statistics, and the load-speed switches with their read bursts.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupts.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "debug/fntrace.h"
#include "disc/cdrom.h"
#include "disc/cdrom_debug.h"
#include "disc/cdrom_speed.h"
#include "debug/host_diag_hooks.h"

// Answers the debug server's CD-ROM requests with JSON. Each handler reads its options from the
// request line, asks the drive's diagnostic or speed functions for data, and replies under the
// request's id. The state, sector, command and trace replies are gathered in one string and sent
// whole, while the timing, burst and transition lists are streamed piece by piece and end with
// their own newline. This object links to host-side switches and counters; it starts out all null,
// so the handlers that use it test each pointer first.
DebugHostDiag g_debug_host_diag = {};

namespace {

// Both ends are allowed values. The handlers use it to turn a count from the request into one that
// loops and buffers can take: with limits 1 and 8192, a count of -5 becomes 1 and 9000 becomes
// 8192.
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The attribute lets the compiler check the arguments against the format string, which it cannot
// do by itself for a user-written variadic function. It needs this separate declaration, as it is
// not accepted in this place on a definition.
void appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed buffer and appends the result, so one call adds at most 1023 characters and
// a longer piece loses its end. Long replies must therefore be built from several calls, and bulk
// data goes through append_hex instead.
void appendf(std::string &s, const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the text would have needed, not what it wrote. For a result of
  // 1500 only the 1023 characters in the buffer are appended, without the terminator; a negative
  // result means an error and adds nothing.
  if (n > 0) s.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// Writes two lower-case digits per byte, high half first, so 0x4F becomes "4f" and n bytes add 2n
// characters. It bypasses the size limit of appendf.
void append_hex(std::string &s, const u8 *p, u32 n) {
  static const char digits[] = "0123456789abcdef";
  for (u32 i = 0; i < n; i++) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
}

// The letter's case matters: 'S' is a sector and 's' a skipped one, 'F' a fired interrupt and 'f'
// a masked one. A kind added to the trace needs a case here or it is reported as "unknown".
const char *trace_label(u8 kind) {
  switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

// Both bounds are inclusive and a negative bound is open, which is what the callers pass when the
// key is absent. With lo 100 and hi -1, frame 99 is rejected and each frame from 100 on passes.
bool frame_in(u32 frame, int lo, int hi) {
  // The sign is tested before the cast, because -1 as an unsigned number would be 4294967295 and
  // would reject nearly every frame.
  if (lo >= 0 && frame < static_cast<u32>(lo)) return false;
  if (hi >= 0 && frame > static_cast<u32>(hi)) return false;
  return true;
}

// "lba" of the sector history: a quoted value is hexadecimal, a bare number decimal.
int lba_filter(const char *line) {
  const char *k = std::strstr(line, "\"lba\"");
  // -1 means no filter; the caller applies the filter only for values of 0 and above.
  if (!k) return -1;
  // Skips the five characters of the quoted key, then the colon and blanks, to see whether the
  // value opens with a quote. That decides the number base, which the plain integer reader could
  // not tell.
  const char *v = k + 5;
  while (*v == ' ' || *v == ':') v++;
  if (*v == '"') {
    char buf[32];
    if (!json_get_str(line, "lba", buf, sizeof buf)) return -1;
    const char *p = buf;
    // The prefix is optional, so "0x1F4" and "1F4" both select sector 500, while the bare number
    // 500 takes the decimal path below.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    return static_cast<int>(std::strtol(p, nullptr, 16));
  }
  return json_get_int(line, "lba", -1);
}

void append_last_sector(std::string &s, const CdromLastSectorInfo &i) {
  appendf(s, "{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u}", static_cast<int>(i.lba),
          static_cast<int>(i.size), i.frame, i.mode, i.have_raw);
}

}  // namespace

// Takes one snapshot and prints all fields but the last sector from it. The object is written in
// four appendf steps plus append_last_sector, and the pieces must stay in this order: each one
// ends where the next continues the JSON text.
void handle_cdrom_state(int id, const char *) {
  CdromDebugState d{};
  cdrom_debug_snapshot(&d);
  std::string s;
  appendf(s,
          "{\"id\":%d,\"ok\":true,\"seq\":%" PRIu64 ",\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
          "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
          "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,",
          id, d.trace_seq, static_cast<int>(d.disc_present), d.index, d.status, d.request, d.irq_enable, d.irq_flag,
          d.mode, static_cast<int>(d.param_count), static_cast<int>(d.response_read), static_cast<int>(d.response_count),
          static_cast<int>(d.slot_has_unread), static_cast<int>(d.slot_read_pos), static_cast<int>(d.slot_size),
          static_cast<int>(d.reading));
  appendf(s,
          "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%" PRIu64
          ",\"read_hold_events\":%" PRIu64 ",\"int1_pended\":%" PRIu64 ",\"int1_lost\":%" PRIu64 ",\"int1_pending_now\":%u,"
          "\"accel_consumer_waits\":%" PRIu64 ",\"accel_consumer_wait_cycles\":%" PRIu64 ",\"ring_starved\":%" PRIu64
          ",\"ring_dropped\":%" PRIu64 ",",
          static_cast<int>(d.read_min), static_cast<int>(d.read_sec), static_cast<int>(d.read_sect), d.read_cmd,
          static_cast<int>(d.read_delay), d.reserved0, d.reserved1, d.int1_pended, d.int1_lost, d.dataready_held,
          d.accel_consumer_waits, d.accel_consumer_wait_cycles, d.ring_starved, d.ring_dropped);
  appendf(s,
          "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
          "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":",
          d.filter_file, d.filter_channel, d.muted, d.seek_min, d.seek_sec, d.seek_sect, d.pending_kind,
          static_cast<int>(d.pending_active), static_cast<int>(d.pending_cycles), static_cast<int>(d.pending_extra));
  CdromLastSectorInfo info{};
  // A length of 0 with no buffer asks just for the description of the last sector, not its bytes.
  cdrom_debug_copy_last_sector(0, 0, nullptr, &info);
  append_last_sector(s, info);
  appendf(s, ",\"i_stat\":\"0x%08X\"}", d.istat);
  debug_server_send_line(s.c_str());
}

void handle_cdrom_sector_dump(int id, const char *line) {
  int offset = json_get_int(line, "offset", 0);
  // The offset is cast to unsigned below, where -1 would turn into 4294967295.
  if (offset < 0) offset = 0;
  // The upper limit equals the size of the bytes array; raising one without the other would let
  // the copy overrun the stack buffer.
  const int len = clamp(json_get_int(line, "len", 128), 1, 2340);
  u8 bytes[2340];
  CdromLastSectorInfo info{};
  // n is the number of bytes delivered and can differ from the length asked for. The reply's "len"
  // and the hex text both use n, so bytes that were not filled are not printed.
  const u32 n = cdrom_debug_copy_last_sector(static_cast<u32>(offset), static_cast<u32>(len), bytes, &info);
  std::string s;
  appendf(s, "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":", id,
          static_cast<int>(info.slot_has_unread), static_cast<int>(info.slot_read_pos), static_cast<int>(info.slot_size));
  append_last_sector(s, info);
  appendf(s, ",\"offset\":%d,\"len\":%u,\"hex\":\"", offset, n);
  append_hex(s, bytes, n);
  s += "\"}";
  debug_server_send_line(s.c_str());
}

// Lists records from the newest back to the oldest. The LBA filter is applied while searching, so
// count limits the matching records and the search can reach back through the whole ring.
void handle_cdrom_sector_history(int id, const char *line) {
  const int count = clamp(json_get_int(line, "count", 64), 1, 8192);
  const int lba = lba_filter(line);
  const CdromSectorRecord *ring = nullptr;
  const u64 total = cdrom_debug_get_sector_history(&ring);
  // Sequence numbers run on while the ring reuses its slots. In a ring of N slots with N + 5
  // records written, numbers 0 to 4 are gone and the oldest left is 5.
  const u64 oldest = total >= CDROM_SECTOR_RING ? total - CDROM_SECTOR_RING : 0;
  // A size limit for the reply that grows with count: 256 characters for a count of 1 and 48136
  // for the default 64. It is tested before each record, so the last one may go past it. Since
  // count is at least 1, the subtraction cannot wrap.
  const size_t reserve = static_cast<size_t>(count) * 760 - 504;
  std::string s;
  appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
  int emitted = 0;
  // q stays one above the record it stands for. This lets the unsigned counter run down to an
  // oldest of 0 and stop, where a test on the sequence number itself would wrap below zero.
  for (u64 q = total; q > oldest && emitted < count && s.size() < reserve; q--) {
    const u64 seq = q - 1;
    const CdromSectorRecord &e = ring[seq % CDROM_SECTOR_RING];
    // A slot is used only if it still carries the expected number; otherwise it holds some other
    // record.
    if (e.seq != seq) continue;
    if (lba >= 0 && static_cast<i32>(e.lba) != lba) continue;
    appendf(s,
            "%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
            "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
            "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
            emitted ? "," : "", e.seq, static_cast<int>(e.lba), static_cast<int>(e.size), e.frame, e.mode, e.have_raw,
            e.raw_mode, e.xa_file, e.xa_channel, e.xa_submode, e.xa_coding, e.entered, e.xa_taken, e.kept_out,
            e.bytes_len);
    // At most 128 bytes are printed, although "bytes_len" above reports the recorded length
    // unchanged.
    append_hex(s, e.bytes, e.bytes_len <= 128 ? e.bytes_len : 128);
    s += "\"}";
    emitted++;
  }
  appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_cdrom_sector_history_clear(int id, const char *) {
  cdrom_debug_clear_sector_history();
  dbg_reply_ok(id);
}

// Searches newest first like the sector history, with the frame range applied before a record
// counts towards the limit. A narrow range can therefore find old commands even with a small
// count.
void handle_cdrom_command_history(int id, const char *line) {
  const int count = clamp(json_get_int(line, "count", 128), 1, 8192);
  const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
  const CdromCommandRecord *ring = nullptr;
  const u64 total = cdrom_debug_get_command_history(&ring);
  const u64 oldest = total >= CDROM_COMMAND_RING ? total - CDROM_COMMAND_RING : 0;
  // Allows 256 characters for a count of 1 and 81536 for the default 128; the loop stops adding
  // records once the text has reached this size.
  const size_t reserve = static_cast<size_t>(count) * 640 - 384;
  std::string s;
  appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
  int emitted = 0;
  for (u64 q = total; q > oldest && emitted < count && s.size() < reserve; q--) {
    const u64 seq = q - 1;
    const CdromCommandRecord &e = ring[seq % CDROM_COMMAND_RING];
    if (e.seq != seq || !frame_in(e.frame, lo, hi)) continue;
    appendf(s,
            "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
            "\"params\":[",
            emitted ? "," : "", e.seq, e.cycle, e.frame, e.kind == 'C' ? "exec" : (e.kind == 'Q' ? "queued" : "unknown"),
            e.cmd, e.param_count);
    // Prints no more than 16 parameters, whatever the record's own count says, while "param_count"
    // shows that count as stored.
    for (u32 i = 0; i < e.param_count && i < 16; i++) appendf(s, "%s\"0x%02X\"", i ? "," : "", e.params[i]);
    appendf(s,
            "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
            "\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\","
            "\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
            e.status, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_min, e.seek_sec, e.seek_sect, e.read_min,
            e.read_sec, e.read_sect, e.read_cmd, e.reading, e.pending_kind, e.pending_active, e.queued_cmd,
            e.queued_valid, e.func, e.store_pc, e.istat);
    emitted++;
  }
  appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_cdrom_command_history_clear(int id, const char *) {
  cdrom_debug_clear_command_history();
  dbg_reply_ok(id);
}

// Lists the trace oldest first, unlike the two histories. The window of the last count entries is
// chosen before the frame range is applied, so a range outside that window gives an empty list
// even if the ring still holds matching entries.
void handle_cdrom_trace_dump(int id, const char *line) {
  const int count = clamp(json_get_int(line, "count", 256), 1, 65536);
  const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
  const CdromTraceEntry *ring = nullptr;
  const u64 total = cdrom_debug_get_trace(&ring);
  const u64 oldest = total >= CDROM_TRACE_RING ? total - CDROM_TRACE_RING : 0;
  // With 1000 entries, a count of 256 and nothing overwritten yet, the dump starts at 744. With
  // only 100 entries, or when count reaches back beyond what the ring still holds, it starts at
  // the oldest one. The first comparison keeps total - count from wrapping below zero.
  const u64 start = static_cast<u64>(count) < total && total - count >= oldest ? total - count : oldest;
  const size_t reserve = static_cast<size_t>(count) * 360 - 144;
  std::string s;
  appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
  int emitted = 0;
  for (u64 seq = start; seq < total && s.size() < reserve; seq++) {
    const CdromTraceEntry &e = ring[seq % CDROM_TRACE_RING];
    if (e.seq != seq || !frame_in(e.frame, lo, hi)) continue;
    appendf(s,
            "%s{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
            "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
            "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
            "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            emitted ? "," : "", e.seq, trace_label(e.kind), e.a, e.b, e.extra, e.func, e.store_pc, e.frame, e.istat,
            e.index, e.status, e.request, e.irq_enable, e.irq_flag, e.mode, e.param_count, e.response_read,
            e.response_count, e.slot_has_unread, static_cast<int>(e.slot_read_pos), static_cast<int>(e.slot_size),
            e.pending_kind, e.pending_active, static_cast<int>(e.pending_cycles), e.reading, e.read_cmd,
            static_cast<int>(e.read_delay));
    emitted++;
  }
  appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_cdrom_trace_clear(int id, const char *) {
  cdrom_debug_clear_trace();
  dbg_reply_ok(id);
}

// Streams the newest tail records in ascending order, header first, so the number of entries sent
// is not known in advance and is not reported. The LBA filter works inside that tail and does not
// reach further back.
void handle_cdrom_timing_dump(int id, const char *line) {
  const int tail = clamp(json_get_int(line, "tail", 1024), 1, 4096);
  const int lo = json_get_int(line, "lba_lo", -1), hi = json_get_int(line, "lba_hi", -1);
  const u64 total = cdrom_timing_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
  bool first = true;
  // A total of 5000 and a tail of 1024 start at 3976; a total no larger than the tail starts at 0.
  for (u64 seq = static_cast<u64>(tail) >= total ? 0 : total - tail; seq < total; seq++) {
    CdromTimingRecord r{};
    if (!cdrom_timing_record(static_cast<i64>(seq), &r)) continue;
    // Both LBA bounds are inclusive and a negative one is open.
    if ((lo >= 0 && r.lba < lo) || (hi >= 0 && r.lba > hi)) continue;
    // The six values at the end are bits 0 to 5 of flags, in that order. Flags of 0x13 give data
    // 1, dma 1, pended 0, lost 0, irq_armed 1 and intc_seen 0.
    debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"lba\":%d,\"frame\":%u,\"due\":%" PRIu64 ",\"buffer\":%" PRIu64
                          ",\"irq_arm\":%" PRIu64 ",\"intc\":%" PRIu64
                          ",\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
                          first ? "" : ",", r.seq, r.lba, r.frame, r.scheduled, r.actual, r.armed, r.exposed,
                          r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u,
                          (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    // Cleared only after an entry has really been sent. Testing for the first sequence number
    // instead would put a comma at the start of the list whenever that record was skipped.
    first = false;
  }
  debug_server_send_fmt("]}\n");
}

void handle_cdrom_instant_rate(int id, const char *line) {
  const int n = json_get_int(line, "n", 0);
  // Without "n", or with a value of 0 or less, the command only reports. The reply asks for the
  // rate again after setting it, so it shows the value in force.
  if (n > 0) cdrom_set_instant_rate(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void handle_cdrom_timing(int id, const char *line) {
  // The reset comes before the statistics are read, so the same reply already shows the cleared
  // state.
  if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
  char buf[2048];
  cdrom_timing_stats_json(buf, sizeof buf);
  // The text is placed inside the object without quotes or braces, so it must consist of finished
  // JSON members.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, buf);
}

void handle_cdrom_bursts(int id, const char *line) {
  // The limit is the ring size because the local array has that many elements.
  const int count = clamp(json_get_int(line, "count", 32), 1, CDROM_BURST_RING);
  CdromBurst bursts[CDROM_BURST_RING];
  const int n = cdrom_get_bursts(bursts, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        cdrom_get_burst_total(), cdrom_get_instant_rate());
  for (int i = 0; i < n; i++) {
    const CdromBurst &b = bursts[i];
    // Both end frames belong to the burst, hence the + 1: frames 100 to 104 are reported as 5.
    debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                          "\"divisor\":%u}",
                          i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                          static_cast<unsigned long long>(b.last_ms - b.start_ms), b.sectors,
                          static_cast<unsigned>(b.rate), static_cast<unsigned>(b.divisor));
  }
  debug_server_send_fmt("]}\n");
}

void handle_warm_cd_route(int id, const char *line) {
  const int enable = json_get_int(line, "enable", -1);
  // Only 0 and 1 switch the route. A missing key gives -1 and leaves the setting alone, which
  // makes the same command a plain query.
  if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
  char buf[512];
  cdrom_warm_route_stats_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, buf);
}

void handle_turbo_loads(int id, const char *line) {
  const DebugHostDiag &h = g_debug_host_diag;
  const int n = json_get_int(line, "n", -1);
  // The structure is reached through a const reference, but the switch it points to is writable,
  // so this changes the host's own variable. Values other than 0 and 1 are ignored, and so is the
  // request when no switch is linked.
  if ((n == 0 || n == 1) && h.turbo_loads_enabled) *h.turbo_loads_enabled = n;
  // An unlinked switch or counter is shown as 0, which looks the same in the reply as one that is
  // off or has not counted.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}\n",
                        id, h.turbo_loads_enabled ? *h.turbo_loads_enabled : 0, cdrom_load_in_progress(),
                        fntrace_is_game_started(),
                        static_cast<unsigned long long>(h.turbo_loads_frames ? *h.turbo_loads_frames : 0));
}

void handle_turbo_audio_sink(int id, const char *line) {
  const DebugHostDiag &h = g_debug_host_diag;
  const int n = json_get_int(line, "n", -1);
  if ((n == 0 || n == 1) && h.turbo_audio_sink_enabled) *h.turbo_audio_sink_enabled = n;
  // "enabled" is the switch the request can set; "active" is a separate host value that is only
  // read here.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                        h.turbo_audio_sink_enabled ? *h.turbo_audio_sink_enabled : 0,
                        h.turbo_audio_sink_active ? static_cast<int>(*h.turbo_audio_sink_active) : 0,
                        static_cast<unsigned long long>(h.turbo_audio_sink_frames ? *h.turbo_audio_sink_frames : 0));
}

void handle_load_transitions(int id, const char *line) {
  const DebugHostDiag &h = g_debug_host_diag;
  const int count = clamp(json_get_int(line, "count", 128), 1, 512);
  // Without a linked counter the total is 0, so the loop below does not run and the reply is a
  // valid empty list.
  const u64 total = h.load_transition_total ? h.load_transition_total() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"edges\":[", id, total);
  bool first = true;
  // Starts at the newest count edges: a total of 1000 and a count of 128 begin at 872. The
  // comparison guards the subtraction, so a total of 50 begins at 0.
  for (u64 seq = total > static_cast<u64>(count) ? total - count : 0; seq < total; seq++) {
    u32 frame = 0, ms = 0, run = 0, read = 0, load = 0, turbo = 0;
    // Edges that the host cannot supply are left out, so the sequence numbers in the list may have
    // gaps. The host fills the run length before the three state values, while the reply prints it
    // last.
    if (!h.load_transition_get || !h.load_transition_get(seq, &frame, &ms, &run, &read, &load, &turbo)) continue;
    debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                          "\"load_run\":%u}",
                          first ? "" : ",", seq, frame, ms, read, load, turbo, run);
    first = false;
  }
  debug_server_send_fmt("]}\n");
}

void handle_cd_overwrite(int id, const char *) {
  CdromOverwriteStats o{};
  cdrom_debug_overwrite_stats(&o);
  // Only the first and the last overwrite are given in detail; those in between show just in the
  // count.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                        "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                        id, o.count, o.first_prev, o.first_new, o.first_frame, o.last_prev, o.last_new, o.last_frame);
}
