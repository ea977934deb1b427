#pragma once
// What this system adds to the GTE's perspective step: the horizontal widescreen squash and
// far-vertex widening, the hand-over of each projected vertex's sub-pixel position to the
// precise-vertex shadow and to the screen-keyed geometry-correction cache, the precise twin of
// NCLIP, and the precision timeline (generation, speculation depth, replay sandbox).
#include "core/cpu_context.h"

// The widescreen engine's answers the projection needs. A null entry reads as "off": frames are
// not presented as native 4:3, precise NCLIP and precise culling are not configured, and
// projections are not counted.
struct GteWidescreenHooks {
  int (*present_native_43)();
  int (*precise_nclip_enabled)();
  int (*precise_cull_configured)();
  void (*note_gte_project)(int vertices);
};
extern GteWidescreenHooks g_gte_ws_hooks;

// Widescreen configuration.
void gte_set_display_aspect(int num, int den);
int gte_ws_set_suppress(int flag);
void gte_ws_set_far_threshold(int value);
int gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int *min, int *max, int *count, int *far);
// A far-vertex widening ratio is only taken with num and den at most this; larger ones leave it 1/1.
inline constexpr int kWsDomeTermMax = 1 << 20;
void gte_ws_set_dome_expand(int on, int num, int den);
void gte_ws_configure_dome_sites(const u32 *sites, int n);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(u32 *keys, u32 *counts, u32 *maxima, int n);
// The guest return address of the code issuing the next GTE command: the far-vertex call-site
// list and the probe compare it. Callers that know it (translated code, a recorded call) set it.
void gte_set_caller_ra(u32 ra);
u32 gte_caller_ra();

// Geometry correction.
void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
u32 gte_geometry_correction_hits();
void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *stale, u32 *ambiguous);
int gte_geometry_correction_lookup(u32 sxy, i32 *x, i32 *y);

// Precise NCLIP.
int gte_nclip_precise_bltz(i32 value);
void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements);

// Precision timeline and replay sandbox.
void gte_precision_timeline_invalidate();
int gte_precision_speculative_begin();
void gte_precision_speculative_end();
void gte_precision_tracking_set(int on);
void gte_precision_store_word(u32 address, u32 reg);
void gte_precision_invalidate_word();
int gte_precision_load_word(u32 address, u32 word, i32 *x, i32 *y, u16 *z);
int gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
int gte_replay_sandbox_active();

// Trace diagnostics this system does not keep: totals 0, dumps empty.
u64 gte_get_exec_count();
u64 gte_rtp_ring_total();
u64 gte_latch_total();
u64 gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char *buf, int size, int count);
int gte_latch_dump_json(char *buf, int size, int count);
int gte_intpl_ring_dump_json(char *buf, int size, int count);
int gte_fstat_dump_json(char *buf, int size, int count);

// --- Steps of the perspective transform (called by the engine) ---------------------------------

// Nonzero while a widescreen scale, far-vertex widening, the probe or geometry correction is
// set: without any of them (and with the precise shadow off) the steps below change nothing, so
// the engine skips them.
extern int g_gte_projection_extras;

// Horizontal rule: x = IR1 * q, returned possibly squashed or widened; sz3 already updated.
i64 gte_project_horizontal(i64 x, u32 sz3);
// After the SXY push: x and y are the full 16.16 screen values (offset added).
void gte_project_note_vertex(i64 x, i64 y, u16 sz3, u32 sxy_word);
// Inside NCLIP after the native MAC0: the precise sign of the current SXY words.
void gte_nclip_precise_note(i32 native_mac0, const u32 sxy[3]);
// Before RTPS (1) or RTPT (3): tells the widescreen engine about the projected vertices.
void gte_note_projection(int vertices);
