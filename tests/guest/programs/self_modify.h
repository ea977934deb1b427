/* Outputs of self_modify.c: what code returns after the program rewrote it in RAM. */
#ifndef PSX_GUEST_SELF_MODIFY_H
#define PSX_GUEST_SELF_MODIFY_H

#include "../guest_rt.h"

/* A routine returning a constant, run, then its li rewritten by a word store and run again. */
#define SMC_FIRST_ADDR GUEST_USER_ADDR(0)
#define SMC_AFTER_WORD_STORE_ADDR GUEST_USER_ADDR(1)
/* The same routine after a byte store into the immediate of its li. */
#define SMC_AFTER_BYTE_STORE_ADDR GUEST_USER_ADDR(2)
/* A loop that rewrites its own addend on every pass: the sum of the addends it ran. */
#define SMC_LOOP_SUM_ADDR GUEST_USER_ADDR(3)

#define SMC_FIRST_VALUE 0x111u
#define SMC_SECOND_VALUE 0x222u
#define SMC_BYTE_VALUE 0x2ABu
#define SMC_LOOP_PASSES 8u
/* Pass i runs addend i + 1: 1 + 2 + ... + 8. */
#define SMC_LOOP_EXPECTED 36u

#endif
