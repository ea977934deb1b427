/* A vblank callback that never returns: the guest stays inside its interrupt handler for good
 * (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

static void on_irq(guest_u32 cause) {
  (void)cause;
  tty_puts("in handler\n");
  for (;;) {
  }
}

int main(void) {
  guest_set_irq_callback(on_irq);
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  for (;;) {
  }
}
