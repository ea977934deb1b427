// The restore, thread, saved-register and probe traces, and the guest core's thread-context ring.
//
// The core reports thread and restore events through hooks that record nothing yet, so the four
// traces hold no records: their dumps answer the empty shapes below and their clears only reset
// the sequences. The context ring is the core's own and is read as it stands.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/threads.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"

namespace {

// Answers the dump, statistics and clear commands for four traces, each represented by one
// sequence number, and dumps the context ring owned by the guest core. The trace handlers reply
// with fixed, empty entry lists around the current sequence, and each clear sets its own sequence
// to 0. The context ring handler is the one that walks real records, reading the core's counter
// and array without changing them.
u64 s_restore_trace_seq = 0;
u64 s_thread_trace_seq = 0;
u64 s_sreg_trace_seq = 0;
// Separate from the PC probes: clearing this sequence doesn't touch the probe slots or samples.
u64 s_probe_trace_seq = 0;

// The default of -1 makes a missing key and a negative value look the same, so both are refused
// together.
int missing_or_negative(const char *line, const char *key) { return json_get_int(line, key, -1) < 0; }

}  // namespace

void handle_restore_trace(int id, const char *line) {
  (void)reply_clamp(json_get_int(line, "count", 200), 0, 65536);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"entries\":[]}", id,
                        s_restore_trace_seq, 0);
}

void handle_restore_trace_window(int id, const char *line) {
  // byte_seq is required even though the entry list is empty; the accepted value is echoed in the
  // reply.
  if (missing_or_negative(line, "byte_seq")) return dbg_reply_error(id, "missing byte_seq");
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  (void)json_get_int(line, "before", 8);
  (void)json_get_int(line, "after", 16);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
                        id, s_restore_trace_seq, 0, byte_seq);
}

void handle_restore_trace_clear(int id, const char *) {
  s_restore_trace_seq = 0;
  dbg_reply_ok(id);
}

void handle_thread_trace(int id, const char *line) {
  (void)reply_clamp(json_get_int(line, "count", 200), 0, 2048);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"entries\":[],\"emitted\":0,\"oldest_seq\":%d}",
                        id, s_thread_trace_seq, 0, 0);
}

void handle_thread_trace_clear(int id, const char *) {
  s_thread_trace_seq = 0;
  dbg_reply_ok(id);
}

void handle_thread_ctx_ring(int id, const char *line) {
  // A count of 0 is allowed and returns the totals with an empty list.
  const u64 count = static_cast<u64>(reply_clamp(json_get_int(line, "count", 64), 0, 256));
  // Read once, so the header and the slot calculation below work from the same number even if the
  // core's counter moves on.
  const u64 total = g_thread_ctx_seq;
  const u64 avail = total < PSX_THREAD_CTX_RING_SIZE ? total : PSX_THREAD_CTX_RING_SIZE;
  const u64 shown = count < avail ? count : avail;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total, avail);
  for (u64 i = 0; i < shown; i++) {
    // Shows the latest records, oldest of them first. With 10 taken and 4 shown, i runs over
    // numbers 6 to 9, and the modulo turns each number into its slot. Since shown never exceeds
    // total, the subtraction can't wrap.
    const PsxThreadCtxEntry &e = g_thread_ctx_ring[(total - shown + i) % PSX_THREAD_CTX_RING_SIZE];
    reply_appendf(s,
                  "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                  "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                  i ? "," : "", e.seq, e.frame, e.restore ? "restore" : "save", e.tcb, e.resume_pc, e.sp, e.ra, e.sr, e.epc);
  }
  s += "]}\n";
  debug_server_send_line(s.c_str());
}

void handle_sreg_trace_dump(int id, const char *line) {
  (void)reply_clamp(json_get_int(line, "count", 256), 1, 4096);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"oldest_seq\":%d,\"entries\":[],\"emitted\":0}",
                        id, s_sreg_trace_seq, 0, 0);
}

// A fixed answer: the request isn't read, and total is the constant 0, not s_sreg_trace_seq.
void handle_sreg_trace_find(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
}

void handle_sreg_trace_stats(int id, const char *) {
  // The capacity is a constant in the reply and isn't tied to an allocated ring here.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"capacity\":%u}", id, s_sreg_trace_seq, 0,
                        262144u);
}

void handle_sreg_trace_clear(int id, const char *) {
  s_sreg_trace_seq = 0;
  dbg_reply_ok(id);
}

void handle_probe_trace(int id, const char *line) {
  (void)reply_clamp(json_get_int(line, "count", 200), 0, 65536);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"entries\":[", id, s_probe_trace_seq, 0);
  // Closes the object opened by the call before it, so the two sends must stay together and in
  // this order.
  debug_server_send_fmt("]}\n");
}

void handle_probe_clear(int id, const char *) {
  s_probe_trace_seq = 0;
  dbg_reply_ok(id);
}
