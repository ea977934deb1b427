// The OpenGL back end's coherency and present rings, the host present ring, frame interpolation,
// its frame-timing aggregates and a raw peek into the back end's VRAM mirror, read through the
// host's table.
#include <cinttypes>
#include <string>
#include <vector>

#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "debug/render_diag_hooks.h"

// The table starts empty and is read by all the commands below. They test an entry before calling
// it, so a host that fills in none or only some of them still gets a reply.
DebugRenderDiag g_debug_render_diag = {};

namespace {

const char *coh_label(u8 kind) {
  // The position in the list is the event code, so the order must match the codes the back end
  // records. Code 11 is "diff", while 12 and above fall back to "?", as code 0 does.
  static const char *const names[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                      "pack", "ensure", "present", "upload",   "peek", "diff"};
  return kind <= 11 ? names[kind] : "?";
}
const char *gl_path_label(u8 p) {
  // Indexed by path code as well; a new name needs the bound below raised with it, or it will
  // print as "?".
  static const char *const names[] = {"vram", "wide", "cpu", "blank", "interp"};
  return p <= 4 ? names[p] : "?";
}
const char *host_path_label(u8 p) {
  // The host numbers its paths differently from the back end: 0 is "blank" here but "vram" in the
  // list above, so the two lists must not be swapped.
  static const char *const names[] = {"blank", "native43", "wide", "canonical"};
  return p <= 3 ? names[p] : "?";
}

// Gives the index of the first of the last n events. A total of 1000 with n of 200 gives 800, and
// a total of 50 gives 0. Comparing first keeps the unsigned subtraction from wrapping; n must not
// be negative, which the callers ensure by clamping it to at least 1.
u64 window_start(u64 total, int n) { return static_cast<u64>(n) < total ? total - static_cast<u64>(n) : 0; }

}  // namespace

void handle_gl_coh_ring(int id, const char *line) {
  const int n = reply_clamp(json_get_int(line, "n", 200), 1, 8192);
  const int frame_min = json_get_int(line, "frame_min", -1);
  const DebugRenderDiag &h = g_debug_render_diag;
  // Without the hook the total is 0, which leaves the window empty and the reply valid.
  const u64 total = h.coh_total ? h.coh_total() : 0;
  const size_t reserve = (static_cast<size_t>(n) + 1) * 64 - 128;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
  bool first = true;
  for (u64 i = window_start(total, n); h.coh_get && i < total && s.size() < reserve; i++) {
    DebugCohEvent e{};
    // The window comes from the total alone, so an index in it may have no event to give; such an
    // index is dropped without output.
    if (!h.coh_get(i, &e)) continue;
    // The frame filter works inside the window of n events and does not reach further back to make
    // up for those it drops. A negative frame_min turns it off, and testing that first keeps the
    // cast meaningful.
    if (frame_min >= 0 && e.frame < static_cast<u32>(frame_min)) continue;
    reply_appendf(s, "%s[%" PRIu64 ",%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", i, e.frame, coh_label(e.kind), e.x0, e.y0,
                  e.x1, e.y1);
    // Set only after an event is written, because the first indices may be skipped and the comma
    // must follow real output.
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
  // "now_ms" is 0 when the table has no clock.
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"now_ms\":%u,\"events\":[", id, total,
                h.ticks_ms ? h.ticks_ms() : 0u);
  bool first = true;
  for (u64 i = window_start(total, n); h.pres_get && i < total && s.size() < reserve; i++) {
    DebugGlPresentEvent e{};
    if (!h.pres_get(i, &e)) continue;
    // An event is an array without keys, so a client depends on this order: index, frame, path,
    // time, source and destination rectangles, window colour, GL error, then the image colour and
    // its taken flag. Moving a value breaks the client without any parse error.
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
  // For the default 300 events this allows 33568 characters. The loop checks it before an append,
  // so the final event may run past it but is never cut short.
  const size_t reserve = static_cast<size_t>(n) * 112 - 32;
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
  bool first = true;
  for (u64 i = window_start(total, n); h.present_get && i < total && s.size() < reserve; i++) {
    DebugHostPresent e{};
    if (!h.present_get(i, &e)) continue;
    // This is also a keyless array whose order is the contract. The cast to long matches %ld
    // whatever the width of the stored field.
    reply_appendf(s, "%s[%" PRIu64 ",%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u]", first ? "" : ",", i, e.frame,
                  host_path_label(e.mode), e.presented_width, e.source_width, e.source_height, e.gameplay, e.native43,
                  e.flags, static_cast<long>(e.frames_since_tag), e.native_wide_extra, e.gte_vertices, e.overlay_count);
    first = false;
  }
  s += "]}";
  debug_server_send_fmt("%s", s.c_str());
}

void handle_gl_interp(int id, const char *) {
  // The values start at zero because the hook may be missing; the command then still answers ok,
  // with interpolation shown as off.
  int enabled = 0, suspended = 0, history = 0;
  double host_hz = 0, target_hz = 0;
  uint64_t swaps = 0;
  if (g_debug_render_diag.interpolation_diag)
    g_debug_render_diag.interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                        "\"target_hz\":%.3f,\"swaps\":%" PRIu64 "}",
                        id, enabled, suspended, history, host_hz, target_hz, static_cast<u64>(swaps));
}

namespace {

// The aggregate record's values by name (the order the back end gives them in).
struct PerfAggregate {
  // The record holds doubles throughout, counts included, since the back end hands over one array
  // of doubles; handle_frame_perf casts the frame counts back to int.
  double frames, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg,
      scene_gpu_ms_max, present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max,
      mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
};

// The selector is passed on as it is: the caller uses -1 for all frames, 1 for wide ones and 0 for
// 4:3. Without the hook the record is all zeros and the result is 0 samples.
int perf_aggregate(int selector, PerfAggregate *out) {
  double v[18] = {};
  const int samples = g_debug_render_diag.perf_aggregate ? g_debug_render_diag.perf_aggregate(selector, v) : 0;
  // Ties each array position to a member, so that v[5], for example, lands in scene_gpu_ms_avg.
  // Adding a value means changing this table, the size of v and the loop bound together.
  double *fields[18] = {&out->frames, &out->total_ms_avg, &out->total_ms_max, &out->emu_cpu_ms_avg,
                        &out->present_wall_ms_avg, &out->scene_gpu_ms_avg, &out->scene_gpu_ms_max,
                        &out->present_gpu_ms_avg, &out->present_gpu_ms_max, &out->prims_avg,
                        &out->mirror_gpu_ms_avg, &out->mirror_gpu_ms_max, &out->mirror_passes_avg,
                        &out->cpu_flush_ms_avg, &out->cpu_wide_ms_avg, &out->batches_avg, &out->wide_sets_avg,
                        &out->fbo_creates_avg};
  for (int i = 0; i < 18; ++i) *fields[i] = v[i];
  return samples;
}

// Converts milliseconds per frame to microseconds per primitive: 2.5 ms over 500 primitives is 5
// us. With no primitives the answer is 0, not a division by zero.
double per_prim_us(const PerfAggregate &a) { return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_ms_avg / a.prims_avg : 0.0; }

}  // namespace

void handle_frame_perf(int id, const char *) {
  const DebugRenderDiag &h = g_debug_render_diag;
  PerfAggregate all{}, wide{}, a43{};
  const int samples = perf_aggregate(-1, &all);
  // A missing hook also gives 0 samples and so ends here. Past this point there is at least one
  // sample, though the wide or the 4:3 group may still be empty.
  if (samples <= 0) return dbg_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  perf_aggregate(1, &wide);
  perf_aggregate(0, &a43);
  u64 batches[8] = {};
  if (h.batch_diag) h.batch_diag(batches);
  std::string s;
  // The two group sizes come from the "frames" value of their own records, which stays 0 for a
  // group without frames.
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
                   "\"ws_ablate\":%d,\"batch_diag\":[",
                id, samples, static_cast<int>(wide.frames), static_cast<int>(a43.frames),
                h.perf_tex_frac ? h.perf_tex_frac() : 0.0, h.get_ws_ablate ? h.get_ws_ablate() : 0);
  for (int i = 0; i < 8; ++i) reply_appendf(s, "%s%" PRIu64, i ? "," : "", batches[i]);
  // The leading bracket closes the "batch_diag" array opened above, so these appends must stay in
  // this order.
  reply_appendf(s,
                "],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
                "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f}",
                all.total_ms_avg, all.total_ms_max, all.emu_cpu_ms_avg, all.present_wall_ms_avg, all.scene_gpu_ms_avg,
                all.scene_gpu_ms_max, all.present_gpu_ms_avg, all.present_gpu_ms_max, all.prims_avg);
  // The scene time without the mirror part: 4.0 ms with 1.5 ms of mirror work leaves 2.5 ms. The
  // difference can go below zero, and it is then printed as 0.
  const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
  // Average time of one mirror pass in microseconds: 1.5 ms over 3 passes is 500 us. Frames
  // without passes give 0.
  const double pass_us = wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_ms_avg / wide.mirror_passes_avg : 0.0;
  reply_appendf(s,
                ",\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
                "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
                "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
                static_cast<int>(wide.frames), wide.total_ms_avg, wide.emu_cpu_ms_avg, wide.scene_gpu_ms_avg,
                wide.scene_gpu_ms_max, wide.present_gpu_ms_avg, wide.prims_avg, per_prim_us(wide),
                wide.mirror_gpu_ms_avg, wide.mirror_gpu_ms_max, canon > 0 ? canon : 0.0, wide.mirror_passes_avg,
                pass_us, wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg, wide.batches_avg, wide.wide_sets_avg,
                wide.fbo_creates_avg);
  // The 4:3 group has no mirror values in its reply. Its last brace pair closes both this object
  // and the whole reply.
  reply_appendf(s,
                ",\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
                static_cast<int>(a43.frames), a43.total_ms_avg, a43.emu_cpu_ms_avg, a43.scene_gpu_ms_avg,
                a43.scene_gpu_ms_max, a43.present_gpu_ms_avg, a43.prims_avg, per_prim_us(a43), a43.cpu_flush_ms_avg,
                a43.batches_avg);
  debug_server_send_fmt("%s", s.c_str());
}

void handle_gl_ws_ablate(int id, const char *line) {
  const DebugRenderDiag &h = g_debug_render_diag;
  const int mode = json_get_int(line, "mode", -1);
  // Leaving out "mode", or sending a negative one, only queries. The reply is read back through
  // the getter after the change, so it shows the setting in force and not the one requested.
  if (mode >= 0 && h.set_ws_ablate) h.set_ws_ablate(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, h.get_ws_ablate ? h.get_ws_ablate() : 0);
}

void handle_gl_wide_fast(int id, const char *line) {
  const DebugRenderDiag &h = g_debug_render_diag;
  const int on = json_get_int(line, "on", -1);
  // Any positive number switches it on, 0 switches it off, and a negative or absent value leaves
  // it alone.
  if (on >= 0 && h.set_wide_fast) h.set_wide_fast(on != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, h.get_wide_fast ? h.get_wide_fast() : 0);
}

void handle_gl_fbo_peek(int id, const char *line) {
  const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
  // The clamp keeps the pixel buffer from being empty and holds it to 128 by 128, which is 16384
  // pixels or 65536 hex digits.
  const int w = reply_clamp(json_get_int(line, "w", 8), 1, 128), hgt = reply_clamp(json_get_int(line, "h", 1), 1, 128);
  std::vector<u16> px(static_cast<size_t>(w) * static_cast<size_t>(hgt));
  const DebugRenderDiag &h = g_debug_render_diag;
  // The position is passed on unclamped, so the hook decides whether the rectangle is in range. A
  // missing hook and a refused rectangle share one error.
  if (!h.fbo_peek || !h.fbo_peek(x, y, w, hgt, px.data()))
    return dbg_reply_error(id, "GL pipeline inactive or rect out of range");
  int dirty = 0, up[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
  if (h.gl_diag) h.gl_diag(&dirty, up, pack);
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
                "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                id, x, y, w, hgt, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
  // Four lower-case digits per pixel and no separators, so a client splits the text by fours:
  // 0x7C1F appears as 7c1f.
  for (u16 v : px) reply_appendf(s, "%04x", v);
  s += "\"}";
  debug_server_send_line(s.c_str());
}

void handle_gl_vram_diff(int id, const char *) {
  // The box starts inverted, with its minimum at 1024,512 and its maximum at -1,-1, so it holds no
  // pixel until the hook narrows it. The other two arrays have room for 8 samples of two values
  // each.
  int mismatches = 0, bbox[4] = {1024, 512, -1, -1}, xy[16] = {}, val[16] = {};
  const DebugRenderDiag &h = g_debug_render_diag;
  const int r = h.vram_diff ? h.vram_diff(&mismatches, bbox, xy, val) : 0;
  if (r <= 0) return dbg_reply_error(id, "GL pipeline inactive");
  int dirty = 0, up[5] = {0, 0, 0, 0, 0}, pack[5] = {0, 0, 0, 0, 0};
  if (h.gl_diag) h.gl_diag(&dirty, up, pack);
  std::string samples;
  // The result is one more than the number of samples, which keeps 0 free for an inactive
  // pipeline. A result of 1 means no samples, 4 means three, and 20 is cut to the eight that the
  // arrays hold.
  const int n = r - 1 < 8 ? r - 1 : 8;
  // Sample i takes entries 2i and 2i+1 of both arrays: x and y from the first, and the back end's
  // value followed by the CPU's from the second. The mask keeps the printed values to 16 bits.
  for (int i = 0; i < n; i++)
    reply_appendf(samples, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1],
                  static_cast<u32>(val[2 * i]) & 0xFFFFu, static_cast<u32>(val[2 * i + 1]) & 0xFFFFu);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[%s]}",
                        id, static_cast<u32>(mismatches), bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples.c_str());
}
