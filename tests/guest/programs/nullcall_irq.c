/* Calls through a null function pointer from the vblank interrupt's callback, inside the
 * exception handler (crash_cases.h). */
#include "crash_cases.h"

typedef void (*fn)(void);

static void on_irq(guest_u32 cause) {
  (void)cause;
  volatile fn target = 0;
  target();
}

int main(void) {
  guest_set_irq_callback(on_irq);
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  for (;;) {
  }
}
