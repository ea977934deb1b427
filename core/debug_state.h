#pragma once
// Diagnostic state owned by the debug server that the machine stamps into its traces.
#include "core/cpu_context.h"
#include "core/frame_counter.h"

// The guest function being executed, and the guest PC of the most recent guest store (set by
// whoever executes guest code before each store).
extern u32 g_debug_current_func_addr;
extern u32 g_debug_last_store_pc;

// The registered CPU context, or null.
extern PsxCpuContext *debug_cpu_ptr;

// While set, every word load from RAM is reported to debug_server_trace_ram_read_watch.
extern int g_ram_read_watch_active;

// The widescreen backdrop margin, written only by a debug command.
extern i32 g_ws_bd_margin;
