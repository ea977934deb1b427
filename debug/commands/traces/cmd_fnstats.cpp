// Dispatch statistics, the memory-card manager trace and the function statistics (filter,
// counters, call-entry and call-exit rings).
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/exec_hooks.h"
#include "debug/fn_stats.h"

// Answers debug requests by formatting dispatch counters and several in-memory traces as JSON
// tagged with the request id. Ring records are addressed by a running sequence number: its low
// bits choose the slot, and the total minus the capacity gives the oldest record still held. The
// entry and exit dumps share one window parser, while the card trace pages with its own bounds.
// Initialization resets the function statistics first and then reads an optional filter from the
// environment; the filter, disable and clear handlers change that same state later.
u64 g_dispatch_static_hits = 0;

namespace {

// Both ring sizes must stay powers of two, because readers pick a slot with seq & (size - 1). With
// 262144 slots, sequence 262145 lands in slot 1.
constexpr u32 kFnRing = 262144;
constexpr u32 kCardMgrRing = 65536;

struct FnEntryRecord {
  u64 seq, exit_seq;
  u32 func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct FnExitRecord {
  u64 seq, entry_seq;
  u32 func, v0, v1, depth, frame;
};
struct CardMgrEntry {
  u64 seq;
  u32 func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
  u32 words[24];
  u32 rep;
  u8 src;
};

FnEntryRecord *s_fn_entry = nullptr;
FnExitRecord *s_fn_exit = nullptr;
u64 s_fn_entry_seq = 0, s_fn_exit_seq = 0;
int s_fn_stack_top = 0;
u64 s_fn_unmatched_returns = 0, s_fn_stack_overflows = 0, s_fn_tail_calls = 0, s_fn_direct_seen = 0,
    s_fn_direct_no_cpu = 0, s_fn_direct_filtered = 0;
u32 s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu;
int s_fn_trace_active = 0;
// Open-addressed hash set of addresses, where zero marks an empty slot. Its 4096 slots match the
// 0xFFF mask used by the lookup.
u32 s_dispatch_unique[4096];
CardMgrEntry *s_card_mgr_trace = nullptr;
u64 s_card_mgr_trace_seq = 0;

// Resets counters and rings together, since readers derive slots and limits from the counters. The
// filter range and the active flag are kept, so clearing does not switch the trace off.
void fn_clear_all() {
  s_fn_entry_seq = s_fn_exit_seq = 0;
  s_fn_stack_top = 0;
  s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
  s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
  if (s_fn_entry) std::memset(s_fn_entry, 0, sizeof(FnEntryRecord) * kFnRing);
  if (s_fn_exit) std::memset(s_fn_exit, 0, sizeof(FnExitRecord) * kFnRing);
}

bool number_key(const char *line, const char *key, unsigned long long *out) { return reply_get_u64(line, key, out) != 0; }

// Both ranges are half-open: lo and addr_lo are included, hi and addr_hi are not. The count limits
// emitted records, not visited ones.
struct FnWindow {
  u64 lo, hi;
  u32 addr_lo, addr_hi;
  int count;
};

// Turns the request into a window that never reaches past the records the ring can hold. With
// total 300000 and no keys, lo starts at 0 and is raised to 300000 - 262144 = 37856, while hi
// stays 300000.
FnWindow fn_dump_parse(const char *line, u64 total) {
  FnWindow w{total >= 1048576 ? total - 1048576 : 0, total, 0, 0xFFFFFFFFu, 256};
  unsigned long long v = 0;
  if (number_key(line, "seq_lo", &v)) w.lo = v;
  if (number_key(line, "seq_hi", &v)) w.hi = v;
  dbg_get_hex_arg(line, "addr_lo", &w.addr_lo);
  dbg_get_hex_arg(line, "addr_hi", &w.addr_hi);
  w.count = reply_clamp(json_get_int(line, "count", 256), 1, 2048);
  const u64 oldest = total >= kFnRing ? total - kFnRing : 0;
  // Sequences below oldest share slots with newer records, so reading them would return the wrong
  // entry. If lo ends up at or above hi, the callers' loops simply emit nothing.
  if (w.lo < oldest) w.lo = oldest;
  if (w.hi > total) w.hi = total;
  return w;
}

}  // namespace

// Expects two numbers split by one of , - : or ; with optional blanks around the separator. Base 0
// parsing takes decimal, 0x hex and leading-zero octal, so "0x1000-0x2000" gives 4096 and 8192.
// Input it rejects leaves the trace inactive with the default range.
void fn_stats_init_from_env() {
  fn_clear_all();
  s_fn_trace_filter_lo = 0;
  s_fn_trace_filter_hi = 0xFFFFFFFFu;
  s_fn_trace_active = 0;
  s_card_mgr_trace_seq = 0;
  const char *v = std::getenv("PSX_FN_FILTER");
  if (!v || !v[0]) return;
  char *end = nullptr;
  const unsigned long long lo = std::strtoull(v, &end, 0);
  if (end == v) return;
  const char *p = end;
  while (*p == ' ' || *p == '\t') ++p;
  // The end-of-text test has to come first, because strchr also matches the terminating null and
  // would accept a missing separator.
  if (!*p || !std::strchr(",-:;", *p)) return;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  const unsigned long long hi = std::strtoull(p, &end, 0);
  // Both numbers are checked before either is stored, so a missing second number or an empty or
  // reversed range leaves the defaults whole.
  if (end == p || lo >= hi) return;
  s_fn_trace_filter_lo = static_cast<u32>(lo);
  s_fn_trace_filter_hi = static_cast<u32>(hi);
  s_fn_trace_active = 1;
}

void handle_dispatch_stats(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%" PRIu64 ",\"miss_total\":%" PRIu64 ",\"miss_unique\":%d}",
                        id, g_dispatch_static_hits, crash_trace_unknown_seq_get(), s_unknown_unique_count);
}

void handle_dispatch_check(int id, const char *line) {
  unsigned long long v = 0;
  number_key(line, "addr", &v);
  const u32 addr = static_cast<u32>(v);
  bool found = false;
  // Address zero skips the search because it would match an empty slot. The bound of 4096 probes
  // ends the loop even when the table is full.
  for (u32 i = 0; addr && i < 4096; i++) {
    // Linear probing starts from the word index and wraps at the table end. Address 0x80010010
    // shifts to 0x20004004, so its first slot is 4, then 5 and so on.
    const u32 slot = s_dispatch_unique[((addr >> 2) + i) & 0xFFF];
    if (slot == addr) {
      found = true;
      break;
    }
    // An empty slot ends the probe chain, so erasing a single entry would hide addresses stored
    // beyond it.
    if (!slot) break;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%d}\n", id, addr,
                        found ? "true" : "false", 0);
}

void handle_dispatch_tail(int id, const char *line) {
  char count[32];
  (void)json_get_str(line, "count", count, sizeof count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"count\":%d,\"addrs\":[", id, 0, 0);
  debug_server_send_fmt("]}\n");
}

// Returns up to count records ending just before the sequence given in before, which allows paging
// backwards. With total 70000 the oldest is 4464; before 5000 and count 1000 then yield the 536
// records 4464 to 4999.
void handle_card_mgr_trace(int id, const char *line) {
  const int count = reply_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(kCardMgrRing));
  const int newest = json_get_int(line, "newest", 0);
  const int before = json_get_int(line, "before", -1);
  const u64 total = s_card_mgr_trace ? s_card_mgr_trace_seq : 0;
  const u64 oldest = total >= kCardMgrRing ? total - kCardMgrRing : 0;
  u64 upper = before >= 0 && static_cast<u64>(before) < total ? static_cast<u64>(before) : total;
  // A before value older than the retained records gives an empty page here; without this the
  // unsigned subtraction below would wrap.
  if (upper < oldest) upper = oldest;
  const u64 avail = upper - oldest;
  u64 lo = avail < static_cast<u64>(count) ? oldest : upper - static_cast<u64>(count);
  if (lo < oldest) lo = oldest;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"entries\":[", id, total, oldest);
  bool first = true;
  for (u64 k = 0; k < upper - lo; k++) {
    // The newest flag only reverses the output order; the selected records stay the same.
    const u64 seq = newest ? upper - 1 - k : lo + k;
    const CardMgrEntry &e = s_card_mgr_trace[seq & (kCardMgrRing - 1)];
    // A slot holding another sequence number is left out of the reply instead of being shown under
    // the wrong position.
    if (e.seq != seq) continue;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\",\"t0\":\"0x%08X\","
                  "\"t1\":\"0x%08X\"",
                  first ? "" : ",", e.seq, e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.v0, e.t0, e.t1);
    // Names pair with e.words by position, so a change in the order or number of recorded words
    // must be repeated here.
    static const char *const names[24] = {"s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
                                          "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
                                          "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};
    for (int k2 = 0; k2 < 24; k2++) reply_appendf(s, ",\"%s\":\"0x%08X\"", names[k2], e.words[k2]);
    s += "}";
    first = false;
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_card_mgr_clear(int id, const char *) {
  if (s_card_mgr_trace) std::memset(s_card_mgr_trace, 0, sizeof(CardMgrEntry) * kCardMgrRing);
  s_card_mgr_trace_seq = 0;
  dbg_reply_ok(id);
}

// Writes directly into the live filter and activates the trace even if the request names neither
// bound. The reply echoes the resulting range.
void handle_fn_filter(int id, const char *line) {
  dbg_get_hex_arg(line, "lo", &s_fn_trace_filter_lo);
  dbg_get_hex_arg(line, "hi", &s_fn_trace_filter_hi);
  s_fn_trace_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, s_fn_trace_filter_lo,
                        s_fn_trace_filter_hi, s_fn_trace_active);
}

// Only the flag changes; the range, counters and recorded entries survive for later dumps.
void handle_fn_disable(int id, const char *) {
  s_fn_trace_active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char *) {
  fn_clear_all();
  dbg_reply_ok(id);
}

void handle_fn_stats(int id, const char *) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%" PRIu64 ",\"exit_total\":%" PRIu64 ",\"stack_top\":%d,\"unmatched_returns\":%" PRIu64
      ",\"stack_overflows\":%" PRIu64 ",\"tail_calls\":%" PRIu64 ",\"entry_capacity\":%u,\"exit_capacity\":%u,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%" PRIu64 ",\"direct_no_cpu\":%" PRIu64
      ",\"direct_filtered\":%" PRIu64 "}\n",
      id, s_fn_entry_seq, s_fn_exit_seq, s_fn_stack_top, s_fn_unmatched_returns, s_fn_stack_overflows, s_fn_tail_calls, kFnRing,
      kFnRing, s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active, s_fn_direct_seen, s_fn_direct_no_cpu,
      s_fn_direct_filtered);
}

// Walks the window from old to new. The reported seq_hi is the window's end, not where output
// stopped, so after hitting the count limit a caller continues from the last emitted seq plus one.
void handle_fn_entry_dump(int id, const char *line) {
  const u64 total = s_fn_entry ? s_fn_entry_seq : 0;
  const FnWindow w = fn_dump_parse(line, total);
  const u64 oldest = total >= kFnRing ? total - kFnRing : 0;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"seq_lo\":%" PRIu64 ",\"seq_hi\":%" PRIu64 ",\"entries\":[",
                id, total, oldest, w.lo, w.hi);
  int emitted = 0;
  for (u64 seq = w.lo; s_fn_entry && seq < w.hi && emitted < w.count; seq++) {
    const FnEntryRecord &e = s_fn_entry[seq & (kFnRing - 1)];
    // Records outside the address range do not use up the count. A range from 0x80010000 to
    // 0x80010004 covers one aligned function address.
    if (e.func < w.addr_lo || e.func >= w.addr_hi) continue;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                  "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                  "\"depth\":%u,\"frame\":%u,\"exit_seq\":%" PRIu64 "}",
                  emitted ? "," : "", e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3, e.depth, e.frame,
                  e.exit_seq);
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

// Window rules match the entry dump, but sequences here number exits, so the same seq_lo selects
// unrelated records in the two rings; entry_seq is printed for correlation.
void handle_fn_exit_dump(int id, const char *line) {
  const u64 total = s_fn_exit ? s_fn_exit_seq : 0;
  const FnWindow w = fn_dump_parse(line, total);
  const u64 oldest = total >= kFnRing ? total - kFnRing : 0;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"seq_lo\":%" PRIu64 ",\"seq_hi\":%" PRIu64 ",\"entries\":[",
                id, total, oldest, w.lo, w.hi);
  int emitted = 0;
  for (u64 seq = w.lo; s_fn_exit && seq < w.hi && emitted < w.count; seq++) {
    const FnExitRecord &e = s_fn_exit[seq & (kFnRing - 1)];
    if (e.func < w.addr_lo || e.func >= w.addr_hi) continue;
    reply_appendf(s, "%s{\"seq\":%" PRIu64 ",\"entry_seq\":%" PRIu64 ",\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"depth\":%u,\"frame\":%u}",
                  emitted ? "," : "", e.seq, e.entry_seq, e.func, e.v0, e.v1, e.depth, e.frame);
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_fn_entry_tail(int id, const char *line) {
  const int count = reply_clamp(json_get_int(line, "count", 64), 1, 256);
  const u64 total = s_fn_entry ? s_fn_entry_seq : 0;
  const u64 oldest = total >= kFnRing ? total - kFnRing : 0;
  // Comparing count with total first keeps the unsigned subtraction from wrapping. Total 100 and
  // count 64 start at 36; total 10 starts at 0.
  const u64 start = static_cast<u64>(count) < total && total - count > oldest ? total - count : oldest;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
  int emitted = 0;
  for (u64 seq = start; s_fn_entry && seq < total; seq++) {
    const FnEntryRecord &e = s_fn_entry[seq & (kFnRing - 1)];
    if (e.seq != seq) continue;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                  "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                  emitted ? "," : "", e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3, e.frame);
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}
