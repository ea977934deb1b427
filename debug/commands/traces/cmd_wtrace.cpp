// The write-trace range table and the four write-trace stores with the call-focus ring: dumps,
// statistics and resets. A store that has never received a record is not allocated and reads
// as empty.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/write_traces.h"

namespace {

// Manages the table of traced address ranges and dumps, summarises and resets the write-trace
// stores and the call-focus ring. A dump takes its filters and count from the request, treats a
// store without memory as empty, and builds the whole reply in one string. The write trace and the
// all-writes ring are walked by slot from a head. The transition and call-focus rings are walked
// by sequence number, which also gives the slot, and the boot store is a plain array filled from
// the front. Range and filter bounds are masked to physical addresses.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

// A half-open address range; the defaults let through every address below 0xFFFFFFFF.
struct AddrFilter {
  u32 lo = 0, hi = 0xFFFFFFFFu;
};

// Either bound may be given alone, and the other keeps its open default. Masking lets a caller use
// a segment address: 0x80010000 filters as 0x00010000.
AddrFilter addr_filter(const char *line) {
  AddrFilter f;
  u32 v = 0;
  if (dbg_get_hex_arg(line, "addr_lo", &v)) f.lo = v & kPhysMask;
  if (dbg_get_hex_arg(line, "addr_hi", &v)) f.hi = v & kPhysMask;
  return f;
}

// The upper bound is excluded: 0x100 to 0x104 matches 0x100 through 0x103.
bool in(const AddrFilter &f, u32 addr) { return f.lo <= addr && addr < f.hi; }

int dump_count(const char *line, int def, int max) {
  const int c = json_get_int(line, "count", def);
  // Zero and negative counts become 1. The size limits computed from the count rely on it being at
  // least 1.
  return c < 1 ? 1 : (c > max ? max : c);
}

// Numbers start at 0, so the newest is one less than the total; the test keeps an empty trace from
// wrapping to a huge number.
u64 newest_seq(u64 total) { return total ? total - 1 : 0; }

// Writes one record as a JSON object. The long form adds s0 to s5 and dma_ch, while frame and w
// close both forms. The caller says whether the entry is the first, which decides the comma.
void append_write_entry(std::string &s, const WriteTraceEntry &e, bool first, bool full) {
  reply_appendf(s,
                "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                "\"t1\":\"0x%08X\"",
                first ? "" : ",", e.seq, e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1, e.a0,
                e.a1, e.a2, e.a3, e.t0, e.t1);
  // The object is still open at this point, so exactly one of the two branches must run to close
  // it.
  if (full)
    reply_appendf(s,
                  ",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                  "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                  e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.w, e.dma_ch);
  else
    reply_appendf(s, ",\"frame\":%u,\"w\":%u}", e.frame, e.w);
}

void reset_store(void *store, size_t bytes) {
  // A store that was never allocated is skipped. An allocated one keeps its memory and is just
  // zeroed.
  if (store) std::memset(store, 0, bytes);
}

// What a ring of `capacity` records that has taken `total` still holds.
u32 ring_available(u64 total, u32 capacity) { return total < capacity ? static_cast<u32>(total) : capacity; }

// Walks a ring of `capacity` records (a power of two) that has taken `total` and writes its next at
// `head`, oldest first or newest first, while fewer than `count` were emitted and the reply s has
// grown by less than `budget` bytes. emit(slot, first) says whether it emitted that record. What
// was emitted.
template <typename Emit>
u32 walk_ring(u64 total, u32 head, u32 capacity, bool newest, int count, const std::string &s, size_t budget,
              Emit emit) {
  const u32 avail = ring_available(total, capacity);
  // A ring that hasn't filled yet starts at slot 0. Once full, its oldest record is the one at
  // head.
  const u32 start = total < capacity ? 0 : head;
  // The budget is measured from here, so the header already in s doesn't use any of it.
  const size_t base = s.size();
  u32 emitted = 0;
  for (u32 i = 0; i < avail && emitted < static_cast<u32>(count) && s.size() - base < budget; i++) {
    // Unsigned wrap followed by the mask gives the right slot, which is why the capacity must be a
    // power of two. With capacity 8, head 0 and i 0, the newest is 0xFFFFFFFF & 7 = 7; with start
    // 3 and i 6, the oldest-first slot is 9 & 7 = 1.
    const u32 slot = newest ? (head - 1 - i) & (capacity - 1) : (start + i) & (capacity - 1);
    // A record that emit refuses isn't counted, so the walk looks further for a match.
    if (emit(slot, emitted == 0)) emitted++;
  }
  return emitted;
}

// Shows the records numbered lo to hi (hi not included), oldest first or newest first, while
// show has emitted fewer than `count` and the reply s is under `reserve` bytes.
template <typename Show>
void walk_seqs(u64 lo, u64 hi, bool newest, const int &emitted, int count, const std::string &s, size_t reserve,
               Show show) {
  // emitted is a reference to the caller's counter, which show raises; that is how these loops
  // notice that count has been reached.
  if (newest) {
    // seq stays one above the record shown, so the loop ends cleanly when lo is 0: from 0 to 3 it
    // shows 2, 1 and 0 without stepping below zero.
    for (u64 seq = hi; seq > lo && emitted < count && s.size() < reserve; seq--) show(seq - 1);
  } else {
    for (u64 seq = lo; seq < hi && emitted < count && s.size() < reserve; seq++) show(seq);
  }
}

// A ring's statistics: what it took in all, how many it holds, its oldest and newest records, and
// the size of the range table that fills it (ranges < 0: none does).
void send_ring_stats(int id, u64 total, u32 capacity, int ranges) {
  std::string s;
  // With a capacity of 8 and 10 records taken, the oldest number is 2 and the newest 9. Until the
  // ring is full, the oldest is 0.
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%d,\"oldest_seq\":%" PRIu64
                ",\"newest_seq\":%" PRIu64,
                id, total, static_cast<int>(capacity), total < capacity ? 0 : total - capacity, newest_seq(total));
  if (ranges >= 0) reply_appendf(s, ",\"ranges\":%d", ranges);
  s += "}";
  debug_server_send_line(s.c_str());
}

}  // namespace

// ---- Range table ----

void handle_wtrace_add(int id, const char *line) {
  if (s_wtrace_range_count >= WTRACE_MAX_RANGES) return dbg_reply_error(id, "range table full (max 64)");
  u32 lo = 0, hi = 0;
  if (!dbg_get_hex_arg(line, "lo", &lo)) return dbg_reply_error(id, "missing lo");
  if (!dbg_get_hex_arg(line, "hi", &hi)) return dbg_reply_error(id, "missing hi");
  // The slot is taken after both bounds have parsed, so a request with a missing bound leaves the
  // table unchanged. The number sent back is the one handle_wtrace_del expects.
  const int slot = s_wtrace_range_count++;
  s_wtrace_ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                        s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
}

// Removes one range and closes the gap, keeping the order of the rest.
void handle_wtrace_del(int id, const char *line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot >= s_wtrace_range_count) return dbg_reply_error(id, "invalid slot");
  // Later ranges move down by one, so their slot numbers change: after deleting slot 1 of 4, the
  // former slots 2 and 3 are 1 and 2. The test on i + 1 keeps the copy from reading past the last
  // used entry.
  for (int i = slot; i + 1 < s_wtrace_range_count; i++) s_wtrace_ranges[i] = s_wtrace_ranges[i + 1];
  s_wtrace_range_count--;
  dbg_reply_ok(id);
}

void handle_wtrace_disarm_all(int id, const char *) {
  // Setting the count to 0 is enough, because entries at or above it are treated as unused; the
  // old bounds stay in the array.
  s_wtrace_range_count = 0;
  dbg_reply_ok(id);
}

// Replaces the whole table with a single range, whereas handle_wtrace_add appends one.
void handle_wtrace_range(int id, const char *line) {
  u32 lo = 0, hi = 0;
  if (!dbg_get_hex_arg(line, "lo", &lo)) return dbg_reply_error(id, "missing lo");
  if (!dbg_get_hex_arg(line, "hi", &hi)) return dbg_reply_error(id, "missing hi");
  lo &= kPhysMask;
  hi &= kPhysMask;
  s_wtrace_ranges[0] = {lo, hi};
  // Equal bounds cover nothing, so they empty the table. The comparison comes after masking:
  // 0x80010000 and 0x00010000 count as equal.
  s_wtrace_range_count = lo == hi ? 0 : 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_wtrace_ranges(int id, const char *) {
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
  // The index is sent as the slot because deletions shift it; a client should list again before
  // deleting by number.
  for (int i = 0; i < s_wtrace_range_count; i++)
    reply_appendf(s, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
                  s_wtrace_ranges[i].hi);
  s += "]}";
  debug_server_send_line(s.c_str());
}

// ---- Write trace ----

void handle_wtrace_dump(int id, const char *line) {
  const AddrFilter f = addr_filter(line);
  // A negative frame bound means no limit on that side; otherwise both bounds are inclusive.
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  const int count = dump_count(line, 256, 2048);
  const int newest = json_get_int(line, "newest", 0);
  // Without a store the total is 0, so walk_ring finds nothing available and the lambda never
  // touches the null pointer.
  const u64 total = s_wtrace ? s_wtrace_seq : 0;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%u,\"entries\":[", id, total,
                ring_available(total, WTRACE_RING));
  // The budget is 512 bytes for each requested entry, so the default count of 256 allows 131072
  // bytes of entries before the walk stops.
  const u32 emitted = walk_ring(total, s_wtrace_head, WTRACE_RING, newest, count, s, static_cast<size_t>(count) * 512,
                                [&](u32 slot, bool first) {
                                  // Returning false skips the record, and nothing has been added
                                  // to the reply at that point, so the commas stay right.
                                  const WriteTraceEntry &e = s_wtrace[slot];
                                  if (!in(f, e.addr)) return false;
                                  if (frame_lo >= 0 && static_cast<int>(e.frame) < frame_lo) return false;
                                  if (frame_hi >= 0 && static_cast<int>(e.frame) > frame_hi) return false;
                                  append_write_entry(s, e, first, true);
                                  return true;
                                });
  reply_appendf(s, "],\"emitted\":%u}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_wtrace_stats(int id, const char *) { send_ring_stats(id, s_wtrace_seq, WTRACE_RING, s_wtrace_range_count); }

void handle_wtrace_clear(int id, const char *) {
  reset_store(s_wtrace, sizeof(WriteTraceEntry) * WTRACE_RING);
  s_wtrace_seq = 0;
  // Must be reset together with the sequence: walk_ring assumes that a ring with fewer records
  // than its capacity begins at slot 0.
  s_wtrace_head = 0;
  dbg_reply_ok(id);
}

// ---- Boot write store ----

void handle_wtrace_boot_dump(int id, const char *line) {
  // Dumps the boot store in the short record form, oldest or newest first, with an address filter.
  const AddrFilter f = addr_filter(line);
  const int count = dump_count(line, 256, 1024);
  const int newest = json_get_int(line, "newest", 0);
  // The number of records held, which is kept apart from the total that the reply also carries.
  const u32 stored = s_wtrace_boot ? s_wtrace_boot_count : 0;
  const size_t budget = static_cast<size_t>(count) * 512;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"stored\":%u,\"entries\":[", id, s_wtrace_boot_total,
                stored);
  const size_t base = s.size();
  u32 emitted = 0;
  for (u32 i = 0; i < stored && emitted < static_cast<u32>(count) && s.size() - base < budget; i++) {
    // The store is filled from the front and doesn't wrap, so no mask is needed: with 5 stored,
    // newest first starts at index 4.
    const WriteTraceEntry &e = s_wtrace_boot[newest ? stored - 1 - i : i];
    if (!in(f, e.addr)) continue;
    append_write_entry(s, e, emitted == 0, false);
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%u}", emitted);
  debug_server_send_line(s.c_str());
}

namespace {

// What the boot store says about one address. The first_ fields are set once, the last_ fields at
// each write, and the first_nonzero_ fields have meaning when nonzero_writes is above 0.
// transitions keeps the first eight values of the run of changes, while transition_count goes on
// counting.
struct BootWriteSummary {
  u32 addr;
  u64 writes, first_seq, last_seq;
  u32 first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame,
      first_w, last_w;
  u32 nonzero_writes, min_new, max_new, or_new;
  bool has_ff, has_ffff;
  u64 first_nonzero_seq;
  u32 first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
  u32 transition_count;
  u32 transitions[8];
};

}  // namespace

// Folds the stored boot writes into one summary per address, in the order in which the addresses
// first appear. It works in two passes: collect everything, then format.
void handle_wtrace_boot_summary(int id, const char *line) {
  const AddrFilter f = addr_filter(line);
  const int max_addrs = reply_clamp(json_get_int(line, "max_addrs", 256), 1, 1024);
  std::vector<BootWriteSummary> recs;
  try {
    // Reserving the largest allowed number up front means the later push_back calls need no new
    // memory, so this is the place where running out is handled.
    recs.reserve(static_cast<size_t>(max_addrs));
  } catch (const std::bad_alloc &) {
    return dbg_reply_error(id, "oom");
  }
  // Tells the client that at least one address was left out because max_addrs were already listed.
  // Addresses already in the list go on being updated.
  bool overflow = false;
  const u32 stored = s_wtrace_boot ? s_wtrace_boot_count : 0;
  for (u32 i = 0; i < stored; i++) {
    const WriteTraceEntry &e = s_wtrace_boot[i];
    if (!in(f, e.addr)) continue;
    BootWriteSummary *r = nullptr;
    // A linear search for each stored write. The limit of 1024 addresses keeps its length bounded.
    for (BootWriteSummary &c : recs)
      if (c.addr == e.addr) {
        r = &c;
        break;
      }
    const u32 v = e.new_value;
    if (!r) {
      if (static_cast<int>(recs.size()) == max_addrs) {
        overflow = true;
        continue;
      }
      // The new summary starts zeroed, so the counters and flags that aren't set below begin at 0
      // and false.
      recs.push_back(BootWriteSummary{});
      // Taken after the push, so the pointer refers to the element now in the vector. It isn't
      // kept beyond this write.
      r = &recs.back();
      r->addr = e.addr;
      r->first_seq = e.seq;
      r->first_new = v;
      r->first_pc = e.pc;
      r->first_ra = e.ra;
      r->first_func = e.func;
      r->first_frame = e.frame;
      r->first_w = e.w;
      // Seeded with the first value; starting from the zeroed field would hold min_new at 0.
      r->min_new = r->max_new = r->or_new = v;
      r->transitions[0] = v;
      // The first value counts as a transition, so an address that never changes ends with a count
      // of 1.
      r->transition_count = 1;
    } else if (v != r->last_new) {
      // Reached when the value differs from the previous one, so last_new must not be updated
      // before this. The values 0, 5, 5, 0 give the list 0, 5, 0 and the count 3. From the ninth
      // change on, just the count grows.
      if (r->transition_count < 8) r->transitions[r->transition_count] = v;
      r->transition_count++;
    }
    // From here on, the first write to an address and the later ones are treated alike.
    r->writes++;
    r->last_seq = e.seq;
    r->last_new = v;
    r->last_pc = e.pc;
    r->last_ra = e.ra;
    r->last_func = e.func;
    r->last_frame = e.frame;
    r->last_w = e.w;
    if (v < r->min_new) r->min_new = v;
    if (v > r->max_new) r->max_new = v;
    r->or_new |= v;
    // The flags mark a write of exactly this value; 0x1FF sets neither.
    if (v == 0xFF) r->has_ff = true;
    if (v == 0xFFFF) r->has_ffff = true;
    if (v != 0) {
      // The old count is tested while it is raised, so this block runs once, at the first write
      // that isn't zero.
      if (r->nonzero_writes++ == 0) {
        r->first_nonzero_seq = e.seq;
        r->first_nonzero_new = v;
        r->first_nonzero_pc = e.pc;
        r->first_nonzero_frame = e.frame;
      }
    }
  }
  const size_t distinct = recs.size();
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
                id, s_wtrace_boot_total, stored, static_cast<int>(distinct), overflow ? "true" : "false");
  const size_t base = s.size();
  // Allows 768 bytes for each address found, measured after the header. distinct still reports the
  // full number if the list is cut.
  for (size_t k = 0; k < distinct && s.size() - base < distinct * 768; k++) {
    const BootWriteSummary &r = recs[k];
    reply_appendf(s,
                  "%s{\"addr\":\"0x%08X\",\"writes\":%" PRIu64 ",\"first_seq\":%" PRIu64 ",\"last_seq\":%" PRIu64
                  ",\"first_new\":\"0x%08X\",\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\","
                  "\"first_ra\":\"0x%08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\","
                  "\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,"
                  "\"min_new\":\"0x%08X\",\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                  k ? "," : "", r.addr, r.writes, r.first_seq, r.last_seq, r.first_new, r.last_new, r.first_pc, r.last_pc,
                  r.first_ra, r.last_ra, r.first_func, r.last_func, r.first_frame, r.last_frame, r.first_w, r.last_w,
                  r.nonzero_writes, r.min_new, r.max_new, r.or_new, r.has_ff ? "true" : "false",
                  r.has_ffff ? "true" : "false");
    // Left out for an address that was written with zeros alone, so that zeroed fields aren't
    // taken for a real record.
    if (r.nonzero_writes)
      reply_appendf(s,
                    ",\"first_nonzero_seq\":%" PRIu64
                    ",\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\",\"first_nonzero_frame\":%u",
                    r.first_nonzero_seq, r.first_nonzero_new, r.first_nonzero_pc, r.first_nonzero_frame);
    s += ",\"transitions\":[";
    // transition_count may be above 8, but the array holds eight values, so the loop needs its own
    // limit.
    const u32 nt = r.transition_count < 8 ? r.transition_count : 8;
    for (u32 t = 0; t < nt; t++) reply_appendf(s, "%s\"0x%08X\"", t ? "," : "", r.transitions[t]);
    reply_appendf(s, "],\"transition_count\":%u}", r.transition_count);
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_wtrace_boot_stats(int id, const char *) {
  // Read without checking the store pointer: these are plain counters, and the store itself isn't
  // touched here.
  const u32 stored = s_wtrace_boot_count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"stored\":%u,\"capacity\":%d,\"newest_seq\":%" PRIu64
                        ",\"ranges\":%d,\"full\":%s}",
                        id, s_wtrace_boot_total, stored, static_cast<int>(WTRACE_BOOT_CAP), newest_seq(s_wtrace_boot_total),
                        s_wtrace_boot_range_count, stored >= WTRACE_BOOT_CAP ? "true" : "false");
}

void handle_wtrace_boot_clear(int id, const char *) {
  reset_store(s_wtrace_boot, sizeof(WriteTraceEntry) * WTRACE_BOOT_CAP);
  s_wtrace_boot_total = 0;
  // Both counters go back to 0 so that the dumps stop reading the cleared records; the boot ranges
  // stay as they are.
  s_wtrace_boot_count = 0;
  dbg_reply_ok(id);
}

// ---- All-writes ring ----

void handle_wtrace_all_dump(int id, const char *line) {
  const AddrFilter f = addr_filter(line);
  // The default is 256 entries, and at most 2048 come back from one request.
  const int count = dump_count(line, 256, 2048);
  const int newest = json_get_int(line, "newest", 0);
  const u64 total = s_wtrace_all ? s_wtrace_all_seq : 0;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%u,\"entries\":[", id, total,
                ring_available(total, WTRACE_ALL_RING));
  // These records have fewer fields than the other traces, so 200 bytes are allowed for each
  // requested entry.
  const u32 emitted =
      walk_ring(total, s_wtrace_all_head, WTRACE_ALL_RING, newest, count, s, static_cast<size_t>(count) * 200,
                [&](u32 slot, bool first) {
                  const WriteTraceAllEntry &e = s_wtrace_all[slot];
                  // An address outside the filter is passed over without using up the count.
                  if (!in(f, e.addr)) return false;
                  reply_appendf(s,
                                "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                                "\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                                first ? "" : ",", e.seq, e.addr, e.new_value, e.pc, e.ra, e.frame, e.w);
                  return true;
                });
  reply_appendf(s, "],\"emitted\":%u}", emitted);
  debug_server_send_line(s.c_str());
}

// The -1 leaves the ranges field out of the reply, as no range table limits this ring.
void handle_wtrace_all_stats(int id, const char *) { send_ring_stats(id, s_wtrace_all_seq, WTRACE_ALL_RING, -1); }

void handle_wtrace_all_reset(int id, const char *) {
  reset_store(s_wtrace_all, sizeof(WriteTraceAllEntry) * WTRACE_ALL_RING);
  s_wtrace_all_seq = 0;
  // Goes back to 0 with the sequence for the same reason as in handle_wtrace_clear: a ring that
  // isn't full is read from slot 0.
  s_wtrace_all_head = 0;
  dbg_reply_ok(id);
}

// ---- Write-transition ring ----

void handle_wtrace_trans_dump(int id, const char *line) {
  const AddrFilter f = addr_filter(line);
  const int count = dump_count(line, 256, 2048);
  const int newest = json_get_int(line, "newest", 0);
  const u64 total = s_wtrace_trans ? s_wtrace_trans_seq : 0;
  const u64 avail = total < WTRACE_TRANS_RING ? total : WTRACE_TRANS_RING;
  // The number of the oldest record that can still be in the ring. Since avail is never above
  // total, this can't wrap.
  const u64 oldest = total - avail;
  unsigned long long seq_lo = oldest;
  const bool has_lo = reply_get_u64(line, "seq_lo", &seq_lo) != 0;
  // A start before the oldest record moves up to it, and one beyond the end becomes total, which
  // gives an empty list. With numbers 2 to 9 held, 0 becomes 2 and 50 becomes 10.
  if (has_lo) seq_lo = seq_lo < oldest ? oldest : (seq_lo > total ? total : seq_lo);
  // A limit on the whole reply including its header, unlike the budget in walk_ring. The count is
  // at least 1, so the smallest result is 448 - 192 = 256 and the subtraction can't wrap.
  const size_t reserve = static_cast<size_t>(count) * 448 - 192;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total, avail);
  int emitted = 0;
  const auto show = [&](u64 seq) {
    // The slot follows from the number, so this ring needs no head. The sequence check on the next
    // line skips a slot that holds some other record.
    const WriteTraceTransEntry &e = s_wtrace_trans[seq % WTRACE_TRANS_RING];
    if (e.seq != seq || !in(f, e.addr)) return;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                  emitted ? "," : "", e.seq, e.addr, e.old, e.new_value, e.pc, e.func, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3,
                  e.stk20, e.stk40, e.frame, e.w);
    emitted++;
  };
  // Newest first from the newest record held; oldest first from seq_lo.
  walk_seqs(newest ? oldest : u64(seq_lo), total, newest, emitted, count, s, reserve, show);
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_wtrace_trans_stats(int id, const char *) {
  send_ring_stats(id, s_wtrace_trans_seq, WTRACE_TRANS_RING, s_wtrace_trans_range_count);
}

void handle_wtrace_trans_reset(int id, const char *) {
  reset_store(s_wtrace_trans, sizeof(WriteTraceTransEntry) * WTRACE_TRANS_RING);
  // Restarting the sequence also restarts the slots, because each slot is the number modulo the
  // ring size.
  s_wtrace_trans_seq = 0;
  dbg_reply_ok(id);
}

// ---- Call-focus ring ----

void handle_call_focus_dump(int id, const char *line) {
  // With no ring the total is 0, so the oldest number and both default sequence bounds are 0 as
  // well.
  const u64 total = s_call_focus ? s_call_focus_seq : 0;
  const u64 avail = total < CALL_FOCUS_RING ? total : CALL_FOCUS_RING;
  const u64 oldest = total - avail;
  // Moves a requested number into oldest..total. total itself is allowed because it serves as an
  // excluded upper end.
  const auto clamp_seq = [&](unsigned long long v) { return v < oldest ? oldest : (v > total ? total : v); };
  unsigned long long seq_lo = oldest, seq_hi = total;
  if (reply_get_u64(line, "seq_lo", &seq_lo)) seq_lo = clamp_seq(seq_lo);
  if (reply_get_u64(line, "seq_hi", &seq_hi)) seq_hi = clamp_seq(seq_hi);
  u32 func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
  // A single function becomes a range of one: 0x80044580 selects 0x80044580 up to but not
  // including 0x80044581. It takes precedence over func_lo and func_hi, which aren't read in that
  // case.
  if (dbg_get_hex_arg(line, "func", &func)) {
    func_lo = func;
    func_hi = func + 1;
  } else {
    dbg_get_hex_arg(line, "func_lo", &func_lo);
    dbg_get_hex_arg(line, "func_hi", &func_hi);
  }
  // frame_hi is excluded here, while handle_wtrace_dump includes it: 10 to 20 shows frames 10 to
  // 19.
  unsigned long long frame_lo = 0, frame_hi = 0xFFFFFFFFull;
  reply_get_u64(line, "frame_lo", &frame_lo);
  reply_get_u64(line, "frame_hi", &frame_hi);
  const int count = reply_clamp(json_get_int(line, "count", 128), 1, 512);
  const int newest = json_get_int(line, "newest", 0);
  // Allows 1280 bytes per entry for these long records. With the smallest count of 1 it is 256, so
  // the subtraction doesn't wrap.
  const size_t reserve = static_cast<size_t>(count) * 1280 - 1024;
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"oldest\":%" PRIu64
                ",\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                id, total, avail, oldest, seq_lo, seq_hi);
  int emitted = 0;
  const auto show = [&](u64 seq) {
    const CallFocusEntry &e = s_call_focus[seq % CALL_FOCUS_RING];
    // The sequence test comes first and rejects a slot that no longer holds the requested record,
    // so the other filters see just the intended one.
    if (e.seq != seq || e.func < func_lo || e.func >= func_hi || e.frame < frame_lo || e.frame >= frame_hi) return;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,"
                  "\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                  "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                  "\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\","
                  "\"stk40\":\"0x%08X\",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\","
                  "\"obj30\":\"0x%08X\",\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,"
                  "\"obj38\":%u,\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,"
                  "\"obj49\":%u,\"obj4a\":%u,\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,"
                  "\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
                  emitted ? "," : "", e.seq, e.func, e.ra, e.pc, e.frame, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0,
                  e.t1, e.s0, e.s1, e.s2, e.s3, e.stk10, e.stk14, e.stk18, e.stk20, e.stk40, e.obj, e.obj10, e.obj14,
                  e.obj18, e.obj30, e.obj30_0, e.obj30_1, e.obj34, e.obj35, e.obj36, e.obj37, e.obj38, e.obj3c, e.obj40,
                  e.obj44, e.obj45, e.obj46, e.obj49, e.obj4a, e.obj50, e.obje0, e.obje3, e.obje4, e.obje5, e.obje6,
                  e.obje8, e.obje9, e.objea);
    // walk_seqs watches this counter by reference, and it also decides the comma of the next
    // entry.
    emitted++;
  };
  // The test keeps show from indexing a ring that hasn't been allocated; the reply then has an
  // empty list.
  if (s_call_focus) walk_seqs(seq_lo, seq_hi, newest, emitted, count, s, reserve, show);
  reply_appendf(s, "],\"emitted\":%d}", emitted);
  debug_server_send_line(s.c_str());
}

void handle_call_focus_stats(int id, const char *) { send_ring_stats(id, s_call_focus_seq, CALL_FOCUS_RING, -1); }

void handle_call_focus_reset(int id, const char *) {
  reset_store(s_call_focus, sizeof(CallFocusEntry) * CALL_FOCUS_RING);
  // No head has to be reset, because the dump finds each slot from the sequence number.
  s_call_focus_seq = 0;
  dbg_reply_ok(id);
}
