#pragma once
// What the widescreen engine offers diagnostics and debug commands: the census of drawn
// primitives, the backdrop ring, a snapshot of the classification state and counters, the HUD
// group report, the aspect-cone site statistics and the backdrop debug gate.
#include "core/cpu_context.h"

struct gpu_ws_debug_info {
  i32 configured, active, game_mode, present_native_43;
  i32 x_margin, activation_margin, xnum, xden, mode, nw_extra;
  u64 cur_frame;
  u32 last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims, last_ovh_frame;
  i32 auto_ui_configured, auto_ui_dense, auto_ui_ot_rank;
  u64 auto_ui_candidates, auto_ui_transforms;
  u64 cone_calls, cone_identity_43, cone_vanilla_keep, cone_visible_keep, cone_guard_keep,
      cone_hysteresis_keep, cone_outside_reject, cone_queue_reject;
  u32 cone_queue_highwater[3];
  u64 angle_calls, angle_identity_43;
  i32 angle_max_vanilla, angle_max_widened;
};

struct ws_aspect_cone_site_stats {
  u32 address;  // bit 31 set
  u64 counters[8];
};

void gpu_ws_get_debug(gpu_ws_debug_info *out);
int gpu_ws_get_aspect_cone_site_debug(u32 addr, ws_aspect_cone_site_stats *out);

// Census: on at start; records every drawing command 0x20-0x7F.
void gpu_ws_census_set(int flag);
u64 gpu_ws_census_seq();
// Rows written, the file replaced whole; -1 when it cannot be written; 0 and no file when the
// census never recorded.
int gpu_ws_census_dump(u32 first_frame, u32 last_frame, const char *path);

// Backdrop ring report: a JSON fragment without enclosing braces; returns length written + 1.
int psx_ws_backdrop_ring_json(char *buf, int size);

// Backdrop debug gate (mode 0 = off) and its match counters.
void gpu_ws_set_dbg_gate(int mode, u32 lo, u32 hi, u16 clut);
void gpu_ws_get_dbg_gate(int *mode, u32 *lo, u32 *hi, u16 *clut);
void gpu_ws_dbg_gate_counts(u32 *matches, u32 *tagged);
void psx_ws_dbg_gate_frame_snapshot();
// The lowest and highest packet address asked about this frame.
void gpu_ws_backdrop_query_range(u32 *lo, u32 *hi);

// Automatic HUD grouping.
struct WsUiBox {
  i32 key, x, w, y, h;
  i32 anchor, root;  // out
};
void ws_ui_group_assign(WsUiBox *boxes, int n, int dw, int dense);
int psx_ws_ui_groups_json(char *buf, int size);
void gpu_ws_begin_linked_list();
void gpu_ws_prepass_linked_list(u32 start);
void gpu_ws_end_linked_list();
void gpu_ws_restore_linked_list_rank(i32 rank);

// Terrain-angle statistics.
void ws_angle_stats(u64 *calls, u64 *identity, i32 *max_vanilla, i32 *max_widened);
