/* Counts vblank interrupts through the boot ROM's exception handler. The count is kept at
 * GUEST_VBLANK_COUNT_ADDR; main() never returns. */
#include "../guest_rt.h"

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    /* Writing 0 to an I_STAT bit acknowledges that line; 1 bits are left alone. */
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    GUEST_WORD(GUEST_VBLANK_COUNT_ADDR) += 1;
  }
}

int main(void) {
  GUEST_WORD(GUEST_VBLANK_COUNT_ADDR) = 0;
  guest_set_irq_callback(on_interrupt);
  /* Drop whatever was raised before the program started, so the count starts with the
   * first vblank after this point. */
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  for (;;) {
  }
}
