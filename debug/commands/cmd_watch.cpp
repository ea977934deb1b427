// Byte watchpoints and the cycle watch.
//
// Watchpoints are compared once per frame by the frame record; a changed byte becomes an event
// line that the next reply carries. The cycle watch is fed by the dispatch's watch call point.
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "debug/commands/commands.h"
#include "debug/cycle_watch.h"
#include "debug/debug_internal.h"
#include "debug/frame_record.h"

// Fills and frees entries of a shared table of byte watchpoints, and arms, reports and resets a
// single cycle watch. handle_watch takes the first inactive slot; handle_unwatch frees the first
// active one with the same address. The three cycle watch handlers share s_cyc_watch: arming and
// clearing rewrite it with armed at 0 and then call debug_server_dispatch_watch_update, while the
// dump only reads it.
void handle_watch(int id, const char *line) {
  u32 addr = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) return dbg_reply_error(id, "missing addr");
  for (int slot = 0; slot < 8; ++slot) {
    Watchpoint &w = s_watchpoints[slot];
    if (w.active) continue;
    w.addr = addr;
    // The present byte becomes the baseline, so only a later change differs from it.
    w.last = psx_read_byte(addr);
    w.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
    return;
  }
  dbg_reply_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char *line) {
  u32 addr = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) return dbg_reply_error(id, "missing addr");
  // Watching one address twice takes two slots, and each call here frees just one of them.
  for (Watchpoint &w : s_watchpoints) {
    if (w.active && w.addr == addr) {
      w.active = 0;
      return dbg_reply_ok(id);
    }
  }
  dbg_reply_error(id, "watchpoint not found");
}

// A hexadecimal argument of up to 63 characters; 0 when the key is absent.
static int cyc_hex_arg(const char *line, const char *key, u32 *out) {
  char buf[64];
  // On failure out stays untouched, which lets handle_cyc_watch keep end at 0.
  if (!json_get_str(line, key, buf, sizeof buf)) return 0;
  const char *p = buf;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  *out = static_cast<u32>(std::strtoull(p, nullptr, 16));
  return 1;
}

void handle_cyc_watch(int id, const char *line) {
  u32 anchor = 0, end = 0;
  if (!cyc_hex_arg(line, "pc", &anchor)) return dbg_reply_error(id, "cyc_watch requires pc");
  cyc_hex_arg(line, "end", &end);
  int n = json_get_int(line, "n", 16);
  if (n < 1) n = 1;
  // The hit limit stays within 1 and the ring size, so a request for 0 becomes 1.
  if (n > static_cast<int>(CYC_WATCH_RING_SIZE)) n = CYC_WATCH_RING_SIZE;
  CycleWatch &c = s_cyc_watch;
  c.armed = 0;
  c.anchor = anchor;
  // Dropping the top three bits makes mirrored addresses equal: 0x80012340 and 0xA0012340 both
  // give 0x00012340.
  c.anchor_phys = anchor & 0x1FFFFFFFu;
  c.end = end;
  c.end_phys = end & 0x1FFFFFFFu;
  c.in_region = 0;
  c.region_start = 0;
  c.max_hits = static_cast<u32>(n);
  c.hits = 0;
  // No masked address can equal this value, since the mask allows at most 0x1FFFFFFF.
  c.last_phys = 0xFFFFFFFFu;
  c.last_cycle = ~0ull;
  std::memset(c.ring, 0, sizeof c.ring);
  c.armed = 1;
  debug_server_dispatch_watch_update();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
      "\"region\":%d,\"max_hits\":%u}",
      id, c.anchor, c.anchor_phys, c.end, c.end_phys, c.end_phys ? 1 : 0, c.max_hits);
}

void handle_cyc_watch_dump(int id, const char *) {
  const CycleWatch &c = s_cyc_watch;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
      "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
      id, c.anchor, c.anchor_phys, c.end, c.end_phys, c.end_phys ? 1 : 0, c.armed ? 1 : 0, c.max_hits, c.hits);
  // Entries are read from index 0, so the hit count must be capped at the ring size.
  const u32 n = c.hits < CYC_WATCH_RING_SIZE ? c.hits : CYC_WATCH_RING_SIZE;
  for (u32 i = 0; i < n; ++i) {
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", c.ring[i].index,
                          c.ring[i].phys, static_cast<unsigned long long>(c.ring[i].cycles));
  }
  debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char *) {
  CycleWatch &c = s_cyc_watch;
  c.armed = 0;
  c.hits = 0;
  c.anchor = c.anchor_phys = c.end = c.end_phys = 0;
  c.in_region = 0;
  c.region_start = 0;
  std::memset(c.ring, 0, sizeof c.ring);
  debug_server_dispatch_watch_update();
  dbg_reply_ok(id);
}
