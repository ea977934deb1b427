/* Outputs of poll_wait.c: poll loops of the kinds programs wait in, with the interrupts that end
 * them taken inside the loops. */
#ifndef PSX_GUEST_POLL_WAIT_H
#define PSX_GUEST_POLL_WAIT_H

#include "../guest_rt.h"

#define POLL_WAIT_FLAG_ADDR GUEST_USER_ADDR(0)     /* the vblank callback sets it */
#define POLL_WAIT_EPC_HASH_ADDR GUEST_USER_ADDR(1) /* out: a hash of every interrupted PC */
#define POLL_WAIT_CALLBACKS_ADDR GUEST_USER_ADDR(2) /* out: vblank callbacks run */
#define POLL_WAIT_LOOP_LO_ADDR GUEST_USER_ADDR(3)  /* out: first word of the RAM-flag loop */
#define POLL_WAIT_LOOP_HI_ADDR GUEST_USER_ADDR(4)  /* out: last word of the RAM-flag loop */
#define POLL_WAIT_IN_LOOP_ADDR GUEST_USER_ADDR(5)  /* out: callbacks that interrupted that loop */
#define POLL_WAIT_ROUNDS 3

#endif
