// The geometry engine's registers and its trace rings.
#include <cinttypes>
#include <new>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "devices/gte/gte_projection.h"

namespace {

// Lets the engine write its entries as JSON text into a buffer of entries × per_entry + 256
// bytes; the number written, or -1 when the buffer cannot be had.
int trace_text(std::vector<char> &buf, int entries, int per_entry, int (*writer)(char *, int, int)) {
  // The buffer size follows the requested entry count, so a failed allocation is caught here and
  // becomes a return value, which the handlers answer with an "oom" error.
  try {
    // Filling with zeros keeps the text terminated even if the writer puts nothing in. 512 entries
    // of 720 bytes ask for 368896 bytes, which still fits the int passed to the writer.
    buf.assign(static_cast<size_t>(entries) * static_cast<size_t>(per_entry) + 256, '\0');
  } catch (const std::bad_alloc &) {
    return -1;
  }
  const int n = writer(buf.data(), static_cast<int>(buf.size()), entries);
  // The callers print the buffer with %s, so the last byte is forced to zero whatever the writer
  // left there.
  buf.back() = '\0';
  // A negative writer result becomes 0, so that -1 stands for a failed allocation alone.
  return n < 0 ? 0 : n;
}

}  // namespace

void handle_gte_state(int id, const char *) {
  // The registers are read straight through s_cpu, so without a context the command must stop
  // here.
  if (!s_cpu) return dbg_reply_error(id, "no cpu");
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"gte_exec\":%" PRIu64 ",\"gte_ctrl\":[", id, gte_get_exec_count());
  for (int i = 0; i < 32; i++) reply_appendf(s, "%s\"0x%08X\"", i ? "," : "", s_cpu->cop2_ctrl[i]);
  s += "],\"gte_data\":[";
  for (int i = 0; i < 32; i++) reply_appendf(s, "%s\"0x%08X\"", i ? "," : "", s_cpu->cop2_data[i]);
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_gte_ring_dump(int id, const char *line) {
  // The lower bound of 1 keeps the size computed in trace_text positive, and the upper bound
  // limits the memory one request can take.
  const int count = reply_clamp(json_get_int(line, "count", 64), 1, 512);
  (void)json_get_int(line, "newest", 0);
  (void)json_get_int(line, "frame", 0);
  std::vector<char> buf;
  const int n = trace_text(buf, count, 720, gte_rtp_ring_dump_json);
  if (n < 0) return dbg_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"emitted\":%d,\"entries\":[%s]}", id,
                        gte_rtp_ring_total(), n, buf.data());
}

void handle_gte_intpl_dump(int id, const char *line) {
  const int count = reply_clamp(json_get_int(line, "count", 64), 1, 512);
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  (void)json_get_int(line, "newest", 0);
  (void)json_get_int(line, "frame", 0);
  std::vector<char> buf;
  const int n = trace_text(buf, count, 420, gte_intpl_ring_dump_json);
  if (n < 0) return dbg_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                        gte_intpl_ring_total(), n, offset, buf.data());
}

void handle_gte_frame_stats(int id, const char *line) {
  // The default of 120 frames at 96 bytes each gives a buffer of 11776 bytes.
  const int frames = reply_clamp(json_get_int(line, "frames", 120), 1, 512);
  std::vector<char> buf;
  const int n = trace_text(buf, frames, 96, gte_fstat_dump_json);
  if (n < 0) return dbg_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, n, buf.data());
}

void handle_gte_latch_dump(int id, const char *line) {
  // The limit is 256 here, half that of the other dumps, so the buffer tops out at 184576 bytes.
  const int count = reply_clamp(json_get_int(line, "count", 64), 1, 256);
  std::vector<char> buf;
  const int n = trace_text(buf, count, 720, gte_latch_dump_json);
  if (n < 0) return dbg_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":%" PRIu64 ",\"emitted\":%d,\"entries\":[%s]}", id,
                        gte_latch_total(), n, buf.data());
}
