#pragma once
// CPU traps (SYSCALL, BREAK, overflow, unaligned access) and dispatches to targets without code.
//
// Return convention: when a trap entry returns, ctx->pc == 0 means "continue after the trapping
// instruction (or call site)"; any other value is where execution continues.
#include "core/cpu_context.h"

// Why the last trap or dispatch ended with pc == 0.
enum : u32 {
  PSX_PC0_NONE = 0,
  PSX_PC0_CHANGE_THREAD_SELF = 1,
  PSX_PC0_FIBER_RETURNED = 2,
  PSX_PC0_CRITICAL_SECTION = 3,
  PSX_PC0_UNKNOWN_DISPATCH = 4,
};
extern u32 g_pc0_reason;

// The caller stores the SYSCALL instruction's address in ctx->pc first. Returns 0 when execution
// continues after the instruction (pc == 0), 1 when pc says where to continue.
int psx_syscall(PsxCpuContext *ctx);
[[noreturn]] void psx_break(PsxCpuContext *ctx, u32 code, u32 pc);
[[noreturn]] void psx_arith_overflow(PsxCpuContext *ctx);
[[noreturn]] void psx_unaligned_access(PsxCpuContext *ctx, u32 address, u32 pc);
void psx_unknown_dispatch(PsxCpuContext *ctx, u32 address, u32 physical);

// Writes text as the only line of "psx_crash.txt" and halts.
[[noreturn]] void trap_crash(const char *text);
