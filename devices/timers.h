#pragma once
// Root counters: three 16-bit counters with their clock sources, targets and interrupts.
#include "core/cpu_context.h"

void timers_init();
u32 timers_read(u32 addr);
void timers_write(u32 addr, u32 value);
void timers_advance(u32 cycles);
u32 timers_cycles_to_irq(u32 mask);
