// The OpenGL back end's coherency and present rings, the host present ring, frame interpolation
// and a raw peek into the back end's VRAM mirror, read through the host's table.
#include <cinttypes>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/render_diag_hooks.h"

DebugRenderDiag g_debug_render_diag = {};

namespace {

const char *coh_label(u8 kind) {
  static const char *const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                      "pack", "ensure", "present", "upload",   "peek", "diff"};
  return kind <= 11 ? names[kind] : "?";
}
const char *gl_path_label(u8 p) {
  static const char *const names[] = {"vram", "wide", "cpu", "blank", "interp"};
  return p <= 4 ? names[p] : "?";
}
const char *host_path_label(u8 p) {
  static const char *const names[] = {"blank", "native43", "wide", "canonical"};
  return p <= 3 ? names[p] : "?";
}

u64 window_start(u64 total, int n) { return static_cast<u64>(n) < total ? total - static_cast<u64>(n) : 0; }

}  // namespace

void handle_gl_coh_ring(int id, const char *line) {
  const int n = reply_clamp(json_get_int(line, "n", 200), 1, 8192);
  const int frame_min = json_get_int(line, "frame_min", -1);
  const DebugRenderDiag &h = g_debug_render_diag;
  const u64 total = h.coh_total ? h.coh_total() : 0;
  const size_t reserve = (static_cast<size_t>(n) + 1) * 64 - 128;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
  bool first = true;
  for (u64 i = window_start(total, n); h.coh_get && i < total && s.size() < reserve; i++) {
    DebugCohEvent e{};
    if (!h.coh_get(i, &e)) continue;
    if (frame_min >= 0 && e.frame < static_cast<u32>(frame_min)) continue;
    reply_appendf(s, "%s[%" PRIu64 ",%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", i, e.frame, coh_label(e.kind), e.x0, e.y0,
                  e.x1, e.y1);
    first = false;
  }
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}

void handle_gl_present_ring(int id, const char *line) {
  const int n = reply_clamp(json_get_int(line, "n", 300), 1, 4096);
  const DebugRenderDiag &h = g_debug_render_diag;
  const u64 total = h.pres_total ? h.pres_total() : 0;
  const size_t reserve = static_cast<size_t>(n) * 112 - 64;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"now_ms\":%u,\"events\":[", id, total,
                h.ticks_ms ? h.ticks_ms() : 0u);
  bool first = true;
  for (u64 i = window_start(total, n); h.pres_get && i < total && s.size() < reserve; i++) {
    DebugGlPresentEvent e{};
    if (!h.pres_get(i, &e)) continue;
    reply_appendf(s, "%s[%" PRIu64 ",%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", first ? "" : ",",
                  i, e.frame, gl_path_label(e.path), e.time_ms, e.src[0], e.src[1], e.src[2], e.src[3], e.dst[0], e.dst[1],
                  e.dst[2], e.dst[3], e.win_r, e.win_g, e.win_b, e.gl_error, e.img_r, e.img_g, e.img_b, e.img_taken);
    first = false;
  }
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}

void handle_present_ring(int id, const char *line) {
  const int n = reply_clamp(json_get_int(line, "n", 300), 1, 4096);
  const DebugRenderDiag &h = g_debug_render_diag;
  const u64 total = h.present_total ? h.present_total() : 0;
  const size_t reserve = static_cast<size_t>(n) * 112 - 32;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
  bool first = true;
  for (u64 i = window_start(total, n); h.present_get && i < total && s.size() < reserve; i++) {
    DebugHostPresent e{};
    if (!h.present_get(i, &e)) continue;
    reply_appendf(s, "%s[%" PRIu64 ",%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u]", first ? "" : ",", i, e.frame,
                  host_path_label(e.mode), e.presented_width, e.source_width, e.source_height, e.gameplay, e.native43,
                  e.flags, static_cast<long>(e.frames_since_tag), e.native_wide_extra, e.gte_vertices, e.overlay_count);
    first = false;
  }
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}

void handle_gl_interp(int id, const char *) {
  int enabled = 0, suspended = 0, history = 0;
  double host_hz = 0, target_hz = 0;
  uint64_t swaps = 0;
  if (g_debug_render_diag.interpolation_diag)
    g_debug_render_diag.interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                        "\"target_hz\":%.3f,\"swaps\":%" PRIu64 "}",
                        id, enabled, suspended, history, host_hz, target_hz, static_cast<u64>(swaps));
}

void handle_gl_ws_ablate(int id, const char *line) {
  const DebugRenderDiag &h = g_debug_render_diag;
  const int mode = json_get_int(line, "mode", -1);
  if (mode >= 0 && h.set_ws_ablate) h.set_ws_ablate(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, h.get_ws_ablate ? h.get_ws_ablate() : 0);
}

void handle_gl_wide_fast(int id, const char *line) {
  const DebugRenderDiag &h = g_debug_render_diag;
  const int on = json_get_int(line, "on", -1);
  if (on >= 0 && h.set_wide_fast) h.set_wide_fast(on != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, h.get_wide_fast ? h.get_wide_fast() : 0);
}

void handle_gl_fbo_peek(int id, const char *line) {
  const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
  const int w = reply_clamp(json_get_int(line, "w", 8), 1, 128), hgt = reply_clamp(json_get_int(line, "h", 1), 1, 128);
  std::vector<u16> px(static_cast<size_t>(w) * static_cast<size_t>(hgt));
  const DebugRenderDiag &h = g_debug_render_diag;
  if (!h.fbo_peek || !h.fbo_peek(x, y, w, hgt, px.data()))
    return dbg_reply_error(id, "GL pipeline inactive or rect out of range");
  int dirty = 0, up[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
  if (h.gl_diag) h.gl_diag(&dirty, up, pack);
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
                "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                id, x, y, w, hgt, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
  for (u16 v : px) reply_appendf(s, "%04x", v);
  s += "\"}";
  debug_server_send_line(s.c_str());
}

void handle_gl_vram_diff(int id, const char *) {
  int mismatches = 0, bbox[4] = {1024, 512, -1, -1}, xy[16] = {}, val[16] = {};
  const DebugRenderDiag &h = g_debug_render_diag;
  const int r = h.vram_diff ? h.vram_diff(&mismatches, bbox, xy, val) : 0;
  if (r <= 0) return dbg_reply_error(id, "GL pipeline inactive");
  int dirty = 0, up[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
  if (h.gl_diag) h.gl_diag(&dirty, up, pack);
  std::string samples;
  const int n = r - 1 < 8 ? r - 1 : 8;
  for (int i = 0; i < n; i++)
    reply_appendf(samples, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1],
                  static_cast<u32>(val[2 * i]) & 0xFFFFu, static_cast<u32>(val[2 * i + 1]) & 0xFFFFu);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
                        id, static_cast<u32>(mismatches), bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples.c_str());
}
