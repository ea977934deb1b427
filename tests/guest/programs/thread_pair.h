/* Two guest threads the BIOS way: the program's own thread and a second one whose entry function
 * is given, with ra 0 in its TCB (the entry has nowhere to return to), on a stack of its own.
 * thread_pair_switch makes the thread words and TCBs and switches to the second thread; it
 * returns when the first thread runs again (crash_cases.h). thread_pair_switch_on does the same
 * with the second thread's stack starting at stack_top. */
#ifndef PSX_GUEST_THREAD_PAIR_H
#define PSX_GUEST_THREAD_PAIR_H

#include "change_thread.h"
#include "crash_cases.h"

#define TCB_WORDS 48 /* 192 bytes */
#define TCB_STATUS_USED 0x4000u
#define TCB_REG(i) (2 + (i)) /* register i at byte 8 + 4i */
#define TCB_PC 34            /* byte 136: resume PC */

static volatile guest_u32 *const s_tcbs = (volatile guest_u32 *)THREAD_RETURN_TCB_BASE;
static guest_u32 s_stack[512];

static void thread_pair_switch_on(void (*entry)(void), guest_u32 stack_top) {
  guest_u32 gp;
  __asm__ volatile("move %0, $28" : "=r"(gp));
  for (guest_u32 i = 0; i < 2 * TCB_WORDS; ++i) s_tcbs[i] = 0;
  GUEST_WORD(THREAD_RETURN_CELL_ADDR) = THREAD_RETURN_TCB_BASE;
  GUEST_WORD(0x80000108u) = THREAD_RETURN_CELL_ADDR;
  GUEST_WORD(0x80000110u) = THREAD_RETURN_TCB_BASE;
  GUEST_WORD(0x80000114u) = 2 * 4 * TCB_WORDS;
  s_tcbs[0] = TCB_STATUS_USED;
  s_tcbs[TCB_WORDS] = TCB_STATUS_USED;
  s_tcbs[TCB_WORDS + TCB_PC] = (guest_u32)entry;
  s_tcbs[TCB_WORDS + TCB_REG(28)] = gp;
  s_tcbs[TCB_WORDS + TCB_REG(29)] = stack_top;
  /* ra stays 0: the entry function returns to nowhere. */
  change_thread(s_tcbs + TCB_WORDS);
}

static __attribute__((unused)) void thread_pair_switch(void (*entry)(void)) {
  thread_pair_switch_on(entry, (guest_u32)&s_stack[508]);
}

#endif
