// Data-shard, lockstep and call fingerprint commands: switches and the reports their modules write.
#include <cstdio>
#include <cstring>

#include "core/dump_paths.h"

#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "overlay/datashard/data_shards.h"
#include "overlay/lockstep/lockstep.h"
#include "overlay/overlay_loader.h"

void handle_data_shards(int id, const char *line) {
  const int enable = json_get_int(line, "enable", -1);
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
  const char *req = json_get_str(line, "path", requested, sizeof requested);
  if (req && std::strlen(req) >= sizeof requested - 1) {
    dbg_reply_error(id, "path too long");
    return;
  }
  char path[4096];
  const char *error = nullptr;
  if (!dbg_resolve_dump_path(req, "overlay_fp.json", path, sizeof path, &error)) {
    dbg_reply_error(id, error);
    return;
  }
  int entries = 0;
  int open_failed = 0;
  const int ok = dbg_write_file_atomic(
      path,
      [](std::FILE *f, void *user) {
        *static_cast<int *>(user) = overlay_fp_write(f);
        return std::ferror(f) ? 0 : 1;
      },
      &entries, &open_failed);
  if (!ok) entries = -1;
  char esc[1024];
  json_escape_string(esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, esc, entries);
}
