#pragma once
// The per-dispatch trace hook and game-start detection.
//
// Translated guest code (and its stand-in, the whole-machine interpreter) calls fntrace_record
// each time it dispatches into a guest function, with the CPU context and the call target.
#include "core/cpu_context.h"

// The per-dispatch hook: mod runtime, text translation, dispatch-tail and stack-domain rings,
// parity trace, bail bookkeeping, game-start detection and the function-call trace.
void fntrace_record(PsxCpuContext *ctx, u32 target);

// Services of other subsystems that the dispatch hook and the game start call. Each is filled
// by the subsystem that provides it when the machine is built; a null entry is skipped.
struct FntraceNeighbourHooks {
  // First step of every dispatch: the mod runtime's main-executable plan (guest address).
  void (*mod_on_dispatch)(u32 target);
  // Run-time text translation looks at the arguments of every dispatched function.
  void (*text_xlate_on_dispatch)(PsxCpuContext *ctx, u32 target);
  // Count of flattened native-call bails; a change since the last dispatch is recorded with
  // bail_record(function, sp, target, ra).
  const u64 *bail_flattened;
  void (*bail_record)(u32 function, u32 sp, u32 target, u32 ra);
  // Game start: writes a pending boot-state capture file.
  void (*boot_state_capture)(PsxCpuContext *ctx);
};
extern FntraceNeighbourHooks g_fntrace_hooks;

// Configures the game's entry function (any segment alias); clears the started flag.
void fntrace_set_game_range(u32 entry);
// 1 once the game's entry function has been dispatched.
int fntrace_is_game_started();
// Marks the game start unconditionally (the start actions run at most once).
void fntrace_mark_game_started(PsxCpuContext *ctx);
// Only the game-start test of fntrace_record (the dirty-RAM interpreter runs it per block).
void fntrace_maybe_mark_game_started(PsxCpuContext *ctx, u32 target);

// Function-call trace arm list: 0 clears it, 0xFFFFFFFF records every dispatch, any other value
// is one exact target (at most 32).
void fntrace_arm(u32 target);
void fntrace_arm_clear();
int fntrace_arm_count();
u32 fntrace_arm_get(u32 index);
void fntrace_arm_from_env(const char *name);
void fntrace_clear();

// One function-call trace record.
struct FntraceEntry {
  u32 frame;
  u32 target;
  u32 ra;
  u32 a0, a1, a2, a3;
  u32 s3;
  u32 sp;
};
constexpr u32 FNTRACE_RING_SIZE = 0x400000;
extern FntraceEntry g_fntrace_ring[FNTRACE_RING_SIZE];
extern u64 g_fntrace_seq;

// The last 128 dispatches (for disp_ring).
struct DispTailEntry {
  u64 cycle;
  u32 target;
  u32 ra;
  u32 sp;
};
constexpr u32 DISP_TAIL_SIZE = 128;
extern DispTailEntry g_disp_tail[DISP_TAIL_SIZE];
extern u64 g_disp_tail_seq;

// Stack-domain changes (the upper 16 bits of sp moved between two dispatches).
struct SpDomainEntry {
  u64 seq;
  u64 cycle;
  u32 prev_sp;
  u32 new_sp;
  u32 target;
  u32 ra;
  u32 tcb;
  u32 frame;
};
constexpr u32 SPDOM_RING_SIZE = 512;
extern SpDomainEntry g_spdom_ring[SPDOM_RING_SIZE];
extern u64 g_spdom_seq;

// Game text queries: this system carries no translated game text, so all three answer 0.
int psx_game_address_in_text(u32 addr);
int psx_game_text_native_ok();
int psx_game_text_native_ok_full();

// A range list "lo,hi; lo,hi ...": the count parsed, -1 on a malformed text, -2 when more than
// max ranges are given. Bounds are stored in physical form.
struct PsxTraceRange {
  u32 lo;
  u32 hi;
};
int psx_debug_parse_trace_ranges(const char *text, PsxTraceRange *out, int max);

// The guest word reader handed to the parity trace.
u32 parity_rw_cb(void *ctx, u32 addr);
