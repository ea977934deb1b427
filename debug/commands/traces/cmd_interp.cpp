// The dirty-RAM interpreter's counters, per-PC table, page bitmaps and logs, and the function
// trace's arm list and ring. The interpreter keeps a block log, and translated code's marker
// fills the instruction log; the flow log is not recorded, so it reads as empty.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/code_coherency.h"
#include "core/overlay_state.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/fntrace.h"
#include "overlay/interp.h"

namespace {

// Formats interpreter counters, tables and logs, plus the function trace, into JSON replies. The
// block and instruction logs each expose one record with a sequence counter, and a counter of zero
// means there is nothing to show. Live log replies filter that record by address, while the file
// dumps write it unfiltered through a shared path check and atomic write. The function trace
// handlers manage the armed targets and read a ring by sequence number, either as a requested
// window or backwards from the newest record.
struct HexRange {
  u32 lo, hi;
};

// Callers test lo <= address < hi, so the default range takes in every address except 0xFFFFFFFF
// itself.
HexRange hex_range(const char *line, const char *lo_key, const char *hi_key) {
  HexRange r{0, 0xFFFFFFFFu};
  dbg_get_hex_arg(line, lo_key, &r.lo);
  dbg_get_hex_arg(line, hi_key, &r.hi);
  return r;
}

// Prints 16 words of 32 bits, one bit for each of 512 pages. In the dirty bitmap, page 152 is bit
// 24 of word 4. The size test can end the list early, but the caller still closes the array, so
// the JSON stays well formed.
void append_words(std::string &s, u32 (*word)(u32)) {
  for (u32 i = 0; i < 16 && s.size() <= 32703; i++) reply_appendf(s, "%s\"0x%08X\"", i ? "," : "", word(i));
}

// The two forms differ in where sp stands, after a3 in the live reply and after t2 in the file,
// and in the separator, which adds a newline in the file.
void append_block_entry(std::string &s, const DirtyRamBlockLog &e, bool first, bool file_order) {
  // The interpreter's block record keeps target, ra, a0, a1 and the frame; the other registers
  // are not captured and print as zero.
  if (file_order)
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"frame\":%u}",
                  first ? "" : ",\n", e.seq, e.target, e.ra, e.a0, e.a1, 0u, 0u, 0u, 0u, 0u, 0u, e.frame);
  else
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                  "\"frame\":%u}",
                  first ? "" : ",", e.seq, e.target, e.ra, e.a0, e.a1, 0u, 0u, 0u, 0u, 0u, 0u, e.frame);
}

// The live reply carries every field; the file leaves out at, k0, k1 and the task fields.
void append_insn_entry(std::string &s, const DirtyRamInsnLog &e, bool first, bool file_form) {
  // The object is left open here so that the optional fields can follow; the last append adds
  // frame and transferred and closes it in both forms.
  reply_appendf(s,
                "%s{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
                first ? "" : (file_form ? ",\n" : ","), e.seq, e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0,
                e.sp, e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2);
  if (!file_form)
    reply_appendf(s,
                  ",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
                  "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\"",
                  e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode, e.task_submode);
  reply_appendf(s, ",\"frame\":%u,\"transferred\":%u}", e.frame, static_cast<u32>(e.transferred));
}

// The log header shared by the flow and block logs; total and available of a one-entry log.
void log_header(std::string &s, int id, u64 total, const HexRange &r) {
  // The total counts records made so far while only the latest can be read, so a total of 500
  // still reports one available. The entries array stays open, and each caller must close it and
  // add the emitted count.
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64
                ",\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"entries\":[",
                id, total, static_cast<u64>(total ? 1 : 0), r.lo, r.hi);
}

// Carries the text through the writer's void pointer. It does not own the string, which must
// outlive the write call; dump_log_file keeps it in a local for that time.
struct FileText {
  const std::string *text;
};

// Reports success only when every byte was accepted, so a short write counts as a failure.
int write_text(std::FILE *f, void *user) {
  const std::string &t = *static_cast<FileText *>(user)->text;
  return std::fwrite(t.data(), 1, t.size(), f) == t.size();
}

// Writes an interpreter log file inside the dump folder; replies either way.
void dump_log_file(int id, const char *line, const char *default_name, const std::string &body, int entries) {
  char requested[512];
  const char *req = json_get_str(line, "path", requested, sizeof requested);
  char path[4096];
  const char *error = nullptr;
  // Resolution comes before any writing, so a refused path leaves no file behind. The fallback
  // text covers a refusal that sets no reason.
  if (!dbg_resolve_dump_path(req, default_name, path, sizeof path, &error)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, error ? error : "open failed");
    return;
  }
  // Adding the brackets here makes an empty body a valid empty array, so dumping an empty log
  // still produces a readable file.
  const std::string text = "[" + body + "]\n";
  FileText ft{&text};
  std::string why;
  if (!dbg_write_file_atomic(path, write_text, &ft, nullptr, &why)) {
    dbg_reply_error(id, why.c_str());
    return;
  }
  // A path may contain quotes or backslashes, which would break the JSON reply if inserted
  // unescaped.
  const std::string escaped = json_escaped(path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped.c_str(), entries);
}

}  // namespace

// Collects everything in one string and sends it once. Sections are appended in reply order, and
// each array opened in a format string is closed by the text appended after its loop.
void handle_dirty_ram_stats(int id, const char *) {
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"blocks_run\":%" PRIu64 ",\"insns_run\":%" PRIu64 ",\"aborts\":%" PRIu64
                ",\"guard_yields\":%" PRIu64 ",\"native_handoffs\":%" PRIu64 ",\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                id, g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts, g_dirty_ram_guard_yields,
                g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
  bool first = true;
  // This limit is lower than the one in append_words, so a long per-PC table is cut short before
  // it can crowd out the bitmap words that follow.
  for (u32 i = 0; i < DIRTY_RAM_PC_TABLE_SIZE && s.size() <= 30719; i++) {
    const DirtyRamPcEntry &e = g_dirty_ram_pc_table[i];
    // Table slots without an address or without a dispatch carry no statistics and are skipped.
    if (!e.pc || !e.dispatches) continue;
    // The reply keys differ from the field names: hits is the dispatches counter and entries is
    // not_chained.
    reply_appendf(s, "%s{\"pc\":\"0x%08X\",\"hits\":%" PRIu64 ",\"insns\":%" PRIu64 ",\"entries\":%" PRIu64 "}", first ? "" : ",",
                  e.pc, e.dispatches, e.insns, e.not_chained);
    first = false;
  }
  s += "],\"dirty_bitmap_words\":[";
  append_words(s, dirty_ram_get_bitmap_word);
  u64 mismatches = 0;
  // Zero initialization gives every printed field a defined value even if the call below leaves
  // some of them untouched.
  PsxTextMismatch last{};
  dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
  reply_appendf(s,
                "],\"text_native_blocked\":%" PRIu64 ",\"text_diverged_pages\":%u,\"text_exact_mismatches\":%" PRIu64
                ",\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
                "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
                dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(), mismatches, last.range_start,
                last.range_len, last.addr, last.live_byte, last.ref_byte);
  append_words(s, dirty_ram_text_modified_bitmap_word);
  s += "],\"text_diverged_bitmap_words\":[";
  append_words(s, dirty_ram_text_diverged_bitmap_word);
  s += "]}\n";
  debug_server_send_line(s.c_str());
}

void handle_dirty_ram_unsupported(int id, const char *) {
  const std::string reason = json_escaped(g_dirty_ram_last_unsupported_reason);
  // The cast on the midblock counter makes the variadic argument match PRIu64 whatever the
  // counter's own width.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%" PRIu64 ",\"midblock\":%" PRIu64
                        ",\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,"
                        "\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                        id, g_dirty_ram_aborts, static_cast<u64>(g_dirty_ram_unsupported_midblock),
                        g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                        g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                        g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason.c_str());
}

void handle_dirty_block_log(int id, const char *line) {
  const HexRange r = hex_range(line, "target_lo", "target_hi");
  (void)json_get_int(line, "count", 0);
  std::string s;
  log_header(s, id, g_dirty_ram_block_log_seq, r);
  int emitted = 0;
  const DirtyRamBlockLog &e = g_dirty_ram_block_log;
  // The sequence test keeps an empty log from showing its unwritten record, since a target of 0
  // would pass the default range. A filtered-out record gives available 1 but emitted 0.
  if (g_dirty_ram_block_log_seq && r.lo <= e.target && e.target < r.hi) {
    append_block_entry(s, e, true, false);
    emitted = 1;
  }
  reply_appendf(s, "],\"emitted\":%d}\n", emitted);
  debug_server_send_line(s.c_str());
}

// Passing a total of 0 gives the same reply shape as the block log, including the echoed range,
// with available 0 and an empty array.
void handle_dirty_flow_log(int id, const char *line) {
  const HexRange r = hex_range(line, "target_lo", "target_hi");
  (void)json_get_int(line, "count", 0);
  std::string s;
  log_header(s, id, 0, r);
  s += "],\"emitted\":0}\n";
  debug_server_send_line(s.c_str());
}

void handle_dirty_insn_log(int id, const char *line) {
  const HexRange r = hex_range(line, "pc_lo", "pc_hi");
  // Any nonzero value becomes 1, so the reply echoes a plain 0 or 1.
  const int changed_only = json_get_int(line, "changed_only", 0) ? 1 : 0;
  (void)json_get_int(line, "count", 0);
  const u64 total = g_dirty_ram_insn_log_seq;
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64
                ",\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d,\"entries\":[",
                id, total, static_cast<u64>(total ? 1 : 0), r.lo, r.hi, changed_only);
  int emitted = 0;
  const DirtyRamInsnLog &e = g_dirty_ram_insn_log;
  // The changed_only test looks at s0 alone: an instruction that alters just v0 is left out, while
  // s0 going from 5 to 6 is shown.
  if (total && r.lo <= e.pc && e.pc < r.hi && (!changed_only || e.before_s0 != e.after_s0)) {
    append_insn_entry(s, e, true, false);
    emitted = 1;
  }
  reply_appendf(s, "],\"emitted\":%d}\n", emitted);
  debug_server_send_line(s.c_str());
}

// Takes no address range and no changed_only filter. With an empty log the file is still written,
// holding an empty array, and the reply reports 0 entries.
void handle_dirty_insn_dump_file(int id, const char *line) {
  std::string body;
  int n = 0;
  if (g_dirty_ram_insn_log_seq) {
    append_insn_entry(body, g_dirty_ram_insn_log, true, true);
    n = 1;
  }
  dump_log_file(id, line, "dirty_insn_log.json", body, n);
}

// Uses the file field order, which differs from the live block reply, so readers should go by key
// and not by position.
void handle_dirty_block_dump_file(int id, const char *line) {
  std::string body;
  int n = 0;
  if (g_dirty_ram_block_log_seq) {
    append_block_entry(body, g_dirty_ram_block_log, true, true);
    n = 1;
  }
  dump_log_file(id, line, "dirty_block_log.json", body, n);
}

void handle_fntrace_arm(int id, const char *line) {
  u32 target = 0;
  // A missing target is an error, whereas an explicit zero is handed to fntrace_arm and answered
  // with a bare ok, without target or armed count.
  if (!dbg_get_hex_arg(line, "target", &target)) return dbg_reply_error(id, "missing target");
  fntrace_arm(target);
  if (target == 0) return dbg_reply_ok(id);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                        static_cast<u32>(fntrace_arm_count()));
}

void handle_fntrace_arm_clear(int id, const char *) {
  fntrace_arm_clear();
  dbg_reply_ok(id);
}

void handle_fntrace_armed(int id, const char *) {
  const int n = fntrace_arm_count();
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, static_cast<u32>(n));
  for (int i = 0; i < n; i++) reply_appendf(s, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(static_cast<u32>(i)));
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_fntrace_clear(int id, const char *) {
  fntrace_clear();
  dbg_reply_ok(id);
}

// Two modes share one formatter. Giving seq_lo or seq_hi selects a window listed from old to new;
// giving neither lists from the newest record backwards, and the reply then shows both bounds as
// 0.
void handle_fntrace_dump(int id, const char *line) {
  const HexRange r = hex_range(line, "target_lo", "target_hi");
  unsigned long long seq_lo = 0, seq_hi = 0;
  const bool has_lo = reply_get_u64(line, "seq_lo", &seq_lo) != 0;
  const bool has_hi = reply_get_u64(line, "seq_hi", &seq_hi) != 0;
  const int count = reply_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(FNTRACE_RING_SIZE));
  const u64 t = g_fntrace_seq;
  const u64 avail = t < FNTRACE_RING_SIZE ? t : FNTRACE_RING_SIZE;
  // Since avail is at most t, this subtraction cannot wrap, and a ring that has not filled yet
  // starts at sequence 0.
  const u64 oldest = t - avail;
  const bool window = has_lo || has_hi;
  u64 lo = 0, hi = 0;
  if (window) {
    // A seq_hi that is absent, zero or beyond the total means up to the newest record. With 500
    // records still held, seq_lo 100 and seq_hi 0 select 100 to 499.
    hi = has_hi && seq_hi && seq_hi <= t ? seq_hi : t;
    lo = has_lo ? seq_lo : 0;
    if (lo < oldest) lo = oldest;
    // A start past the end collapses to an empty window, so with a total of 500 a seq_lo of 700
    // reports both bounds as 500.
    if (lo > hi) lo = hi;
  }
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"seq_lo\":%" PRIu64 ",\"seq_hi\":%" PRIu64
                ",\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                id, t, avail, lo, hi, r.lo, r.hi, static_cast<u32>(fntrace_arm_count()));
  int emitted = 0;
  // The printed sequence comes from the caller, not from the record, so callers must stay between
  // oldest and t. Records outside the target range return early and do not count as emitted.
  const auto show = [&](u64 seq) {
    const FntraceEntry &e = g_fntrace_ring[seq % FNTRACE_RING_SIZE];
    if (e.target < r.lo || e.target >= r.hi) return;
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  emitted ? "," : "", seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
    emitted++;
  };
  if (window) {
    // Size is checked before each record, so the text can pass the limit by one record at most and
    // the closing part still follows.
    for (u64 seq = lo; seq < hi && emitted < count && s.size() <= 4194048; seq++) show(seq);
  } else {
    // The counter stays one above the record shown because t is the next sequence to be assigned.
    // This lets the unsigned loop stop at oldest 0 without wrapping.
    for (u64 seq = t; seq > oldest && emitted < count && s.size() <= 4194048; seq--) show(seq - 1);
  }
  reply_appendf(s, "],\"emitted\":%d}\n", emitted);
  debug_server_send_line(s.c_str());
}
