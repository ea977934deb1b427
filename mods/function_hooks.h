#pragma once
// Mod hooks on guest function entries: a mod registers a guest address and is called whenever
// interpreted code is dispatched there.
#include "core/cpu_context.h"

typedef void (*PsxModFunctionHook)(PsxCpuContext *ctx, u32 pc);

// Calls every registered hook whose address equals pc; nothing for a null context.
void psx_mod_function_entry(PsxCpuContext *ctx, u32 pc);
