/* Runaway guests that take vblank interrupts while their fault comes back: the callback
 * acknowledges every vblank, counts it in RAM and prints "tick" on the TTY every
 * RUNAWAY_TICK_VBLANKS of them (half a guest second); every other exception returns to the fault
 * as it stands (crash_cases.h). */
#ifndef PSX_GUEST_RUNAWAY_TICKS_H
#define PSX_GUEST_RUNAWAY_TICKS_H

#include "crash_cases.h"
#include "tty_print.h"

static volatile guest_u32 s_vblanks;

static void runaway_on_exception(guest_u32 cause) {
  if (((cause >> 2) & 31u) != 0) return;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    s_vblanks += 1;
    if (s_vblanks % RUNAWAY_TICK_VBLANKS == 0) tty_puts("tick\n");
  }
}

/* Lets the vblank line in, then announces the crash to come. */
static void runaway_start(void) {
  s_vblanks = 0;
  guest_set_irq_callback(runaway_on_exception);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  tty_puts("before crash\n");
}

#endif
