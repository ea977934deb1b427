/* Inputs and outputs of resume_mid.c: a run resumed in the middle of a function. */
#ifndef PSX_GUEST_RESUME_MID_H
#define PSX_GUEST_RESUME_MID_H

#include "../guest_rt.h"

#define RESUME_MID_SPIN_PC_ADDR GUEST_USER_ADDR(0) /* out: PC of the wait loop inside inner() */
#define RESUME_MID_WAITING_ADDR GUEST_USER_ADDR(1) /* out: 1 once inner() waits */
#define RESUME_MID_GO_ADDR GUEST_USER_ADDR(2)      /* in: nonzero lets inner() return */
#define RESUME_MID_RESULT 16                        /* inner(5) * 3 + 1 */

#endif
