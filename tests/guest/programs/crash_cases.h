/* Guest programs that end in a crash or in a plain return, for the tests that start the product
 * with them: nullcall.c, wildjump.c, mainreturn.c, unstarted_thread.c, crash_tailcall.c,
 * crash_overrun.c, crash_recursion.c, irq_hang.c, thread_return.c, oddjump_loop.c,
 * break_bev_loop.c, thread_tailcall.c, thread_leaf_tailcall.c, runaway_break.c, runaway_lw.c,
 * runaway_oddjump.c, mended_waits.c, unhandled_break.c, unhandled_oddjump.c. */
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

/* crash_recursion.c runs its recursion on a stack that starts here, 2 KiB above the start of
 * RAM. */
#define CRASH_RECURSION_STACK_TOP 0x80000800u

/* oddjump_loop.c jumps to this address (an odd one inside its own text). */
#define ODDJUMP_TARGET 0x80010101u

/* thread_return.c: the second thread's entry function returns; the first thread then reports. */
#define THREAD_RETURN_CELL_ADDR 0x8000E000u
#define THREAD_RETURN_TCB_BASE 0x8000E100u

/* The runaway_*.c guests print "tick" on the TTY every this many vblanks. */
#define RUNAWAY_TICK_VBLANKS 6u

/* mended_waits.c: the vblanks its three mended waits last (more than a guest second each), and
 * those of the wait whose fault stands until the flag is up. */
#define MENDED_WAIT_VBLANKS 75u
#define FLAGGED_WAIT_VBLANKS 6u

#endif
