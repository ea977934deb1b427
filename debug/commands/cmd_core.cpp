// Liveness, quit, and the event ring commands.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fatal.h"
#include "debug/commands/commands.h"
#include "core/debug_state.h"
#include "debug/debug_internal.h"
#include "debug/exec_hooks.h"
#include "debug/trace_rings.h"

void handle_ping(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d}", id,
                        static_cast<unsigned long long>(s_frame_count),
                        static_cast<unsigned long long>(crash_trace_unknown_seq_get()), crash_trace_unknown_unique_count());
}

void handle_quit(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  psx_crash_trace_set_exit_origin("tcp_quit");
  // debug_server_poll hands the reply back, shuts the server down and ends the process.
  s_quit_requested = 1;
}

// The command's slot is kept so that the table's numbering stays as clients know it; it has
// nothing to do here, and says so rather than leaving the client with a closed connection.
void handle_synth_recurse(int id, const char *) { dbg_reply_error(id, "synth_recurse has no effect in this build"); }

void handle_event_ring_dump(int id, const char *line) {
  char requested[4096];
  // The server refused a longer name than the buffer holds before the command ran.
  const char *req = json_get_str(line, "path", requested, sizeof requested);
  char path[4096];
  const char *error = nullptr;
  if (!dbg_resolve_dump_path(req, "event_ring.json", path, sizeof path, &error)) {
    dbg_reply_error(id, error);
    return;
  }
  int err = 0;
  std::string why;
  const int n = event_ring_dump_file(path, &err, &why);
  if (n < 0) {
    if (why.empty()) why = std::string("cannot write ") + path + ": " + std::strerror(err);
    dbg_reply_error(id, why.c_str());
    return;
  }
  const std::string esc = json_escaped(path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc.c_str(), n);
}

void handle_event_ring_tail(int id, const char *line) {
  int n = json_get_int(line, "n", 64);
  if (n < 1) n = 1;
  if (n > 4000) n = 4000;
  const int size = (n + 2) * 256;
  char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
  if (!buf) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  event_ring_dump_json(buf, size, n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, buf);
  std::free(buf);
}

void handle_event_ring_clear(int id, const char *) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}
