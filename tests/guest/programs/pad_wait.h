/* What pad_wait.c leaves in guest RAM (shared with the host tests). */
#ifndef PSX_GUEST_PAD_WAIT_H
#define PSX_GUEST_PAD_WAIT_H

#include "../guest_rt.h"

/* The first button word with a button down (active low). */
#define PAD_WAIT_BUTTONS_ADDR GUEST_USER_ADDR(0)
/* Polls answered with nothing pressed before it, and polls the pad did not answer. */
#define PAD_WAIT_IDLE_POLLS_ADDR GUEST_USER_ADDR(1)
#define PAD_WAIT_FAILED_POLLS_ADDR GUEST_USER_ADDR(2)
/* The button word again, just above the boot stack, so that it shows in the stack words of the
 * runtime's exit trace when the program runs as a whole boot ROM. */
#define PAD_WAIT_EXIT_COPY_ADDR (GUEST_STACK_TOP + 0x10u)

#endif
