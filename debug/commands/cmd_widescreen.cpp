// Widescreen engine tuning and inspection: margins, aspect, native-wide mode, the HUD shift, the
// backdrop stretch, far-vertex expansion, the primitive census and the 2D background refill fix.
// The commands only store values in the GPU and GTE and report what those hold.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/debug_state.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "debug/host_diag_hooks.h"
#include "debug/render_diag_hooks.h"
#include "devices/gte/gte_projection.h"
#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"

// A request carrying this value is treated like one without the key.
static constexpr int kUnset = -123456789;

// Looks up one configured site by its address; an address the GPU side does not know is answered
// with an error instead of zero counters.
void handle_ws_aspect_cone_site(int id, const char *line) {
  u32 address = 0;
  if (!dbg_get_hex_arg(line, "address", &address)) {
    dbg_reply_error(id, "missing address");
    return;
  }
  ws_aspect_cone_site_stats s{};
  if (!gpu_ws_get_aspect_cone_site_debug(address, &s)) {
    dbg_reply_error(id, "aspect-cone site not configured");
    return;
  }
  // The names follow the order of the counters array, from index 0 for calls to index 7 for
  // queue_reject, so a reordering there must be matched here.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64
                        ",\"vanilla_keep\":%" PRIu64 ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64
                        ",\"hysteresis_keep\":%" PRIu64 ",\"outside_reject\":%" PRIu64 ",\"queue_reject\":%" PRIu64 "}",
                        id, s.address, s.counters[0], s.counters[1], s.counters[2], s.counters[3], s.counters[4],
                        s.counters[5], s.counters[6], s.counters[7]);
}

void handle_ws_margin(int id, const char *line) {
  // The default of -2 lies below the accepted range, so a missing key ends in the error while -1
  // still passes as the request to clear.
  const int value = json_get_int(line, "value", -2);
  if (value < -1) {
    dbg_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    return;
  }
  gpu_ws_set_margin_override(value);
  gpu_ws_debug_info d{};
  // Read after the override is stored, so the margins in the reply are fetched with it in place.
  gpu_ws_get_debug(&d);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                        id, value, d.x_margin, d.activation_margin, d.active);
}

void handle_ws_hud_mode(int id, const char *line) {
  const int value = json_get_int(line, "tag_rects", -1);
  if (value < 0) {
    dbg_reply_error(id, "missing tag_rects (0|1)");
    return;
  }
  gpu_ws_set_nw_hud_tag_rects(value);
  // Any non-negative number is accepted and passed on as it is, but the reply reduces it to 0 or
  // 1.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, value != 0 ? 1 : 0);
}

void handle_ws_aspect(int id, const char *line) {
  const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
  // Both terms must be positive, which also turns the -1 of a missing key into the error.
  if (num <= 0 || den <= 0) {
    dbg_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    return;
  }
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_nw(int id, const char *line) {
  const int on = json_get_int(line, "on", -1);
  const DebugHostDiag &h = g_debug_host_diag;
  // The host hook may be absent. The request then changes nothing and the reply gives native_wide
  // as 0; leaving out "on" makes the command a plain query.
  if (on >= 0 && h.ws_set_native_wide) h.ws_set_native_wide(on);
  gpu_ws_debug_info d{};
  gpu_ws_get_debug(&d);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                        h.ws_get_native_wide ? h.ws_get_native_wide() : 0, d.mode, d.nw_extra);
}

// Replies "{"id":N,"ok":true," + the members fill writes + "}" from a buffer of size bytes.
static void reply_members(int id, int size, int (*fill)(char *, int)) {
  std::vector<char> buf;
  try {
    // The buffer can be large, so a failed allocation is caught here and answered as an error
    // instead of leaving the handler as an exception.
    buf.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc &) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  int n = std::snprintf(buf.data(), buf.size(), "{\"id\":%d,\"ok\":true,", id);
  // The space offered leaves out the header already written and four spare bytes for the ending.
  // With id 7 the header has 18 characters, so a size of 65536 offers 65514.
  const int body = fill(buf.data() + n, size - 4 - n);
  // The last byte that fill counted gets overwritten by the closing brace: a result of 10 moves n
  // by 9. Zero or a negative result adds nothing.
  n += body > 0 ? body - 1 : 0;
  // An empty member list leaves the comma of the header behind.
  if (buf[static_cast<size_t>(n) - 1] == ',') n--;
  // With id 7 and no members, n falls from 18 to 17 and the brace replaces the comma, giving a
  // valid object.
  buf[static_cast<size_t>(n)] = '}';
  buf[static_cast<size_t>(n) + 1] = '\0';
  debug_server_send_line(buf.data());
}

void handle_ws_backdrop_ring(int id, const char *) { reply_members(id, 65536, psx_ws_backdrop_ring_json); }

void handle_ws_ui_groups(int id, const char *) { reply_members(id, 524288, psx_ws_ui_groups_json); }

void handle_ws_backdrop_margin(int id, const char *line) {
  // Negative margins have a meaning here, so the usual -1 cannot stand for a missing key and
  // kUnset is used instead.
  const int m = json_get_int(line, "m", kUnset);
  if (m != kUnset) g_ws_bd_margin = m;
  // The sign picks the mode: -1 gives whole-row, 0 gives off and 8 gives widen-cols.
  const char *mode = g_ws_bd_margin < 0 ? "whole-row" : g_ws_bd_margin == 0 ? "off" : "widen-cols";
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin, mode);
}

// The backdrop-guard counters are the OpenGL back end's, as of its last present (0 without it).
static void backdrop_guard(i32 out[6]) {
  // Clearing first gives the caller defined values when the render hook is not installed.
  for (int i = 0; i < 6; ++i) out[i] = 0;
  if (g_debug_render_diag.backdrop_guard) g_debug_render_diag.backdrop_guard(out);
}

static void backdrop_guard_reply(int id) {
  u32 src_lo = 0, src_hi = 0;
  // The query range comes from the GPU side at reply time, while bd_lo and bd_hi are printed
  // straight from the globals.
  gpu_ws_backdrop_query_range(&src_lo, &src_hi);
  i32 g[6];
  backdrop_guard(g);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                        "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
                        "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                        g[0], g[1], g[2], g[3], g[4], g[5], g_ws_backdrop_lo, g_ws_backdrop_hi, src_lo, src_hi);
}

void handle_ws_backdrop_stretch(int id, const char *line) {
  const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1),
            thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
  // Each setting is stored only when its key holds a non-negative value, so one can be changed
  // alone and a request without keys just reports.
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  backdrop_guard_reply(id);
}

void handle_ws_dbg_stretch(int id, const char *line) {
  const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
  int gate_mode = 0;
  u32 lo = 0, hi = 0;
  u16 gate_clut = 0;
  // The current gate is loaded first, so keys missing from the request keep their values when the
  // whole gate is written back below.
  gpu_ws_get_dbg_gate(&gate_mode, &lo, &hi, &gate_clut);
  u32 clut = gate_clut;
  // Giving a mode, even 0, also switches the stretch on and sets the phase mode to 1; without one,
  // both stay as they were.
  if (mode >= 0) {
    gate_mode = mode;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  // The bounds are stored without their top three address bits, so 0x80100000 becomes 0x00100000.
  // A missing key leaves the loaded bound alone.
  if (dbg_get_hex_arg(line, "lo", &lo)) lo &= 0x1FFFFFFFu;
  if (dbg_get_hex_arg(line, "hi", &hi)) hi &= 0x1FFFFFFFu;
  dbg_get_hex_arg(line, "clut", &clut);
  // The gate goes back in one call, with clut cut to its low 16 bits: 0x17FC0 is stored as 0x7FC0.
  gpu_ws_set_dbg_gate(gate_mode, lo, hi, static_cast<u16>(clut));
  u32 matched = 0, tagged = 0;
  gpu_ws_dbg_gate_counts(&matched, &tagged);
  i32 g[6];
  backdrop_guard(g);
  // Reading the gate again makes the reply show what is stored, not what was asked for.
  gpu_ws_get_dbg_gate(&gate_mode, &lo, &hi, &gate_clut);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                        "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                        id, gate_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, lo, hi, static_cast<unsigned>(gate_clut),
                        static_cast<int>(matched), static_cast<int>(tagged), g[0]);
}

void handle_ws_far_threshold(int id, const char *line) {
  // A sentinel far from -1 lets negative thresholds through; without the key the command only
  // reports.
  const int t = json_get_int(line, "t", kUnset);
  if (t != kUnset) gte_ws_set_far_threshold(t);
  int sz_min = 0, sz_max = 0, n = 0, far = 0;
  gte_ws_get_sz_stats(&sz_min, &sz_max, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), sz_min, sz_max, static_cast<u32>(n), static_cast<u32>(far));
}

void handle_ws_dome(int id, const char *line) {
  // Missing keys fall back to on with 16 over 9, so a bare request switches the expansion on.
  // There is no form that only queries.
  const int on = json_get_int(line, "on", 1), num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
  // Both terms are checked before anything is stored, so a rejected request leaves the earlier
  // setting in place.
  if (num < -kWsDomeTermMax || num > kWsDomeTermMax || den < -kWsDomeTermMax || den > kWsDomeTermMax) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"num and den must lie within -%d..%d\"}", id,
                          kWsDomeTermMax, kWsDomeTermMax);
    return;
  }
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, num, den);
}

void handle_ws_dome_probe(int id, const char *line) {
  const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
  // The probe is reconfigured only when "on" is given; the table is dumped either way. A missing
  // thr is handed on as -1.
  if (on >= 0) gte_dome_probe(on, thr);
  constexpr int kBuckets = 48;
  u32 ra[kBuckets], count[kBuckets], max_sz[kBuckets];
  int n = gte_dome_probe_dump(ra, count, max_sz, kBuckets);
  // The count is forced into 0 to 48 because it bounds the indexing of the three arrays below.
  n = n < 0 ? 0 : n > kBuckets ? kBuckets : n;
  // Most hit first; equal counts keep their bucket order.
  for (int i = 1; i < n; i++) {
    // One row is lifted out and the three arrays are shifted together, so a row never mixes values
    // of two functions. Counts 5, 9, 7 become 9, 5, 7 and then 9, 7, 5.
    const u32 r = ra[i], c = count[i], m = max_sz[i];
    int j = i;
    for (; j > 0 && count[j - 1] < c; j--) {
      ra[j] = ra[j - 1];
      count[j] = count[j - 1];
      max_sz[j] = max_sz[j - 1];
    }
    ra[j] = r;
    count[j] = c;
    max_sz[j] = m;
  }
  char buf[4096];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  // An entry takes at most 56 characters, so one begun at 4015 ends by 4071 and still leaves room
  // for the closing brackets and the terminator.
  for (int i = 0; i < n && len < 4016; i++)
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                         i ? "," : "", ra[i], count[i], static_cast<int>(max_sz[i]));
  std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
}

void handle_ws_census(int id, const char *line) {
  // Starts empty so that a request without an action matches neither word and goes on to the dump.
  char action[16] = "";
  json_get_str(line, "action", action, sizeof action);
  if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
    // The second letter is enough to tell the two words apart, as only "on" and "off" get here.
    const int on = action[1] == 'n' ? 1 : 0;
    gpu_ws_census_set(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%" PRIu64 "}", id, on, gpu_ws_census_seq());
    return;
  }
  // For the dump both bounds are required, and a negative one counts as missing.
  const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
  if (start < 0 || end < 0) {
    dbg_reply_error(id, "missing start/end (or action on|off)");
    return;
  }
  char requested[256];
  // The server refused a longer name than the buffer holds before the command ran.
  const char *req = json_get_str(line, "out", requested, sizeof requested);
  char path[4096];
  const char *error = nullptr;
  // The path must resolve before the dump starts; on failure the resolver supplies the error text
  // for the reply.
  if (!dbg_resolve_dump_path(req, "psx_census.csv", path, sizeof path, &error)) {
    dbg_reply_error(id, error);
    return;
  }
  const int rows = gpu_ws_census_dump(static_cast<u32>(start), static_cast<u32>(end), path);
  if (rows < 0) {
    dbg_reply_error(id, "census dump: cannot open file");
    return;
  }
  // The reply names the file as requested, or the default, and not the resolved path. It is
  // escaped because it goes inside a JSON string.
  const std::string shown = json_escaped(req && *req ? req : "psx_census.csv");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%" PRIu64 "}", id, rows, shown.c_str(),
                        gpu_ws_census_seq());
}

void handle_tov6_freshfix(int id, const char *line) {
  const int on = json_get_int(line, "on", -1), validate = json_get_int(line, "validate", 0);
  if (on >= 0) gpu_ws_tov6_set_freshfix(on);
  // A validate_bad of -1 means that no validation ran, while 0 means that one ran and found no
  // mismatch.
  int total = 0, bad = -1;
  if (validate > 0) {
    u64 mismatches = 0;
    total = static_cast<int>(gpu_ws_tov6_validate(&mismatches));
    bad = static_cast<int>(mismatches);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                        "\"validate_bad\":%d}",
                        id, gpu_ws_tov6_freshfix_get(), static_cast<long>(gpu_ws_tov6_refill_cols()), total, bad);
}
