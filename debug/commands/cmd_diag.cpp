// Commands that read the host frame's latency ring, the Vulkan back end's per-present work, the
// stack profile, the GPU's command ring, counters and transfer histories, VRAM pixels, and the
// text translation report.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/text_xlate.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "debug/render_diag_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"
#include "core/machine_hooks.h"
#include "debug/host_diag_hooks.h"

namespace {

// Answers debug clients with JSON read from the GPU, its diagnostics and the host. Figures from
// the host, the Vulkan back end and the stack profiler come through hook tables whose entries may
// be null, and such a handler then replies with a null or an empty list. The longer replies grow
// in a std::string through appendf, and the lists among them stop at a size budget before they are
// closed. Numbers that decide how much to allocate or loop over are bounded first, by clamp or by
// a fixed limit. Capturing quads takes two commands: one arms the capture and a later one reads
// it.
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The attribute has the compiler check the arguments against the format: the format is parameter 2
// and its values start at parameter 3. This matters here because the handlers mix signed, unsigned
// and 64-bit values in long formats.
void appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a fixed 512-byte buffer and appends the result, so one call adds at most 511
// characters. Longer text is cut without notice, which inside a reply would break the JSON; split
// long output over several calls.
void appendf(std::string &s, const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, not the length it wrote. A 600-character result
  // therefore appends the 511 characters that are in buf, and an error (negative) or empty result
  // appends nothing.
  if (n > 0) s.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

}  // namespace

void handle_xlate(int id, const char *line) {
  char sub[32];
  // A request without a "sub" key gets the "stats" report.
  if (!json_get_str(line, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
  const int cap = 1 << 20;
  std::vector<char> buf(static_cast<size_t>(cap));
  // The report is JSON already and goes into the reply unquoted, so it has to be a complete value.
  int n = text_xlate_debug_json(sub, buf.data(), cap);
  if (n < 0) n = 0;
  // A returned length at or past the 1048576-byte capacity is pulled back to 1048575, so that the
  // terminator written below lands on the last byte of the buffer and not beyond it.
  if (n >= cap) n = cap - 1;
  buf[static_cast<size_t>(n)] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, buf.data());
}

// "window" sets the span of the summary and "count" that of the frame list. The list is built only
// when "raw" is nonzero, so a plain request stays short.
void handle_latency(int id, const char *line) {
  const int window = json_get_int(line, "window", 240);
  const int raw = json_get_int(line, "raw", 0);
  const int count = json_get_int(line, "count", 120);
  // Starts as the text null so that the reply is still valid JSON when no hook is installed.
  char summary[2048] = "null";
  if (g_debug_host_diag.latency_ring_summary_json)
    g_debug_host_diag.latency_ring_summary_json(summary, sizeof summary, window);
  if (!raw) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    return;
  }
  std::vector<char> frames(16384);
  // The same precaution for the list: without a hook the client receives an empty array.
  std::snprintf(frames.data(), frames.size(), "[]");
  if (g_debug_host_diag.latency_ring_dump_json)
    g_debug_host_diag.latency_ring_dump_json(frames.data(), static_cast<int>(frames.size()), count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames.data());
}

// The Vulkan back end's per-present work; an empty list when it never presented.
void handle_vk_perf(int id, const char *line) {
  const int count = json_get_int(line, "count", 60);
  // The buffer is static, so it is allocated once and shared by later calls. It must be reset to
  // "[]" each time, or the text of an earlier request would be sent again when the hook is absent.
  static std::vector<char> buf(49152);
  std::snprintf(buf.data(), buf.size(), "[]");
  if (g_debug_render_diag.vk_perf_json) g_debug_render_diag.vk_perf_json(buf.data(), static_cast<int>(buf.size()), count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf.data());
}

void handle_stack_profile(int id, const char *) {
  std::vector<char> buf(24576);
  // The hook's return value is tested as well as its presence: zero or less counts as no profile.
  // Both cases leave an empty string, which the reply turns into null.
  if (!g_psx_host_hooks.stack_profile_json || g_psx_host_hooks.stack_profile_json(buf.data(), static_cast<int>(buf.size())) <= 0)
    buf[0] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, buf[0] ? buf.data() : "null");
}

// Lists only the opcodes with a nonzero count, so an opcode that is not in the reply has a count
// of zero, unless the buffer filled up first.
void handle_gpu_opcodes(int id, const char *) {
  char buf[4096];
  int pos = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  bool first = true;
  for (u32 op = 0; op < 256; op++) {
    const u32 n = gpu_get_opcode_count(op);
    if (!n) continue;
    char item[32];
    // The longest item is a comma, a six-character key, a colon and ten digits, 18 characters in
    // all, which fits the 32 bytes.
    const int w = std::snprintf(item, sizeof item, "%s\"0x%02X\":%u", first ? "" : ",", op, n);
    // Keeps room for the closing "}}" and the terminator. The check is needed: 256 items of 18
    // characters would take 4608 bytes, more than buf holds. Stopping here drops the higher
    // opcodes but leaves valid JSON.
    if (pos + w + 3 >= static_cast<int>(sizeof buf)) break;
    std::snprintf(buf + pos, sizeof buf - static_cast<size_t>(pos), "%s", item);
    pos += w;
    // Cleared only after an item is stored, because skipped opcodes must not cause a leading
    // comma.
    first = false;
  }
  std::snprintf(buf + pos, sizeof buf - static_cast<size_t>(pos), "}}");
  debug_server_send_line(buf);
}

void handle_gpu_ring_stats(int id, const char *) {
  // Both start at zero, so the reply has defined values even if the span call leaves them unset.
  u32 first = 0, last = 0;
  gpu_gp0_ring_frame_span(&first, &last);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
                        "\"newest_frame\":%u}",
                        id, gpu_gp0_ring_total(), static_cast<u32>(gpu_gp0_ring_capacity()),
                        static_cast<u32>(gpu_gp0_ring_max_words()), first, last);
}

void handle_gpu_frame_dump(int id, const char *line) {
  const int frame = json_get_int(line, "frame", -1);
  // The default of -1 makes a missing key and a negative frame end in the same error.
  if (frame < 0) {
    dbg_reply_error(id, "missing frame");
    return;
  }
  // Bounded before the resize, since the client's number decides how much memory is requested.
  const int count = clamp(json_get_int(line, "count", 8192), 1, 65536);
  std::vector<gp0_ring_entry> entries;
  // A failed allocation becomes an error reply, so a large request does not end the process
  // through an uncaught exception.
  try {
    entries.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc &) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  const int m = gpu_gp0_ring_dump_frame(static_cast<u32>(frame), entries.data(), count);
  // Allows 400 characters per entry found. The budget is tested before an entry starts, so a
  // started entry is completed; when it runs out, "entries" holds fewer items than "count" says.
  const size_t limit = static_cast<size_t>(m) * 400;
  std::string s;
  appendf(s, "{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
          static_cast<u32>(frame), m, static_cast<u32>(gpu_gp0_ring_max_words()));
  // The header's length is taken out, so the budget covers the entries alone.
  const size_t base = s.size();
  for (int i = 0; i < m && s.size() - base < limit; i++) {
    const gp0_ring_entry &e = entries[static_cast<size_t>(i)];
    appendf(s,
            "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"w\":[",
            i ? "," : "", e.seq, e.opcode, e.words, e.src_addr, e.ot_rank, e.store_pc, e.func_addr, e.ra);
    // At most 12 command words are printed, while "n" keeps the recorded number: an entry with n =
    // 20 shows its first 12.
    const int nw = e.words < 12 ? e.words : 12;
    for (int k = 0; k < nw; k++) appendf(s, "%s\"0x%08X\"", k ? "," : "", e.cmd[k]);
    s += "]";
    // Only opcode 0x80 entries carry the copy's stack pointer and callers. The caller list ends at
    // the first zero or after six addresses.
    if (e.opcode == 0x80) {
      appendf(s, ",\"csp\":\"0x%08X\",\"bld\":[", e.copy_sp);
      for (int k = 0; k < 6 && e.copy_callers[k]; k++) appendf(s, "%s\"0x%08X\"", k ? "," : "", e.copy_callers[k]);
      s += "]";
    }
    s += "}";
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_a0_history(int id, const char *) {
  std::string s;
  const int count = gpu_get_a0_count();
  appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
  // The size is tested before each upload is added, so the last one is written whole and may take
  // the text past the limit. "count" still gives the full number.
  for (int i = 0; i < count && s.size() < 65036; i++) {
    // Left without initial values because they are read only after all three getters below have
    // succeeded for this index.
    i32 x, y, w, h, d0, d1, words, func, sp, ra, s2, a0, a1, frame;
    u32 s1, stk[10];
    if (!gpu_get_a0_history(i, &x, &y, &w, &h, &d0, &d1, &words) || !gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk) ||
        !gpu_get_a0_src(i, &s2, &a0, &a1, &frame))
      continue;
    appendf(s,
            "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
            "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
            i ? "," : "", i, x, y, w, h, static_cast<u32>(d0), static_cast<u32>(d1), words, static_cast<u32>(func),
            static_cast<u32>(sp), static_cast<u32>(ra), s1, static_cast<u32>(s2), static_cast<u32>(a0),
            static_cast<u32>(a1), static_cast<u32>(frame));
    for (int k = 0; k < 10; k++) appendf(s, "%s\"0x%08X\"", k ? "," : "", stk[k]);
    s += "]}";
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_c0_history(int id, const char *) {
  std::string s;
  const int count = gpu_get_c0_count();
  appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
  // As with the uploads, the limit is checked between entries, and "count" can be larger than the
  // number of reads listed.
  for (int i = 0; i < count && s.size() <= 7891; i++) {
    i32 x, y, w, h, func, sp, s1, d0, d1, reads;
    if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &d0, &d1, &reads)) continue;
    appendf(s,
            "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"s1\":\"0x%08X\","
            "\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
            i ? "," : "", i, x, y, w, h, static_cast<u32>(func), static_cast<u32>(sp), static_cast<u32>(s1),
            static_cast<u32>(d0), static_cast<u32>(d1), reads);
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

// Only arms the capture and replies at once; the quads are fetched later with handle_get_quads.
void handle_capture_quads(int id, const char *) {
  gpu_arm_shaded_quad_capture();
  dbg_reply_ok(id);
}

void handle_get_quads(int id, const char *) {
  // Set by the call below to samples this function neither owns nor frees. It is dereferenced only
  // for indexes below n, so it may stay null when there are none.
  const gpu_shaded_quad_sample *q = nullptr;
  const int n = gpu_get_shaded_quad_capture(&q);
  std::string s;
  appendf(s, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
  for (int i = 0; i < n && s.size() <= 7935; i++) {
    const gpu_shaded_quad_sample &e = q[i];
    appendf(s, "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
            e.x[0], e.y[0], e.x[1], e.y[1], e.x[2], e.y[2], e.x[3], e.y[3], e.colour[0], e.colour[1], e.colour[2],
            e.colour[3]);
  }
  s += "]}";
  debug_server_send_line(s.c_str());
}

void handle_vram_peek(int id, const char *line) {
  const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
  // With both sides held to 1..128, the largest reply is 128 * 128 * 4 = 65536 hex digits.
  const int w = clamp(json_get_int(line, "w", 8), 1, 128), h = clamp(json_get_int(line, "h", 1), 1, 128);
  std::string hex;
  hex.reserve(static_cast<size_t>(w) * h * 4);
  // Pixels go out row by row with four digits each and no separators: for w = 2 and h = 2, the
  // first 8 of the 16 digits are row y and the rest row y + 1.
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      // Coordinates off the 1024 x 512 VRAM (negative ones included) read as 0.
      const i64 px = static_cast<i64>(x) + c, py = static_cast<i64>(y) + r;
      // Negatives must be caught before the cast, which would turn -1 into 4294967295.
      const u16 v = px < 0 || py < 0 ? 0 : gpu_vram_peek(static_cast<u32>(px), static_cast<u32>(py));
      appendf(hex, "%04x", v);
    }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                        hex.c_str());
}

// Joins several state queries into one object, section by section. Each section but the last ends
// in a comma, so their order and punctuation depend on one another. A section is one appendf call
// and must stay within 511 characters, so a new field may need a call of its own.
void handle_gpu_state(int id, const char *) {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  const u32 gpustat = gpu_read_gpustat();
  u32 x1 = 0, x2 = 0, y1 = 0, y2 = 0, h1 = 0, h2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
  gpu_draw_area_info area{};
  gpu_get_draw_area(&area);
  u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  std::string s;
  appendf(s,
          "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
          "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
          "\"hres2\":%u,\"gpustat\":\"0x%08X\",",
          id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24,
          d.disabled, x1, x2, y1, y2, h1, h2, gpustat);
  appendf(s,
          "\"gp0_writes\":%" PRIu64 ",\"gp0_nop\":%" PRIu64 ",\"gp0_fill\":%" PRIu64 ",\"gp0_draw\":%" PRIu64
          ",\"gp0_env\":%" PRIu64 ",\"gp0_copy\":%" PRIu64 ",\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],",
          gpu_get_gp0_count(), nop, fill, draw, env, copy, area.left, area.top, area.right, area.bottom, area.offset_x,
          area.offset_y);
  int split_recent = 0, left_age = 0, right_age = 0;
  const int split = gpu_vertical_split_debug(&split_recent, &left_age, &right_age);
  appendf(s, "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},", split, left_age, right_age);
  gpu_ws_debug_info w{};
  gpu_ws_get_debug(&w);
  // The "ws" object stays open at the end of this section: "auto_ui", "aspect_cone" and
  // "terrain_angle" are nested inside it.
  appendf(s,
          "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
          "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%" PRIu64
          ",\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
          "\"last_ovh_frame\":%u,",
          w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.xnum, w.xden,
          w.mode, w.nw_extra, w.cur_frame, w.last_tag_frame, w.last_3d_frame, w.gte_verts, w.last_world3d_frame,
          w.ovh_prims, w.last_ovh_frame);
  appendf(s,
          "\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%" PRIu64
          ",\"transforms\":%" PRIu64 "},",
          w.auto_ui_configured, w.auto_ui_dense, static_cast<u32>(w.auto_ui_ot_rank), w.auto_ui_candidates,
          w.auto_ui_transforms);
  appendf(s,
          "\"aspect_cone\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64 ",\"vanilla_keep\":%" PRIu64
          ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64 ",\"hysteresis_keep\":%" PRIu64
          ",\"outside_reject\":%" PRIu64 ",\"queue_reject\":%" PRIu64 ",\"queue_highwater\":[%u,%u,%u]},",
          w.cone_calls, w.cone_identity_43, w.cone_vanilla_keep, w.cone_visible_keep, w.cone_guard_keep,
          w.cone_hysteresis_keep, w.cone_outside_reject, w.cone_queue_reject, w.cone_queue_highwater[0],
          w.cone_queue_highwater[1], w.cone_queue_highwater[2]);
  // The three closing braces end "terrain_angle", "ws" and the whole reply, so a section added
  // after this one has to take over the last two.
  appendf(s,
          "\"terrain_angle\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64 ",\"max_vanilla\":%u,"
          "\"max_widened\":%u}}}",
          w.angle_calls, w.angle_identity_43, static_cast<u32>(w.angle_max_vanilla),
          static_cast<u32>(w.angle_max_widened));
  debug_server_send_line(s.c_str());
}
