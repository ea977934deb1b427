#pragma once
// Per-frame and per-event hooks of the debug server that the host and the interpreters call:
// the frame record, byte watchpoints, the dirty break and cycle watch, input and axis
// overrides, the turbo switch and the FMV quiet switch.
#include "core/cpu_context.h"
#include "core/machine_hooks.h"

// Records one frame (machine state, snapshot bytes, display picture, fingerprint) and advances
// s_frame_count. The host frame must not advance the counter itself on frames it records.
void debug_server_record_frame();
void debug_server_check_watchpoints();
// Before every interpreted block at target: 1 when the one-shot dirty break fired.
int debug_server_dirty_break_maybe_pause(u32 target, PsxCpuContext *ctx);
// The dispatch's call point (one flag test while nothing is armed).
inline void debug_server_dispatch_watch(u32 target, PsxCpuContext *ctx) {
  if (__builtin_expect(g_psx_dispatch_watch_armed, 0)) debug_server_dirty_break_maybe_pause(target, ctx);
}
// Re-derives g_psx_dispatch_watch_armed after a command armed or cleared either watch.
void debug_server_dispatch_watch_update();
void debug_server_wait_if_paused();

// The pad word to report instead of the real pad this frame, or -1. The word has the pad's own
// polarity: active-low, 0xFFFF = nothing pressed.
int debug_server_get_input_override();
// 1 and the four stick bytes (lx, ly, rx, ry) while a stick override is set.
int debug_server_get_axis_override(u32 *axes);
int debug_server_turbo_enabled();
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();

// Hot-path hooks that feed nothing in this system.
void debug_server_log_probe();
void debug_server_cyc_observe();
void debug_server_trace_dispatch();
void debug_server_log_call_entry_cpu();
