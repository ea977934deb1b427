#pragma once
// The OpenGL back end of the renderer operation table and the host functions that drive it:
// context, presentation, coherency diagnostics and temporal frame blending.
#include <cstdint>
#include <cstdio>

#include "core/cpu_context.h"

struct SDL_Window;
struct gr_backend_ops;

// The table ("opengl").
const gr_backend_ops *gl_backend_table();

// Context and mode.
int gl_renderer_init_context(SDL_Window *window);
void gl_renderer_shutdown();
void gl_renderer_set_swap_interval(int interval);
int gl_renderer_swap_interval();
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
// 1 while the pipeline is built and every operation draws on the card.
int gl_renderer_ready();
// The scale the next context will be created at.
int gl_renderer_requested_scale();

// Coherency between the CPU copy of VRAM and the card.
void gl_renderer_flush_cpu_uploads();
void gl_renderer_sync_cpu();
void gl_renderer_restage_vram_after_savestate();
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *dst);
int gl_renderer_vram_diff(int *mismatches, int bbox[4], int samples_xy[16], int samples_val[16]);
void gl_renderer_diag(int *gpu_dirty, int upload_summary[5], int pack_summary[5]);

struct GlCoherencyEvent {
  uint32_t frame;
  uint8_t kind;
  int16_t x0, y0, x1, y1;
};
enum GlCohKind : uint8_t {
  GL_COH_FLUSH = 1, GL_COH_FILL, GL_COH_COPY_SRC, GL_COH_COPY, GL_COH_DRAW, GL_COH_PACK,
  GL_COH_ENSURE, GL_COH_PRESENT, GL_COH_UPLOAD, GL_COH_PEEK, GL_COH_DIFF,
};
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t index, GlCoherencyEvent *out);

struct GlUploadDiag {
  uint64_t flushes, rects, pixels, ticks_convert, ticks_upload, ticks_draw;
};
void gl_renderer_runtime_diag(GlUploadDiag *out);

// Upload queue as it stands (for diagnostics and tests): count and up to 16 inclusive rectangles.
int gl_renderer_upload_queue(int rects[16][4]);

// Drawing diagnostics: textured-batch flushes that drew, then the seven flush reasons.
struct GlBatchDiag {
  uint64_t flushes;
  uint64_t reason[7];
};
void gl_renderer_batch_diag(GlBatchDiag *out);
uint64_t gl_renderer_perf_prim_split(double *textured_fraction);
// Per-frame timing aggregate over all frames (selector -1), wide frames (1) or 4:3 frames (0).
// Nothing times frames on the card (no timer queries are issued), so it is always empty: the
// record is zeroed and the result, its sample count, is 0.
struct GlPerfAggregate {
  double frames, total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg,
      scene_gpu_ms_max, present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max,
      mirror_passes_avg, cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
};
static_assert(sizeof(GlPerfAggregate) == 144, "eighteen doubles");
int gl_renderer_perf_aggregate(int selector, GlPerfAggregate *out);
// Draw calls issued on the card since the context was made.
uint64_t gl_renderer_draw_calls();

// Presentation.
struct GlRect {
  int x, y, w, h;
};
// The picture rectangle inside a window (x from the left, y from the bottom).
GlRect gl_letterbox(int win_w, int win_h, int aspect_num, int aspect_den, int force43);
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force43);
int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth);
void gl_renderer_present(const u32 *pixels, int w, int h, int smooth, int force43, int visible_w);
void gl_renderer_present_blank();
int gl_renderer_present_hold_last();
void gl_renderer_invalidate_present();
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_display_aspect(int *num, int *den);
void gl_renderer_set_fmv_filter(int mode);
int gl_renderer_fmv_filter();
int gl_renderer_set_bezel(const uint8_t *rgba, int w, int h);
int gl_renderer_has_bezel();
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t *skips, uint64_t *swaps, uint64_t *marks, int *forced_left);

struct GlPresentEvent {
  uint32_t frame, time_ms;
  uint8_t path, win_r, win_g, win_b;
  uint16_t gl_error;
  int16_t src_x, src_y, src_w, src_h;
  int16_t dst_x, dst_y, dst_w, dst_h;
  uint8_t img_r, img_g, img_b, img_taken;
};
uint64_t gl_renderer_pres_total();
int gl_renderer_pres_get(uint64_t index, GlPresentEvent *out);

// What the presents need of the host: overlay images, the screenshot hand-off and PNG writer,
// the frame counter, pacing answers and the interpolation schedule. The host fills it at
// start-up; empty entries are skipped.
struct GlHostHooks {
  int (*osd_needs_present)();
  int (*osd_image)(const uint32_t **pixels, int *w, int *h);
  int (*osd_volume_image)(const uint32_t **pixels, int *w, int *h);
  int (*osd_present_done)();
  int (*rewind_overlay_image)(const uint32_t **pixels, int *w, int *h);
  float (*rewind_slide)();
  int (*savestate_menu_image)(const uint32_t **pixels, int *w, int *h);
  // Hands over a pending screenshot path (0 when none) and takes the outcome; a pending one
  // makes an unchanged picture present again so that it is served.
  int (*shot_pending)();
  int (*shot_take)(char *path, int capacity);
  void (*shot_done)(int ok);
  int (*write_png_rgb_file)(const char *path, const uint8_t *rgb, int w, int h);  // temp file + rename
  void (*latency_mark)(int point);
  int (*vsync_owns_cadence)();
  int (*netplay_active)();
  uint64_t (*frame_count)();
  // The interpolated-present schedule: begin (1 when it starts), next present (1 while one is
  // due, with its time in counter ticks and blend fraction), the window end, and reset.
  int (*interp_begin)(uint64_t now, uint64_t frequency, double guest_hz, double target_hz);
  int (*interp_next)(uint64_t now, uint64_t *time, double *alpha);
  uint64_t (*interp_end)();
  void (*interp_reset)();
  void (*sleep_ms)(uint32_t ms);
};
void gl_renderer_set_host_hooks(const GlHostHooks &hooks);

// Temporal frame blending.
void gl_renderer_set_interpolation(int enabled, int blend_mode, double host_hz, double target_hz,
                                   double guest_hz);
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz,
                                    double *target_hz, uint64_t *blended_swaps);

// Widescreen surfaces: fast mode (the 4:3 part copied rather than drawn twice) and the debugging
// ablation mode (0-3, anything else is 0).
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();

// Backdrop-guard diagnostics, published at each present: stretched widescreen passes and
// primitives drawn while a surface was the target since the present before, whether a surface
// is the target, its base, and the surface width and side offset.
extern int32_t g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
