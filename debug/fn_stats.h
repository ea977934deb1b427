#pragma once
// The function statistics' filter and rings, the dispatch statistics and the memory-card manager
// trace. No recorder feeds the rings yet; they are taken on their first entry.
#include "core/cpu_context.h"

// Server start: empty rings, zero counters, the filter from PSX_FN_FILTER when it names a window.
void fn_stats_init_from_env();
extern u64 g_dispatch_static_hits;
