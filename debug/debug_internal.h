#pragma once
// State and helpers shared by the debug server's own files (not for other folders).
#include <cstdio>

#include "core/cpu_context.h"
#include "debug/debug_server.h"
#include "core/dump_paths.h"

// ---- Server ----
// 1 once debug_server_init has listened successfully (the command stores may then exist).
int debug_server_started();
extern PsxCpuContext *s_cpu;

// ---- Reply helpers ----
// {"id":N,"ok":false,"error":"<escaped text>"}
void dbg_reply_error(int id, const char *text);
// {"id":N,"ok":true}
void dbg_reply_ok(int id);
// Reads an address-like argument: json_get_str into 32 bytes, optional 0x prefix, hexadecimal.
// 0 when the key is absent.
int dbg_get_hex_arg(const char *line, const char *key, u32 *out);

// ---- Files a request names: core/dump_paths.h ----

// ---- Frame record (see frame_record.cpp) ----
struct FrameHistoryEntry {
  u32 frame;
  int verify_pass;
  int diff_count;
  u32 gpr[32];
  u32 hi, lo;
  u32 sr, cause, epc;
  u32 i_stat, i_mask;
  u16 disp_x, disp_y, disp_w, disp_h;
  u8 disp_off;
  u16 pad_buttons;
  u16 sio_stat, sio_ctrl;
  u32 dispatch_count;
  u64 total_dispatches;
  char last_func[32];
  u32 snap_addr[4];
  u8 snap[4][128];
};
constexpr u32 FRAME_HISTORY_SIZE = 36000;
extern FrameHistoryEntry *s_frame_history;
extern u64 s_history_count;
extern u32 s_snapshot_active[4];
extern u32 s_snapshot_addrs[4];

struct DisplayRingEntry {
  u32 frame;
  u16 w, h;
  u8 depth24;
  u8 valid;
  u16 *crop;
  u16 *vram;
  // The VRAM row write counts the copy in vram was taken at (vram_filled 0: nothing copied yet).
  u32 *row_gen;
  u8 vram_filled;
};
constexpr u32 DISP_RING_SIZE = 64;
extern DisplayRingEntry s_disp_ring[DISP_RING_SIZE];
extern bool s_disp_ring_started;

struct FingerprintEntry {
  u32 frame;
  u64 wr_hash, pc_hash, write_count, mmio_hash, mmio_count, sp_hash, sp_count, cycle;
};
constexpr u32 FP_RING_SIZE = 32768;
extern FingerprintEntry s_fp_ring[FP_RING_SIZE];
extern u32 s_fp_head;
extern u64 s_fp_total;

struct Watchpoint {
  u32 addr;
  u8 last;
  u32 active;
};
extern Watchpoint s_watchpoints[8];
// Appends the watchpoint events noted since the last reply (inside a command only).
void debug_server_append_watch_events();

extern int s_dirty_break_active;
extern u32 s_dirty_break_lo, s_dirty_break_hi;
extern u64 s_dirty_break_hits;
extern u32 s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

struct InputRouteStep {
  u32 frames;
  u16 buttons;
};
constexpr u32 INPUT_ROUTE_MAX = 4096;
extern int s_input_override;
extern int s_input_frames;
extern InputRouteStep s_input_route[INPUT_ROUTE_MAX];
extern u32 s_input_route_count, s_input_route_index, s_input_route_remaining;
extern int s_input_route_active;
extern int s_axis_override;
extern u32 s_axis_st;  // lx in the low byte, then ly, rx, ry
extern int s_turbo_enabled;
extern int s_paused;

// ---- Frame record of reads (trace_rings.cpp) ----
struct FrameRecordEntry {
  u8 kind;
  u32 addr, val, pc, ra;
  u64 cycle;
};
constexpr u32 REC_BUF_SIZE = 400000;
extern FrameRecordEntry *s_rec_buf;
extern u32 s_rec_count, s_rec_overflow;
extern i64 s_rec_frame;
extern u32 s_rwatch_lo, s_rwatch_hi;
// Allocates the record buffer when first armed; 0 when it cannot be had.
int frame_record_ensure();

// ---- Unknown dispatch ring (trace_rings.cpp) ----
extern int s_unknown_unique_count;

// ---- Stores reset by debug_server_init ----
void frame_record_init_stores();
void trace_rings_init_from_env();
// Quit: set by the handler, acted on by debug_server_poll once the reply is handed back.
extern int s_quit_requested;
