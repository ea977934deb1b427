/* Outputs of irq_past_ra.c: an interrupt handler that runs through the address the interrupted
 * code holds in r31. */
#ifndef PSX_GUEST_IRQ_PAST_RA_H
#define PSX_GUEST_IRQ_PAST_RA_H

#include "../guest_rt.h"

#define IRQ_PAST_RA_HELPER_ADDR GUEST_USER_ADDR(0) /* out: helper() calls */
#define IRQ_PAST_RA_AFTER_ADDR GUEST_USER_ADDR(1)  /* out: callbacks that ran past helper() */
#define IRQ_PAST_RA_FLAG_ADDR GUEST_USER_ADDR(2)   /* the callback releases the wait with it */
#define IRQ_PAST_RA_ROUNDS 3

#endif
