// Data-shard, lockstep and call fingerprint commands: switches and the reports their modules write.
#include <cstdio>
#include <cstring>

#include "core/dump_paths.h"

#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "overlay/datashard/data_shards.h"
#include "overlay/lockstep/lockstep.h"
#include "overlay/lockstep/xprobe.h"
#include "overlay/overlay_loader.h"

// Turns JSON requests from the debug client into calls on the overlay modules and sends back what
// they report. A handler applies the optional switches it finds, then lets the module write its
// JSON into a local buffer and wraps that in a reply with the request's id, so the report already
// reflects the new settings. The settings live in the modules, not here. Several report buffers
// are static, so these handlers must run one at a time. The fingerprint dump differs in writing a
// file and replying with its path.
void handle_data_shards(int id, const char *line) {
  const int enable = json_get_int(line, "enable", -1);
  // Only 0 and 1 switch anything; a missing key gives -1, which makes the command a plain query.
  if (enable == 0 || enable == 1) ds_set_enabled(enable);
  char buf[1024];
  ds_stats_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, buf);
}

// "lo" and "hi" set the frame window only together; a lone bound changes nothing.
void handle_lockstep(int id, const char *line) {
  const int lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
  const int record_only = json_get_int(line, "record_only", -1);
  if (record_only >= 0) ls_set_record_only(record_only);
  if (lo >= 0 && hi >= 0) ls_set_window(static_cast<u32>(lo), static_cast<u32>(hi));
  static char buf[4096];
  ls_get_diverge_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}\n", id, buf);
}

// Follows the same rules as handle_lockstep, but through the separate ls_func_ calls.
void handle_lockstep_func(int id, const char *line) {
  const int lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
  const int record_only = json_get_int(line, "record_only", -1);
  if (record_only >= 0) ls_func_set_record_only(record_only);
  if (lo >= 0 && hi >= 0) ls_func_set_window(static_cast<u32>(lo), static_cast<u32>(hi));
  static char buf[8192];
  ls_get_func_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}\n", id, buf);
}

// The file is named by the client, so it is kept inside the dump folder like every other dump.
void handle_overlay_fp_dump(int id, const char *line) {
  char requested[512];
  // The server refused a longer name than the buffer holds before the command ran.
  const char *req = json_get_str(line, "path", requested, sizeof requested);
  char path[4096];
  const char *error = nullptr;
  if (!dbg_resolve_dump_path(req, "overlay_fp.json", path, sizeof path, &error)) {
    dbg_reply_error(id, error);
    return;
  }
  int entries = 0;
  std::string why;
  const int ok = dbg_write_file_atomic(
      path,
      [](std::FILE *f, void *user) {
        *static_cast<int *>(user) = overlay_fp_write(f);
        // overlay_fp_write returns an entry count, not a status, so the stream's error flag
        // decides whether the write succeeded.
        return std::ferror(f) ? 0 : 1;
      },
      &entries, nullptr, &why);
  if (!ok) {
    dbg_reply_error(id, why.c_str());
    return;
  }
  const std::string esc = json_escaped(path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc.c_str(), entries);
}

// A missing number is passed on as 0, so this command arms the probe even without arguments.
void handle_xprobe_arm(int id, const char *line) {
  const int frame_trip = json_get_int(line, "frame_trip", 0), stk_kb = json_get_int(line, "stk_kb", 0),
            warmup = json_get_int(line, "warmup", 0);
  dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}\n", id, frame_trip,
                        stk_kb, warmup);
}

// Without "targets" the list is only reported; an empty text clears it.
void handle_xprobe_watch(int id, const char *line) {
  char targets[512];
  if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
  const int count = dirty_ram_xprobe_watch_count();
  char list[768];
  int n = 0;
  list[0] = '\0';
  for (int i = 0; i < count; ++i) {
    u32 a = 0;
    if (!dirty_ram_xprobe_watch_get(i, &a)) break;
    char item[16];
    const int w = std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", a);
    // The first address takes 12 characters and later ones 13, so 57 fit (12 + 56 * 13 = 740) and
    // a 58th would reach 753. The reply's "count" still gives the full number.
    if (n + w > 743) break;
    std::memcpy(list + n, item, static_cast<size_t>(w) + 1);
    n += w;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}\n", id, count, list,
                        count ? ""
                              : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of "
                                "what the game calls; pass targets=0x... to watch\"");
}

void handle_xprobe(int id, const char *) {
  // Static because 56000 bytes is a lot of stack; the next call overwrites it.
  static char buf[56000];
  dirty_ram_xprobe_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}\n", id, buf);
}
