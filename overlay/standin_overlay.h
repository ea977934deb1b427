#pragma once
// Where the stand-in meets the overlay loader: a call into overlay RAM is offered to a compiled
// overlay object first, exactly where translated code would hand it to the dirty-RAM dispatch.
#include "core/cpu_context.h"

// The call at call_pc into target (its delay slot already run). Nonzero when a native overlay
// function ran it; ctx->pc is then where the guest continues. Zero: interpret the callee.
int standin_overlay_call(PsxCpuContext *ctx, u32 call_pc, u32 target);
