// Motion-decoder and movie-playback commands.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "debug/mdec_json.h"
#include "devices/mdec/mdec.h"
#include "devices/pad.h"
#include "disc/cdrom_debug.h"
#include "disc/cdrom_speed.h"
#include "debug/host_diag_hooks.h"

namespace {

// Serves twice in the trace command: as the width of the default sequence window and as the
// default entry count.
constexpr u64 DEFAULT_WINDOW = 256;
// Reply space reserved for each trace entry. Ten entries give 10 * 384 + 256 = 4096 bytes.
constexpr int ENTRY_TEXT_BYTES = 384;

// "seq_lo"/"seq_hi": decimal, 0x-hexadecimal or octal text of at most 31 characters.
bool get_u64(const char *line, const char *key, u64 *out) {
  char buf[32];
  // A missing key leaves *out untouched, so callers load their default first and may ignore the
  // result.
  if (!json_get_str(line, key, buf, sizeof buf)) return false;
  *out = std::strtoull(buf, nullptr, 0);
  return true;
}

}  // namespace

void handle_mdec_state(int id, const char *) {
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  char members[1024];
  debug_mdec_state_members(members, sizeof members, s);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s,\"trace_total\":%llu}", id, members,
                        static_cast<unsigned long long>(mdec_debug_get_event_total()));
}

// Returns events by sequence number. The requested window is cut to what the ring still holds, and
// the reply states the bounds after that cut.
void handle_mdec_trace(int id, const char *line) {
  const u64 total = mdec_debug_get_event_total();
  // Sequence number of the oldest event still held. The comparison comes first because the
  // unsigned subtraction would wrap while the ring is filling.
  const u64 oldest = total > MDEC_TRACE_ENTRIES ? total - MDEC_TRACE_ENTRIES : 0;
  // With 1000 events in total the default window is 744 to 1000; with 100 it starts at 0.
  u64 seq_lo = total > DEFAULT_WINDOW ? total - DEFAULT_WINDOW : 0;
  u64 seq_hi = total;
  get_u64(line, "seq_lo", &seq_lo);
  if (get_u64(line, "seq_hi", &seq_hi) && seq_hi > total) seq_hi = total;
  int count = json_get_int(line, "count", static_cast<int>(DEFAULT_WINDOW));
  if (count < 1) count = 1;
  if (count > static_cast<int>(MDEC_TRACE_ENTRIES)) count = static_cast<int>(MDEC_TRACE_ENTRIES);

  auto *events = static_cast<MdecTraceEvent *>(std::malloc(sizeof(MdecTraceEvent) * static_cast<size_t>(count)));
  if (!events) {
    dbg_reply_error(id, "oom");
    return;
  }
  if (seq_lo < oldest) seq_lo = oldest;
  const u32 n = mdec_debug_copy_events(seq_lo, seq_hi, events, static_cast<u32>(count));
  // Sized from the number of events copied, not the number asked for, plus 256 bytes for the
  // header and closing text.
  const size_t cap = static_cast<size_t>(n) * ENTRY_TEXT_BYTES + 256;
  char *text = static_cast<char *>(std::malloc(cap));
  if (!text) {
    std::free(events);
    dbg_reply_error(id, "oom");
    return;
  }
  using ull = unsigned long long;
  size_t len = static_cast<size_t>(std::snprintf(
      text, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
      ull(total), ull(oldest), ull(seq_lo), ull(seq_hi)));
  // An entry may begin below this position. For ten entries it is 3712 of 4096 bytes, which leaves
  // at least 384 for that entry and the tail. With no entries it is 0 and the loop is skipped.
  const size_t stop = n ? static_cast<size_t>(n) * ENTRY_TEXT_BYTES - 128 : 0;
  for (u32 i = 0; i < n && len < stop; ++i) {
    if (i) text[len++] = ',';
    const int w = debug_mdec_trace_entry(text + len, cap - len, events[i]);
    if (w > 0) len += static_cast<size_t>(w);
  }
  std::snprintf(text + len, cap - len, "],\"emitted\":%u}", n);
  debug_server_send_line(text);
  std::free(text);
  std::free(events);
}

// Combines the movie-skip configuration with decoder, XA, CD interrupt and pad readings in one
// reply, so they can be compared side by side.
void handle_fmv_state(int id, const char *) {
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  int auto_skip = 0, hold = 0;
  uint32_t table = 0, movie = 0;
  const char *path = nullptr;
  // The hook is optional. Without it the zeros above are reported and the path reads "(null)".
  if (g_debug_host_diag.fmv_config) g_debug_host_diag.fmv_config(&auto_skip, &table, &movie, &hold, &path);
  // Escaped because a path can hold backslashes or quotes, which would break the JSON string.
  const std::string escaped = json_escaped(path ? path : "(null)");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
      "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, escaped.c_str(), auto_skip, hold, table, movie, mdec_get_decode_count(), s.mb_done, s.out_words_read,
      cdrom_xa_stream_active(), static_cast<unsigned long long>(cdrom_get_dataready_fires()),
      static_cast<unsigned long long>(psx_interrupt_cdrom_deliveries()), sio_get_pad_buttons());
}

void handle_mdec_trace_clear(int id, const char *) {
  mdec_debug_clear();
  dbg_reply_ok(id);
}
