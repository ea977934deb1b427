/* gte_wrap.c: one RTPT whose depth sums leave the 44-bit accumulator range; it stores what the
 * GTE leaves behind. */
#ifndef PSX_GUEST_GTE_WRAP_H
#define PSX_GUEST_GTE_WRAP_H

#include "../guest_rt.h"

/* Outputs. */
#define GTE_WRAP_SZ3_ADDR GUEST_USER_ADDR(0)
#define GTE_WRAP_MAC0_ADDR GUEST_USER_ADDR(1)
#define GTE_WRAP_IR0_ADDR GUEST_USER_ADDR(2)
#define GTE_WRAP_SXY2_ADDR GUEST_USER_ADDR(3)
#define GTE_WRAP_FLAG_ADDR GUEST_USER_ADDR(4)
#define GTE_WRAP_OK 0

#endif
