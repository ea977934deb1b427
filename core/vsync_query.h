#pragma once
// VSync-query emulation: the game's "VSync(-1)" routine run natively with the interpreter's
// memory traffic and cycle charges, and, at registered call sites while the CD-ROM loads, a jump
// of the guest clock to the next device event (the event horizon).
#include "core/cpu_context.h"

constexpr u32 PSX_VSYNC_QUERY_MAX_SITES = 48;

void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);
void psx_vsync_query_hle_add_event_horizon_site(u32 return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 return_address);

// 1 when the call at pc was handled (the context's pc is then the return address), else 0: the
// caller runs the routine itself.
int psx_vsync_query_hle_try(PsxCpuContext *ctx, u32 pc);
int psx_vsync_query_hle_enter(PsxCpuContext *ctx, u32 func, u32 counter_addr, u32 gpustat_ptr_addr,
                              u32 timer1_ptr_addr, u32 timer1_cache_addr);

// The JSON members (without braces) of the feature's counters.
void psx_vsync_query_hle_stats_json(char *buffer, size_t size);
void psx_vsync_query_hle_horizon_totals(u64 *hits, u64 *cycles);

// Whether the CD-ROM is loading (no XA stream, a data read running or just ended); filled at
// machine construction, null answers "no".
extern int (*g_psx_vsync_query_load_in_progress)();
