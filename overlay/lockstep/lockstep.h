#pragma once
// The lockstep checker: one side runs for real while its guest memory accesses are recorded; the
// other side then runs the same code from a copy of the context with memory answered from the
// record, and the first difference is kept for the debug server.
#include "core/cpu_context.h"

constexpr int LS_TRACE_CAP = 65536;

// Function level, driven by translated code.
void ls_func_enter(u32 entry_pc, int enabled);
void ls_func_exit(u32 entry_pc, PsxCpuContext *ctx, int completed);
void ls_at_leader(u32 leader_phys, PsxCpuContext *ctx);
void ls_func_set_window(u32 first_frame, u32 last_frame);
void ls_func_set_record_only(int on);
int ls_get_func_json(char *buffer, int size);
// Block level.
void ls_set_window(u32 first_frame, u32 last_frame);
void ls_set_record_only(int on);
int ls_get_diverge_json(char *buffer, int size);

// Shadow protocol.
int ls_shadow_record_begin();
int ls_shadow_record_end(u32 *count, int *exception_seen);
int ls_shadow_replay_begin();
int ls_shadow_replay_end(u32 *position, int *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual);
void ls_shadow_abort();

// Tests: forget every window, divergence and trace.
void ls_reset_for_tests();
