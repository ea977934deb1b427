/* Inputs and outputs of overlay_call.c in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_OVERLAY_CALL_H
#define PSX_GUEST_OVERLAY_CALL_H

#include "cd_read.h"

/* The routine's sector on the disc; it is read to CD_READ_DEST (0x80100000), overlay RAM. */
#define OVERLAY_CALL_LBA 20u
#define OVERLAY_CALL_TIMES 2000u
/* Outputs: the value the calls folded together, and how many calls were made. */
#define OVERLAY_CALL_RESULT_ADDR GUEST_USER_ADDR(20)
#define OVERLAY_CALL_COUNT_ADDR GUEST_USER_ADDR(21)

#endif
