#pragma once
// The interpreter's widescreen hooks: at configured or recognised guest instructions the
// widescreen engine's widened result replaces the plain one. The execution core asks only while
// the engine has guest-code hooks configured (g_ws_guest_hooks_on).
#include "core/cpu_context.h"
#include "gpu/widescreen.h"

enum InterpWsOutcome {
  INTERP_WS_NONE = 0,         // execute normally
  INTERP_WS_DONE = 1,         // the hook executed the instruction
  INTERP_WS_BRANCH_TAKEN = 2,  // BLTZ: take the branch
  INTERP_WS_BRANCH_NOT = 3,   // BLTZ: do not take it
  INTERP_WS_AFTER_LOAD = 4,   // LW: execute, then interp_ws_after_load
};

// Before the instruction at pc executes.
int interp_ws_before(PsxCpuContext *ctx, u32 pc, u32 insn);
// After an LW for which interp_ws_before answered INTERP_WS_AFTER_LOAD.
void interp_ws_after_load(PsxCpuContext *ctx, u32 pc, u32 insn);

// Whether the function around pc holds a screen-cull pattern (cached per PC, code generation and
// instruction word).
int ws_cull_site(u32 pc);
// The backdrop kind (0, 1 or 2) of the instruction at physical address phys, found by the
// backdrop pattern in the window of n words starting at physical address start; writes its
// magnitude.
int psx_ws_backdrop_kind_at(int n, u32 start, u32 phys, i32 *magnitude);
