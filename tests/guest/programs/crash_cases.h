/* Guest programs that end in a crash or in a plain return, for the tests that start the product
 * with them: nullcall.c, wildjump.c, mainreturn.c, unstarted_thread.c. */
#ifndef PSX_GUEST_CRASH_CASES_H
#define PSX_GUEST_CRASH_CASES_H

#include "../guest_rt.h"

/* wildjump.c calls this address: one word past the last mirror of main RAM, where nothing
 * answers an instruction fetch. */
#define WILDJUMP_TARGET 0x80800000u

/* unstarted_thread.c keeps the BIOS thread words here: the current-thread cell and two TCBs, the
 * second in use but never given a PC. */
#define UNSTARTED_CELL_ADDR 0x8000E000u
#define UNSTARTED_TCB_BASE 0x8000E100u
#define UNSTARTED_TCB_SIZE 192u
#define UNSTARTED_TARGET_TCB (UNSTARTED_TCB_BASE + UNSTARTED_TCB_SIZE)

#endif
