/* Outputs of timing_units.c: timing.c's counter checksum, with the work between vblanks spent in
 * loops that read a divide's or a GTE command's result at the start of each pass. */
#ifndef PSX_GUEST_TIMING_UNITS_H
#define PSX_GUEST_TIMING_UNITS_H

#include "../guest_rt.h"

#define TIMING_UNITS_FRAMES_ADDR GUEST_USER_ADDR(0)   /* vblanks waited for so far */
#define TIMING_UNITS_SUM_ADDR GUEST_USER_ADDR(1)      /* running checksum of the counter readings */
#define TIMING_UNITS_PROGRESS_ADDR GUEST_USER_ADDR(2) /* the loops' running value, stored every pass */

#endif
