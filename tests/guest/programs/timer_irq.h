/* Inputs and outputs of timer_irq.c. The host writes the inputs into guest RAM after the machine
 * is built and before the program starts (the loader leaves these words alone). */
#ifndef PSX_GUEST_TIMER_IRQ_H
#define PSX_GUEST_TIMER_IRQ_H

#include "../guest_rt.h"

#define TIMER_IRQ_COUNTER_ADDR GUEST_USER_ADDR(0) /* in: root counter 0, 1 or 2 */
#define TIMER_IRQ_MODE_ADDR GUEST_USER_ADDR(1)    /* in: value written to its mode register */
#define TIMER_IRQ_TARGET_ADDR GUEST_USER_ADDR(2)  /* in: value written to its target register */
#define TIMER_IRQ_COUNT_ADDR GUEST_USER_ADDR(4)   /* out: the counter's interrupts seen so far */
#define TIMER_IRQ_ARMED_ADDR GUEST_USER_ADDR(5)   /* out: 1 once the counter runs with its line on */
#define TIMER_IRQ_OTHER_ADDR GUEST_USER_ADDR(6)   /* out: interrupts that were not the counter's */

#endif
