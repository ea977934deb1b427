/* overlay_wait.c: routines read from the disc into overlay RAM (the host test writes them there)
 * that end, wait and stop in the ways a native run must keep: a crash by a cleared return address,
 * a wait for a flag the vblank callback sets, endless loops, loads into one register back to back.
 * The last word of the sector is the run's mode, which the host writes with the routines. */
#ifndef PSX_GUEST_OVERLAY_WAIT_H
#define PSX_GUEST_OVERLAY_WAIT_H

#include "overlay_call.h"

/* Entries, OVERLAY_WAIT_STRIDE apart from the start of overlay RAM, each called as v0 = routine(a):
 * 0 clears ra and returns when a is not 0; 1 zeroes its saved ra on the stack when a is not 0;
 * 2 waits until the flag is set; 3 loops for ever when a is not 0 (a jump back to itself);
 * 4 loads into one register back to back; 5 ends in `b .` when a is not 0 (the last routine, so
 * nothing after it but the sector's end). */
#define OVERLAY_WAIT_ROUTINES 6
#define OVERLAY_WAIT_STRIDE 0x80u
#define OVERLAY_WAIT_ENTRY(r) (CD_READ_DEST + (r) * OVERLAY_WAIT_STRIDE)
#define OVERLAY_WAIT_POLL 2u
#define OVERLAY_WAIT_LOADS 4u
/* The mode word: 0 calls every routine once the harmless way; (r << 8) | a then calls routine r
 * with a, with interrupts off. */
#define OVERLAY_WAIT_MODE_ADDR (CD_READ_DEST + 0x7FCu)
/* The flag the vblank callback sets, and how many vblanks it took inside the waiting routine. */
#define OVERLAY_WAIT_FLAG_ADDR GUEST_USER_ADDR(24)
#define OVERLAY_WAIT_IN_LOOP_ADDR GUEST_USER_ADDR(25)
/* Scratch words the load routine stores and loads. */
#define OVERLAY_WAIT_DATA 0x80120000u

#endif
