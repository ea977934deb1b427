#pragma once
// Interrupt controller: I_STAT/I_MASK, CAUSE bit 10, vblank scheduling and SPU sample events.
#include "core/cpu_context.h"

enum PsxIrqLine : int {
  PSX_IRQ_VBLANK = 0,
  PSX_IRQ_CDROM = 2,
  PSX_IRQ_DMA = 3,
  PSX_IRQ_TIMER0 = 4,
  PSX_IRQ_TIMER1 = 5,
  PSX_IRQ_TIMER2 = 6,
  PSX_IRQ_SIO0 = 7,
  PSX_IRQ_SPU = 9,
};

extern u32 i_stat;
extern u32 i_mask;

void psx_irq_raise(int line, u32 detail);
void psx_irq_set_cause_ptr(u32 *cause);
void psx_irq_refresh_cause_ip2();

// Nonzero while a guest exception handler runs.
int psx_get_in_exception();
