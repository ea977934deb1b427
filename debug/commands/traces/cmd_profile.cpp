// Where the emulation thread spends its time (the phase sampler's profile and hot addresses),
// run-time switches with their statistics, the parity and device trace rings, game options and
// the code-emitter profile.
#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "config/game_options.h"
#include "core/clock.h"
#include "core/vsync_query.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/exec_hooks.h"
#include "debug/phase_sampler.h"
#include "debug/trace_rings.h"

namespace {

// Answers the commands that report where time goes, flip run-time switches and dump or control two
// trace rings. The profile matches whole seconds of this monotonic clock against the stamps in the
// sampler's 64 slots, so both must count the same seconds. Sampler counters are read one by one
// with relaxed atomics, so a reply isn't an exact snapshot. Switch and control handlers apply the
// request first and then report the resulting state. The ring dumps copy records into a vector,
// filter or fold them, and send one JSON string.
u64 monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u) / 1000u;
}

// A switch key acts only when it is exactly 0 or 1.
int switch_value(const char *line, const char *key) {
  // A missing key, 2 or -5 all give -1, which callers test with >= 0 and take as no change.
  const int v = json_get_int(line, key, -1);
  return v == 0 || v == 1 ? v : -1;
}

// An empty total gives a share of 0 instead of a division by zero.
double share(u64 part, u64 whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

}  // namespace

void handle_phase_profile(int id, const char *line) {
  // The slots repeat every 64 seconds. Looking back at most 62 keeps clear of the slot being
  // filled: at second 1000, which uses slot 40, the reads run from 999 in slot 39 back to 938 in
  // slot 42.
  const int window = reply_clamp(json_get_int(line, "window", 10), 1, 62);
  const u64 now = monotonic_seconds();
  u32 total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
  // The current second is still being filled: only complete seconds count, and only slots whose
  // stamp says they hold that second.
  for (int k = 1; k <= window; k++) {
    // Soon after boot the clock can be smaller than the window, and the unsigned subtraction below
    // would wrap.
    if (now < static_cast<u64>(k)) break;
    const u64 sec = now - static_cast<u64>(k);
    const u32 slot = static_cast<u32>(sec & 63);
    // Second 999 and second 935 share slot 39. If no sample was stored for 999, the older stamp is
    // still there and its counts must not be added.
    if (s_phase_sec[slot].load(std::memory_order_relaxed) != sec) continue;
    total += s_phase_total[slot].load(std::memory_order_relaxed);
    interp += s_phase_interp[slot].load(std::memory_order_relaxed);
    native += s_phase_native[slot].load(std::memory_order_relaxed);
    stat += s_phase_static[slot].load(std::memory_order_relaxed);
    gpu += s_phase_gpu[slot].load(std::memory_order_relaxed);
    exc += s_phase_exc[slot].load(std::memory_order_relaxed);
  }
  // exc is left out of this sum: it is reported beside the split and doesn't reduce the remainder.
  const u32 accounted = interp + native + stat + gpu;
  // The counters are loaded at slightly different moments, so the parts may add up to more than
  // the total. With 100 in total and 102 accounted for, this gives 0 where a plain unsigned
  // subtraction would wrap.
  const u32 other = total > accounted ? total - accounted : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
      "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
      "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
      "\"samples_total\":%" PRIu64 ",\"interp_total\":%" PRIu64 "}",
      id, window, total, interp, share(interp, total), native, share(native, total), stat, share(stat, total), gpu,
      share(gpu, total), other, share(other, total), exc, share(exc, total),
      s_phase_samples_all.load(std::memory_order_relaxed), s_phase_interp_all.load(std::memory_order_relaxed));
}

void handle_starv_ring(int id, const char *line) {
  (void)reply_clamp(json_get_int(line, "count", 128), 1, 2048);
  (void)json_get_int(line, "kind", -1);
  // The starvation ring keeps no entries in this build.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"returned\":%d,\"entries\":[]}", id,
                        static_cast<u64>(0), 0);
}

// Lists the addresses with the most samples from one of two hash tables. A single pass keeps a
// list of at most top entries, sorted by falling count, so the table itself is never sorted or
// changed.
void handle_phase_hot(int id, const char *line) {
  const int top = reply_clamp(json_get_int(line, "top", 20), 1, 64);
  char set[16] = "native";
  json_get_str(line, "set", set, sizeof set);
  // The first letter alone decides: s selects the static table, anything else the native one.
  const bool is_static = set[0] == 's';
  const std::atomic<u32> *addrs = is_static ? s_phots_addr : s_phot_addr;
  const std::atomic<u64> *counts = is_static ? s_phots_cnt : s_phot_cnt;
  const u64 table_total = (is_static ? s_phot_static_total : s_phot_native_total).load(std::memory_order_relaxed);
  const u64 drops = (is_static ? s_phots_drops : s_phot_drops).load(std::memory_order_relaxed);
  struct Hot {
    u32 addr;
    u64 n;
  };
  std::vector<Hot> list;
  for (u32 i = 0; i < PHOT_TABLE_SIZE; i++) {
    const Hot h{addrs[i].load(std::memory_order_relaxed), counts[i].load(std::memory_order_relaxed)};
    // Address 0 marks an empty table slot.
    if (!h.addr) continue;
    // Once the list is full, a new entry must beat the last one to get in. With top 2 and counts 9
    // and 5, another 5 is skipped, while a 7 pushes out the 5 and leaves 9 and 7.
    if (static_cast<int>(list.size()) == top) {
      if (h.n <= list.back().n) continue;
      list.pop_back();
    }
    // Behind every entry with at least as many samples: equal counts keep table order.
    size_t at = list.size();
    while (at > 0 && list[at - 1].n < h.n) at--;
    list.insert(list.begin() + static_cast<long>(at), h);
  }
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%" PRIu64 ",\"hash_drops\":%" PRIu64 ",\"top\":[",
                id, is_static ? "static" : "native", table_total, drops);
  // Adding stops once the text reaches 4000 bytes, so fewer than top entries can come back.
  for (size_t k = 0; k < list.size() && s.size() < 4000; k++)
    reply_appendf(s, "%s{\"addr\":\"0x%08X\",\"samples\":%" PRIu64 ",\"share\":%.4f}", k ? "," : "", list[k].addr, list[k].n,
                  share(list[k].n, table_total));
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}

void handle_idle_skip(int id, const char *line) {
  const int on = switch_value(line, "enable");
  if (on >= 0) g_idle_skip_enabled = on;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%" PRIu64 ",\"cycles_skipped\":%" PRIu64
                        ",\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
                        id, g_idle_skip_enabled, g_idle_skip_count, g_idle_skip_cycles, g_idle_skip_last_pc,
                        g_idle_skip_last_quantum);
}

void handle_vsync_query_hle(int id, const char *line) {
  // The three switches are independent; a request may set any mix of them, and the statistics
  // below are read after the changes.
  const int on = switch_value(line, "enable"), horizon = switch_value(line, "horizon"),
            extra = switch_value(line, "extra");
  if (on >= 0) psx_vsync_query_hle_set_enabled(on);
  if (horizon >= 0) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if (extra >= 0) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  char buf[512] = "";
  // The text is placed straight after a comma inside the reply's own object, so it has to be a run
  // of members without surrounding braces.
  psx_vsync_query_hle_stats_json(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

// Dumps the parity ring, optionally folding runs of equal records into one entry with a repeat
// count.
void handle_parity_dump(int id, const char *line) {
  const u32 count = static_cast<u32>(reply_clamp(json_get_int(line, "count", 131072), 1, 131072));
  const int transitions = json_get_int(line, "transitions", 0);
  std::vector<ParityTraceEntry> ev;
  // A request for many records that can't be allocated gets an error reply, and the exception goes
  // no further.
  try {
    ev.resize(count);
  } catch (const std::bad_alloc &) {
    return dbg_reply_error(id, "oom");
  }
  const u32 n = parity_trace_get(ev.data(), count);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), n);
  u32 emitted = 0, reps = 1;
  // The size is tested before each entry, so a very long reply ends early but is still closed
  // properly; emitted then tells how many entries it holds.
  for (u32 i = 0; i < n && s.size() <= 12580864; i++) {
    const ParityTraceEntry &e = ev[i];
    // In transitions mode a record of kind 0 that equals its successor in epc and all six w words
    // is held back and counted. Three equal records in a row give one entry, the third, with reps
    // 3. The last record copied has no successor and is therefore written.
    if (transitions && e.kind == 0 && i + 1 < n) {
      const ParityTraceEntry &next = ev[i + 1];
      bool same = next.kind == e.kind && next.epc == e.epc;
      for (int k = 0; same && k < 6; k++) same = next.w[k] == e.w[k];
      if (same) {
        reps++;
        continue;
      }
    }
    reply_appendf(s,
                  "%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"cycle\":%" PRIu64 ",\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                  "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                  "\"target\":\"0x%08X\"",
                  emitted ? "," : "", e.seq, e.frame, e.cycle, reps, parity_kind_str(e.kind), e.cur_tcb, e.pc, e.ra, e.sp,
                  e.epc, e.state, e.target);
    // The count belongs to the run just written, so the next record starts again at 1.
    reps = 1;
    // Begins with a comma, so it must follow at least one member of the same object.
    const auto hex_list = [&s](const char *key, const u32 *v) {
      reply_appendf(s, ",\"%s\":[", key);
      for (int k = 0; k < 6; k++) reply_appendf(s, "%s\"0x%08X\"", k ? "," : "", v[k]);
      s += "]";
    };
    hex_list("w", e.w);
    hex_list("wwpc", e.wwpc);
    s += ",\"wwcy\":[";
    for (int k = 0; k < 6; k++) reply_appendf(s, "%s%" PRIu64, k ? "," : "", e.wwcy[k]);
    s += "],\"wwf\":[";
    for (int k = 0; k < 6; k++) reply_appendf(s, "%s%u", k ? "," : "", e.wwf[k]);
    s += "]";
    hex_list("wwt", e.wwt);
    s += "}";
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%u}\n", emitted);
  debug_server_send_line(s.c_str());
}

void handle_parity_ctl(int id, const char *line) {
  // The reset runs before the arm switch, so one request can empty the ring and start recording.
  if (json_get_int(line, "reset", 0)) parity_trace_reset();
  const int arm = switch_value(line, "arm");
  if (arm >= 0) parity_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%" PRIu64 "}\n", id,
                        parity_trace_is_armed(), parity_trace_is_frozen(), parity_trace_total());
}

void handle_devtrace_dump(int id, const char *line) {
  const u32 count = static_cast<u32>(reply_clamp(json_get_int(line, "count", 65536), 1, 1048576));
  // cyc_lo is included and cyc_hi is not: 100 and 200 keep cycles 100 to 199. The defaults leave
  // the range practically open.
  unsigned long long lo = 0, hi = ~0ull;
  reply_get_u64(line, "cyc_lo", &lo);
  reply_get_u64(line, "cyc_hi", &hi);
  // A negative source, as when the key is missing, accepts every source.
  const int src = json_get_int(line, "src", -1);
  std::vector<DeviceTraceEntry> ev;
  try {
    ev.resize(count);
  } catch (const std::bad_alloc &) {
    return dbg_reply_error(id, "oom");
  }
  // The filters below run on the records copied here. The request's count therefore limits the
  // records examined, not the matches; the reply gives the first number as count and the matches
  // as emitted.
  const u32 n = device_trace_get(ev.data(), count);
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"armed\":%d,\"count\":%u,\"events\":[", id,
                device_trace_total(), device_trace_is_armed(), n);
  u32 emitted = 0;
  for (u32 i = 0; i < n && s.size() <= 12582656; i++) {
    const DeviceTraceEntry &e = ev[i];
    if (e.cycle < lo || e.cycle >= hi) continue;
    if (src >= 0 && e.src != static_cast<u32>(src)) continue;
    reply_appendf(s, "%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                  emitted ? "," : "", e.seq, e.cycle, e.frame, e.src, device_source_str(e.src), e.detail);
    emitted++;
  }
  reply_appendf(s, "],\"emitted\":%u}\n", emitted);
  debug_server_send_line(s.c_str());
}

void handle_devtrace_ctl(int id, const char *line) {
  // As with the parity ring, the reset comes before arming, and the reply shows the state after
  // both.
  if (json_get_int(line, "reset", 0)) device_trace_reset();
  const int arm = switch_value(line, "arm");
  if (arm >= 0) device_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%" PRIu64 "}\n", id, device_trace_is_armed(),
                        device_trace_total());
}

void handle_game_options(int id, const char *) {
  // The options text is inserted unquoted as the value of go, so it must be a complete JSON value.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, game_options_debug_json().c_str());
}

void handle_ce_profile(int id, const char *) {
  // The vector is zero-filled, so the buffer reads as an empty string until something is written.
  // Its size is passed along as the limit for the writer.
  std::vector<char> buf(49152);
  ce_profile_json(buf.data(), static_cast<int>(buf.size()));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, buf.data());
}
