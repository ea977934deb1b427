#pragma once
// The overlay loader as the interpreter reaches it: native compiled overlay code for a guest
// address, when a valid object holds it.
#include "core/cpu_context.h"

// Runs native overlay code at target when a valid object holds it; nonzero when it ran.
int overlay_loader_dispatch(PsxCpuContext *ctx, u32 target);
// The same for a call: native code for the callee at target; nonzero when it ran.
int overlay_loader_call_native(PsxCpuContext *ctx, u32 target);
// Nonzero when some registered object covers the physical address.
int overlay_loader_is_candidate(u32 phys);
