/* ds_exceptions.c: exceptions taken in a branch delay slot and outside one, with the program's
 * own exception handler, which records EPC and CAUSE and returns to a landing address of its own
 * choosing. */
#ifndef PSX_GUEST_DS_EXCEPTIONS_H
#define PSX_GUEST_DS_EXCEPTIONS_H

#include "../guest_rt.h"

#define DS_CASES 3
/* Per case n (0: SYSCALL in a delay slot, 1: SYSCALL outside one, 2: BREAK in a delay slot). */
#define DS_EPC_ADDR(n) GUEST_USER_ADDR(4 * (n))      /* EPC the handler saw */
#define DS_CAUSE_ADDR(n) GUEST_USER_ADDR(4 * (n) + 1) /* CAUSE the handler saw */
#define DS_WHERE_ADDR(n) GUEST_USER_ADDR(4 * (n) + 2) /* where execution went on (below) */
#define DS_SITE_ADDR(n) GUEST_USER_ADDR(4 * (n) + 3)  /* the branch, or the trap outside a slot */

#define DS_WENT_TO_BRANCH_TARGET 1
#define DS_WENT_PAST_THE_TRAP 3
#define DS_WENT_TO_LANDING 2

#endif
