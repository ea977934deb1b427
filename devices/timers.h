#pragma once
// Root counters: three 16-bit counters with their clock sources, targets and interrupts.
#include "core/cpu_context.h"

constexpr u32 TIMERS_REG_BASE = 0x1F801100u;
constexpr u32 TIMERS_REG_END = 0x1F80112Fu;
// Section 5 of the state snapshot: counts, modes, targets, toggles, remainders.
constexpr u32 TIMERS_SNAPSHOT_BYTES = 48;

// How many times each counter's interrupt condition fired (never reset, not saved).
extern u64 g_timer_irq_fired[3];

void timers_init();
u32 timers_read(u32 addr);
void timers_write(u32 addr, u32 value);
void timers_advance(u32 cycles);
// Cycles until the next interrupt of a counter whose line is set in mask; 0xFFFFFFFF for none.
u32 timers_cycles_to_irq(u32 mask);

void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3],
                         u32 remainders[3]);
// 1 when taken; 0 (nothing changed) for values the counters cannot hold.
int timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3],
                        const u32 toggles[3], const u32 remainders[3]);
// Any null pointer is skipped; n above 2 does nothing.
void timers_get_debug(int n, u16 *count, u16 *target, u32 *mode, u64 *fired);
// Single-tick stepping kept for callers that advance one tick at a time.
void timers_tick(int cycles);
