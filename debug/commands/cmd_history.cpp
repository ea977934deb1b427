// The frame history and the snapshot slots.
#include <cstdlib>
#include <cstring>

#include "debug/commands/commands.h"
#include "debug/debug_internal.h"

// Serves queries on a ring of per-frame records and manages the four snapshot addresses. Frame f
// lives in slot f % FRAME_HISTORY_SIZE, and the readable window runs from this function's result
// to s_history_count - 1; with a size of 100 and a count of 250 that is 150 to 249. Lookups of
// requested frames go through record_for, which checks the window and then the slot's own frame
// number. The two range commands share one walker and differ only in how they print a recorded or
// an absent frame.
static u64 history_oldest() { return s_history_count >= FRAME_HISTORY_SIZE ? s_history_count - FRAME_HISTORY_SIZE : 0; }

// The record of frame f, or null when it is outside the window or was overwritten.
static const FrameHistoryEntry *record_for(u64 f, const char **error) {
  // The null test covers a ring that was not allocated, and the two bounds keep f inside the
  // window.
  if (!s_frame_history || f >= s_history_count || f < history_oldest()) {
    *error = "frame not in buffer";
    return nullptr;
  }
  const FrameHistoryEntry *e = &s_frame_history[f % FRAME_HISTORY_SIZE];
  // Records store a 32-bit frame number, so f is cut to 32 bits before comparing. A mismatch means
  // that the slot holds some other frame, whose data must not be returned as f.
  if (e->frame != static_cast<u32>(f)) {
    *error = "frame record mismatch";
    return nullptr;
  }
  // Points into the ring itself: callers must not free it, and it is good only until the slot is
  // written again.
  return e;
}

// An empty history reports 0 for both oldest and newest, the same as a history holding just frame
// 0, so clients have to look at "count" to tell them apart.
void handle_history(int id, const char *) {
  const u64 count = s_history_count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        static_cast<unsigned long long>(count), static_cast<unsigned long long>(history_oldest()),
                        static_cast<unsigned long long>(count ? count - 1 : 0));
}

void handle_get_frame(int id, const char *line) {
  const int frame = json_get_int(line, "frame", -1);
  if (frame < 0) return dbg_reply_error(id, "missing frame");
  const char *error = nullptr;
  const FrameHistoryEntry *e = record_for(static_cast<u64>(frame), &error);
  if (!e) return dbg_reply_error(id, error);
  // Allocated only after the checks that can return early, so the single free at the end is
  // enough.
  char *buf = static_cast<char *>(std::malloc(8192));
  if (!buf) return dbg_reply_error(id, "alloc failed");
  // The name goes inside a JSON string, so characters such as quotes have to be escaped. The
  // string must be a named local because its c_str() is used below.
  const std::string func = json_escaped(e->last_func);
  int len = std::snprintf(
      buf, 8192,
      "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
      "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,"
      "\"disabled\":%d},\"pad_buttons\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,"
      "\"total_dispatches\":%llu,\"last_func\":\"%s\",\"gpr\":[",
      id, e->frame, e->verify_pass, e->diff_count, e->sr, e->cause, e->epc, e->i_stat, e->i_mask, e->disp_x, e->disp_y,
      e->disp_w, e->disp_h, e->disp_off, e->pad_buttons, e->sio_stat, e->sio_ctrl, e->dispatch_count,
      static_cast<unsigned long long>(e->total_dispatches), func.c_str());
  // len moves on by what each call wrote, so the next register starts on the previous terminator.
  // Each takes at most 13 characters with its comma, 415 for all 32.
  for (int i = 0; i < 32; ++i) len += std::snprintf(buf + len, 8192 - static_cast<size_t>(len), "%s\"0x%08X\"", i ? "," : "", e->gpr[i]);
  std::snprintf(buf + len, 8192 - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

// On 0 the error reply has already been sent, so the caller must return without replying again.
static int read_range_keys(int id, const char *line, int *start, int *end) {
  *start = json_get_int(line, "start", -1);
  *end = json_get_int(line, "end", -1);
  if (*start < 0 || *end < 0) {
    dbg_reply_error(id, "missing start/end");
    return 0;
  }
  // Both ends are included, so 0..199 is the largest span from 0 and 0..200 is refused. An end
  // below start passes and yields an empty list.
  if (static_cast<long long>(*end) - *start >= 200) {
    dbg_reply_error(id, "max 200 frames per request");
    return 0;
  }
  return 1;
}

// One reply listing frames start..end: each recorded frame through `present`, each missing one
// through `absent`. cap bounds the reply (200 frames of the longer form fit).
static void reply_frame_window(int id, const char *line, size_t cap, const char *key,
                               int (*present)(char *out, size_t room, const char *sep, const FrameHistoryEntry *e),
                               int (*absent)(char *out, size_t room, const char *sep, int frame)) {
  int start, end;
  // The range is checked before the allocation, so a refused request has nothing to free.
  if (!read_range_keys(id, line, &start, &end)) return;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) return dbg_reply_error(id, "alloc failed");
  // The window is walked in 64 bits: an end of 2147483647 would overflow an int counter and
  // never stop. Each entry must fit whole with room left for the closing "]}".
  size_t len = static_cast<size_t>(std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"%s\":[", id, key));
  for (i64 f = start; f <= static_cast<i64>(end); ++f) {
    const char *error = nullptr;
    const FrameHistoryEntry *e = record_for(static_cast<u64>(f), &error);
    // The separator can depend on f alone because every frame, recorded or not, prints an item.
    const char *sep = f > start ? "," : "";
    // The 3 bytes held back are for "]}" and the terminator.
    const size_t room = cap - len - 3;
    // Both printers must write the separator first, stay within room and return snprintf's result,
    // which the check below relies on.
    const int n = e ? present(buf + len, room, sep, e) : absent(buf + len, room, sep, static_cast<int>(f));
    // snprintf returns the full length even when it cuts the text. Such a partial item is dropped
    // by ending the string at len again, and the reply closes with the items that fit.
    if (n < 0 || static_cast<size_t>(n) >= room) {
      buf[len] = '\0';
      break;
    }
    len += static_cast<size_t>(n);
  }
  std::snprintf(buf + len, cap - len, "]}");
  debug_server_send_line(buf);
  std::free(buf);
}

// A missing frame still gets an object with its number and "available" false, so each item names
// its own frame.
void handle_frame_range(int id, const char *line) {
  reply_frame_window(
      id, line, 51456, "frames",
      [](char *out, size_t room, const char *sep, const FrameHistoryEntry *e) {
        return std::snprintf(out, room, "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                             sep, e->frame, e->verify_pass, e->sr, e->i_stat, e->pad_buttons);
      },
      [](char *out, size_t room, const char *sep, int frame) {
        return std::snprintf(out, room, "%s{\"frame\":%d,\"available\":false}", sep, frame);
      });
}

// Missing frames become null and keep their place, so position gives the frame: with start = 100
// the third item is frame 102.
void handle_frame_timeseries(int id, const char *line) {
  reply_frame_window(
      id, line, 64256, "ts",
      [](char *out, size_t room, const char *sep, const FrameHistoryEntry *e) {
        return std::snprintf(out, room,
                             "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
                             sep, e->frame, e->verify_pass, e->sr, e->i_stat, e->i_mask, e->pad_buttons, e->dispatch_count);
      },
      [](char *out, size_t room, const char *sep, int) { return std::snprintf(out, room, "%snull", sep); });
}

void handle_first_failure(int id, const char *) {
  // Goes from the oldest frame to the newest, so the first hit is the earliest failure still held.
  // The null test in the condition skips the loop when there is no ring.
  for (u64 f = history_oldest(); s_frame_history && f < s_history_count; ++f) {
    const FrameHistoryEntry &e = s_frame_history[f % FRAME_HISTORY_SIZE];
    // Passes over slots that hold another frame as well as frames that verified; only a
    // verify_pass of 0 counts as a failure.
    if (e.frame != static_cast<u32>(f) || e.verify_pass != 0) continue;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, e.frame, e.diff_count);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Reads memory as it was saved with the frame. The addresses come from the record, so changing the
// slots later does not alter what an old frame answers.
void handle_read_frame_ram(int id, const char *line) {
  const int frame = json_get_int(line, "frame", -1);
  if (frame < 0) return dbg_reply_error(id, "missing frame");
  if (!s_frame_history) return dbg_reply_error(id, "ring buffer not allocated");
  u32 addr = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) return dbg_reply_error(id, "missing addr");
  int len = json_get_int(line, "len", 1);
  if (len < 1) len = 1;
  // A region holds 128 bytes, so a longer read could never match.
  if (len > 128) len = 128;
  const char *error = nullptr;
  const FrameHistoryEntry *e = record_for(static_cast<u64>(frame), &error);
  if (!e) return dbg_reply_error(id, error);
  for (int r = 0; r < 4; ++r) {
    const u32 base = e->snap_addr[r];
    const u32 last = addr + static_cast<u32>(len);
    // The whole request must lie in one region. With base 0x80010000, addr 0x80010010 and len 16
    // fit, but addr 0x80010070 and len 32 end at 0x80010090, past 0x80010080. A base of 0 marks an
    // empty slot, and last < addr catches a sum that wrapped around 32 bits. Addresses are
    // compared as given, without mirroring.
    if (!base || base > addr || last > base + 128 || last < addr) continue;
    // Two digits for each of up to 128 bytes, plus the terminator.
    char hex[257];
    for (int i = 0; i < len; ++i) std::snprintf(hex + 2 * i, 3, "%02x", e->snap[r][addr - base + static_cast<u32>(i)]);
    hex[2 * len] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, frame, addr, len,
                          hex);
    return;
  }
  dbg_reply_error(id, "address not in any snapshot region for this frame");
}

// Only changes the slot's settings and reads no memory here. Address 0 is how a client switches a
// slot off.
void handle_set_snapshot(int id, const char *line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot > 3) return dbg_reply_error(id, "invalid slot (0-3)");
  u32 addr = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) return dbg_reply_error(id, "missing addr");
  s_snapshot_addrs[slot] = addr;
  s_snapshot_active[slot] = addr ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// Lists all four slots, inactive ones too, so the client sees which are free.
void handle_get_snapshots(int id, const char *) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,\"addr\":\"0x%08X\",\"active\":%d},"
      "{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,\"addr\":\"0x%08X\",\"active\":%d}]}",
      id, s_snapshot_addrs[0], static_cast<int>(s_snapshot_active[0]), s_snapshot_addrs[1],
      static_cast<int>(s_snapshot_active[1]), s_snapshot_addrs[2], static_cast<int>(s_snapshot_active[2]),
      s_snapshot_addrs[3], static_cast<int>(s_snapshot_active[3]));
}
