#pragma once
// Cycle-timed loads: the load entries the interpreter calls for LW, LH/LHU, LB/LBU and LWC2,
// with the per-register load-latency overlap and the wait states of each bus region.
#include "core/cpu_context.h"

// PSX_LOAD_DELAY switch: -1 unread, 0 off, 1 on.
extern int g_psx_load_delay;
// Clock value below which poll-proof cycles may be added to the clock directly; 0 = none.
// The clock clears it at boot and at every device service.
extern u64 g_psx_cycle_fast_limit;

inline void psx_timed_loads_reset_fast_limit() { g_psx_cycle_fast_limit = 0; }

int psx_load_delay_enabled();

// D = destination register, mask = bit r set for each register the instruction reads (its base).
extern "C" u32 psx_cyc_load_word_slow(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask);
extern "C" u16 psx_cyc_load_half_slow(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask);
extern "C" u8 psx_cyc_load_byte(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask);
// The interpreter's own word load: for RAM outside lockstep and data-shard recording the timing
// without poll-proof cycles and the word straight from RAM; otherwise psx_cyc_load_word_slow.
u32 psx_cyc_load_word_inline(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask);
void psx_cyc_load_word_timing_only(PsxCpuContext *ctx, u32 addr, u32 dest, u32 mask);
extern "C" u32 psx_cyc_lwc2_read(PsxCpuContext *ctx, u32 addr);

// Access widths of the wait-state table.
enum PsxLoadWidth : int { PSX_LOAD_WORD = 0, PSX_LOAD_HALF = 1, PSX_LOAD_BYTE = 2, PSX_LOAD_GTE = 3 };
// Wait states of a load from addr at that width (scratchpad 0).
u32 psx_load_wait_states(u32 addr, int width);

// The registers guests poll in loops that change only at device events (the interrupt
// controller's I_STAT and I_MASK) or without any clock dependence (GPUSTAT), by physical address.
inline bool psx_is_polled_register(u32 phys) { return (phys & ~7u) == 0x1F801070u || phys == 0x1F801814u; }
