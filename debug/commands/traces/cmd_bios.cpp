// BIOS calls, the guest's text output, the active BIOS image and the calls served by the
// kernel-call emulation.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/tty.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/exec_hooks.h"
#include "debug/trace_rings.h"

// Has two modes: without a positive tail it lists call counts per table and index, otherwise it
// lists the newest calls in order. The same optional filters apply to both.
void handle_bioscall_dump(int id, const char *line) {
  const int tail = json_get_int(line, "tail", 0);
  const int index = json_get_int(line, "index", -1);
  unsigned long long table = 0;
  const bool by_table = reply_get_u64(line, "table", &table) != 0;
  const auto matches = [&](u32 t, u32 i) {
    // A negative index matches every index. The table is compared as 32 bits, so a given
    // 0x1000000A0 matches 0xA0.
    return (!by_table || t == static_cast<u32>(table)) && (index < 0 || i == static_cast<u32>(index));
  };
  const u64 total = psx_bioscall_seq();
  std::string s;
  if (tail <= 0) {
    reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%d,\"counts\":[", id, total,
                  psx_bioscall_unique_count());
    bool first = true;
    // The size is tested before each entry, so the text can pass the bound by one entry at most.
    // Reaching it ends the list early but still leaves valid JSON.
    for (u32 slot = 0; slot < PSX_BIOSCALL_UNIQUE_SLOTS && s.size() <= 2096896; slot++) {
      u32 t = 0, i = 0;
      u64 n = 0;
      // Skipped slots are why the comma depends on a flag and not on the slot number.
      if (!psx_bioscall_unique_get(slot, &t, &i, &n) || !matches(t, i)) continue;
      reply_appendf(s, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%" PRIu64 "}", first ? "" : ",", t, i, n);
      first = false;
    }
    s += "]}\n";
    debug_server_send_line(s.c_str());
    return;
  }
  // At most the last 65536 calls are looked up. With a total of 70000 and a tail of 100000, shown
  // is 65536 and the walk starts at sequence 4464. Since shown never exceeds total, the
  // subtraction below cannot wrap.
  const u64 avail = total < 65536 ? total : 65536;
  const u64 shown = static_cast<u64>(tail) < avail ? static_cast<u64>(tail) : avail;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":%d,\"entries\":[", id, total, static_cast<int>(shown));
  bool first = true;
  for (u64 seq = total - shown; seq < total && s.size() <= 2096640; seq++) {
    const BiosCallEntry *e = psx_bioscall_entry(seq);
    // The filter works inside the chosen window and does not widen it: a tail of 100 with an index
    // filter may list far fewer than 100 entries, while the "tail" field still says 100.
    if (!e || !matches(e->table, e->index)) continue;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                  "\"in_exc\":%u,\"frame\":%u}",
                  first ? "" : ",", e->seq, e->table, e->index, e->func, e->a0, e->a1, e->a2, e->a3, e->ra,
                  e->current_func, e->in_exc, e->frame);
    first = false;
  }
  s += "]}\n";
  debug_server_send_line(s.c_str());
}

void handle_guest_tty_dump(int id, const char *line) {
  const int tail = reply_clamp(json_get_int(line, "tail", 4096), 0, 65536);
  // The extra byte keeps the vector non-empty when tail is 0.
  std::vector<u8> bytes(static_cast<size_t>(tail) + 1);
  u64 total = 0;
  // A tail of 0 asks for the running total alone, so no buffer is handed over and hex stays empty.
  // Otherwise n, the number of bytes really copied, decides how much is printed.
  const size_t n = tail > 0 ? psx_guest_tty_snapshot(bytes.data(), static_cast<size_t>(tail), &total)
                            : psx_guest_tty_snapshot(nullptr, 0, &total);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":%" PRIu64 ",\"hex\":\"", id, total,
                        static_cast<u64>(tail > 0 ? n : 0));
  if (tail > 0) reply_append_hex(s, bytes.data(), static_cast<u32>(n));
  s += "\"}\n";
  debug_server_send_line(s.c_str());
}

void handle_bios_info(int id, const char *) {
  const PsxBiosImage &b = psx_bios_image;
  const u32 loaded = memory_get_bios_checksum();
  // A null or empty text becomes "?", so the string constructor never receives a null pointer.
  const std::string id_text = json_escaped(b.image_id && b.image_id[0] ? b.image_id : "?");
  const std::string sha = json_escaped(b.sha256 && b.sha256[0] ? b.sha256 : "?");
  // match compares the checksum of the loaded BIOS with the word sum recorded for the image;
  // sha256 and crc32 are only reported, not checked here.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
                        "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
                        "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                        id, id_text.c_str(), sha.c_str(), b.crc32, b.size, static_cast<int>(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi,
                        b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded,
                        loaded == b.image_wordsum ? 1 : 0);
}

// A positive tail is needed for any entries, even with since, which then decides the start by
// itself and leaves the size of tail without effect. Otherwise only backend state and the total
// are returned.
void handle_hle_dump(int id, const char *line) {
  const int tail = json_get_int(line, "tail", 0);
  const int fn = json_get_int(line, "fn", -1), route = json_get_int(line, "route", -1), since = json_get_int(line, "since", -1);
  const u64 t = psx_hle_ring_seq();
  if (tail <= 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%" PRIu64 "}\n",
                          id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                          psx_bios_hle_boot_turbo_active(), t);
    return;
  }
  u64 start;
  if (since < 0) {
    u64 n = static_cast<u64>(tail);
    // Limiting n to the ring size and then to t keeps t - n from wrapping below zero while few
    // calls have been recorded.
    if (n > PSX_HLE_RING_SIZE) n = PSX_HLE_RING_SIZE;
    if (n > t) n = t;
    start = t - n;
  } else {
    start = static_cast<u64>(since);
    // A since older than the ring is moved up to the oldest sequence it can hold; the reply's
    // start field reveals the jump. A since at or beyond t gives an empty list.
    if (start + PSX_HLE_RING_SIZE < t) start = t - PSX_HLE_RING_SIZE;
  }
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"start\":%" PRIu64 ",\"entries\":[", id, t, start);
  int truncated = 0;
  bool first = true;
  for (u64 seq = start; seq < t; seq++) {
    const PsxHleRingEntry *e = psx_hle_ring_entry(seq);
    if (!e) continue;
    if ((fn >= 0 && e->function != static_cast<u32>(fn)) || (route >= 0 && e->route != route)) continue;
    // Tested after the filters, so truncated is set only when another matching entry was left out.
    // Asking again with since set to the last listed seq plus one continues from there.
    if (s.size() > 8388096) {
      truncated = 1;
      break;
    }
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"cycle_last\":%" PRIu64 ",\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                  "\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                  first ? "" : ",", e->seq, e->first_cycle, e->last_cycle, e->vector, e->function, e->a0, e->a1, e->a2,
                  e->a3, e->ra, e->result, e->repeat, e->current_tcb, e->in_exception, e->route);
    first = false;
  }
  reply_appendf(s, "],\"truncated\":%d}\n", truncated);
  debug_server_send_line(s.c_str());
}

void handle_unknown_dispatch_log(int id, const char *line) {
  const int tail = json_get_int(line, "tail", 0);
  const u64 total = crash_trace_unknown_seq_get();
  std::string s;
  if (tail <= 0) {
    reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%d,\"summary\":[", id, total,
                  crash_trace_unknown_unique_count());
    u32 phys = 0;
    u64 count = 0;
    // No cursor is passed, so the progress from one top entry to the next lives behind the call.
    // The limits are tested first, so no entry is taken and then left unprinted.
    for (int k = 0; k < 200 && s.size() <= 2097024 && unknown_dispatch_take_top(&phys, &count); k++)
      reply_appendf(s, "%s{\"phys\":\"0x%08X\",\"count\":%" PRIu64 "}", k ? "," : "", phys, count);
    // Must follow the last take on every path through this mode, so that the next request finds
    // the unique table rebuilt. The unique count above was read before the first take.
    unknown_dispatch_rebuild_unique();
    s += "]}\n";
    debug_server_send_line(s.c_str());
    return;
  }
  const u64 avail = total < 65536 ? total : 65536;
  const u64 shown = static_cast<u64>(tail) < avail ? static_cast<u64>(tail) : avail;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%d,\"tail\":%d,\"entries\":[", id, total,
                crash_trace_unknown_unique_count(), static_cast<int>(shown));
  for (u64 i = 0; i < shown && s.size() <= 2096896; i++) {
    // Zeroed for each entry, so a field the getter leaves alone prints as 0 and not as the
    // previous record's value.
    CrashTraceUnknownRecord r{};
    crash_trace_unknown_get(&r, total - shown + i);
    reply_appendf(s, "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                  i ? "," : "", r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
  }
  s += "]}\n";
  debug_server_send_line(s.c_str());
}
