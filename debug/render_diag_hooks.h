#pragma once
// What the renderer-ring commands read of the OpenGL back end and the host's presents. The debug
// server sits below both, so the host fills this table when it builds the machine; until then
// every entry is absent and the commands answer as if nothing was drawn or presented.
#include <cstdint>

#include "core/cpu_context.h"

struct DebugCohEvent {
  u32 frame;
  u8 kind;
  i16 x0, y0, x1, y1;
};
struct DebugGlPresentEvent {
  u32 frame, time_ms;
  u8 path, win_r, win_g, win_b;
  u16 gl_error;
  i16 src[4], dst[4];
  u8 img_r, img_g, img_b, img_taken;
};
struct DebugHostPresent {
  u32 frame;
  u16 source_width, source_height, presented_width, native_wide_extra;
  u8 mode, flags, gameplay, native43;
  i32 frames_since_tag;
  u16 gte_vertices, overlay_count;
};

struct DebugRenderDiag {
  u64 (*coh_total)();
  int (*coh_get)(u64 index, DebugCohEvent *out);
  u64 (*pres_total)();
  int (*pres_get)(u64 index, DebugGlPresentEvent *out);
  u64 (*present_total)();
  int (*present_get)(u64 index, DebugHostPresent *out);
  void (*interpolation_diag)(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                             uint64_t *blended_swaps);
  int (*fbo_peek)(int x, int y, int w, int h, u16 *dst);
  void (*gl_diag)(int *gpu_dirty, int upload_summary[5], int pack_summary[5]);
  u32 (*ticks_ms)();
  // 0 when OpenGL rasterisation is off, else 1 + the number of samples (at most 8) taken.
  int (*vram_diff)(int *mismatches, int bbox[4], int samples_xy[16], int samples_val[16]);
  // The widescreen surface's debugging ablation (0..3) and its fast present path.
  void (*set_ws_ablate)(int mode);
  int (*get_ws_ablate)();
  void (*set_wide_fast)(int on);
  int (*get_wide_fast)();
  // The Vulkan back end's last count per-present records as a JSON array; the characters written.
  int (*vk_perf_json)(char *buf, int size, int count);
  // Brings the CPU copy of VRAM up to date from whichever hardware renderer draws on the card.
  void (*sync_cpu)();
  // Backdrop-guard counters as of the last present: stretched passes, primitives, target current,
  // its base, surface width, side offset.
  void (*backdrop_guard)(i32 out[6]);
  // The frame-timing aggregate over all frames (-1), wide frames (1) or 4:3 frames (0) as its
  // eighteen values (frames first); returns its sample count.
  int (*perf_aggregate)(int selector, double out[18]);
  // Textured-batch flushes, then the seven flush reasons.
  void (*batch_diag)(u64 out[8]);
  // Textured primitives' share of the scene's primitives, 0 without any.
  double (*perf_tex_frac)();
};
extern DebugRenderDiag g_debug_render_diag;
