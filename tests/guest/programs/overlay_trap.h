/* overlay_trap.c: four routines read from the disc into overlay RAM (the host test writes them
 * there), each called OVERLAY_CALL_TIMES times, with the program's own exception handler, which
 * counts the exceptions by cause code and goes on past the faulting instruction (past the branch
 * and its slot when the fault was in a delay slot). */
#ifndef PSX_GUEST_OVERLAY_TRAP_H
#define PSX_GUEST_OVERLAY_TRAP_H

#include "overlay_call.h"

/* Entries of the routines, OVERLAY_TRAP_STRIDE apart from the start of overlay RAM: 0 overflowing
 * adds, 1 unaligned loads and stores, 2 load delay slots inside the routine, 3 a load in the
 * return's delay slot that the caller's first instruction overwrites. Each is called as
 * v0 = routine(acc + n, n); its results are folded into one word. */
#define OVERLAY_TRAP_ROUTINES 4
#define OVERLAY_TRAP_STRIDE 0x80u
/* Outputs: routine r's folded results, and the exceptions taken with cause code c. */
#define OVERLAY_TRAP_RESULT_ADDR(r) GUEST_USER_ADDR(24 + (r))
#define OVERLAY_TRAP_COUNTS_ADDR GUEST_USER_ADDR(32)
#define OVERLAY_TRAP_COUNT_ADDR(c) (OVERLAY_TRAP_COUNTS_ADDR + 4u * (c))
/* Scratch words the routines load and store (outside overlay RAM's pages). */
#define OVERLAY_TRAP_DATA 0x80120000u

#endif
