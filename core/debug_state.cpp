/*
 * Defines the diagnostic variables that start out zero or null.
 */
#include "core/debug_state.h"

u64 s_frame_count = 0;
u32 g_debug_current_func_addr = 0;
u32 g_debug_last_store_pc = 0;
PsxCpuContext *debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
i32 g_ws_bd_margin = 0;
