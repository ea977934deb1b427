/* Outputs of timing.c, a program whose result depends on exactly when the root counters are read
 * relative to each vblank. */
#ifndef PSX_GUEST_TIMING_H
#define PSX_GUEST_TIMING_H

#include "../guest_rt.h"

#define TIMING_FRAMES_ADDR GUEST_USER_ADDR(0) /* vblanks waited for so far */
#define TIMING_SUM_ADDR GUEST_USER_ADDR(1)    /* running checksum of the counter readings */
#define TIMING_LAST_ADDR GUEST_USER_ADDR(2)   /* the last reading: counter 0 | counter 2 << 16 */

#endif
