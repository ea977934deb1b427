/* Counts the interrupts of one root counter, programmed from the words the host left at
 * TIMER_IRQ_COUNTER_ADDR, TIMER_IRQ_MODE_ADDR and TIMER_IRQ_TARGET_ADDR. main() never returns;
 * outputs are described in timer_irq.h. */
#include "../guest_rt.h"
#include "timer_irq.h"

#define ROOT_COUNTER_BASE 0x1F801100u
#define ROOT_COUNTER_MODE(n) (ROOT_COUNTER_BASE + 0x10u * (n) + 4u)
#define ROOT_COUNTER_TARGET(n) (ROOT_COUNTER_BASE + 0x10u * (n) + 8u)
/* Counter n raises interrupt line 4 + n. */
#define ROOT_COUNTER_IRQ(n) (0x10u << (n))

static guest_u32 s_line;

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  guest_u32 pending = GUEST_WORD(PSX_I_STAT_ADDR) & GUEST_WORD(PSX_I_MASK_ADDR);
  if (pending & s_line) {
    /* Writing 0 to an I_STAT bit acknowledges that line. */
    GUEST_WORD(PSX_I_STAT_ADDR) = ~s_line;
    GUEST_WORD(TIMER_IRQ_COUNT_ADDR) += 1;
  } else {
    GUEST_WORD(TIMER_IRQ_OTHER_ADDR) += 1;
  }
}

int main(void) {
  guest_u32 n = GUEST_WORD(TIMER_IRQ_COUNTER_ADDR);
  s_line = ROOT_COUNTER_IRQ(n);
  GUEST_WORD(TIMER_IRQ_COUNT_ADDR) = 0;
  GUEST_WORD(TIMER_IRQ_OTHER_ADDR) = 0;
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  /* The target first: the mode write restarts the count from 0. */
  GUEST_WORD(ROOT_COUNTER_TARGET(n)) = GUEST_WORD(TIMER_IRQ_TARGET_ADDR);
  GUEST_WORD(ROOT_COUNTER_MODE(n)) = GUEST_WORD(TIMER_IRQ_MODE_ADDR);
  GUEST_WORD(PSX_I_MASK_ADDR) = s_line;
  guest_set_sr(PSX_SR_IEC_IM2);
  GUEST_WORD(TIMER_IRQ_ARMED_ADDR) = 1;
  for (;;) {
  }
}
