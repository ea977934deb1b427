#pragma once
// Where the stand-in's calls meet the services translated code calls at a function's entry: the
// VSync-query emulation at the configured routine, and the overlay dispatch for code in overlay
// RAM, exactly where translated code would hand the call to the dirty-RAM dispatch.
#include "core/cpu_context.h"

// The call at call_pc into target (its delay slot already run). Nonzero when a service ran the
// callee; ctx->pc is then where the guest continues. Zero: interpret the callee.
int standin_call_serviced(PsxCpuContext *ctx, u32 call_pc, u32 target);

// The plain jump (J, or JR through a register other than $ra) from code outside overlay RAM into
// target in it (its delay slot already run). Nonzero when native code ran the routine; ctx->pc is
// then where the guest continues. Zero: interpret from target.
int standin_jump_serviced(PsxCpuContext *ctx, u32 target);
