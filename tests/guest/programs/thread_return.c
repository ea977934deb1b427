/* A guest thread whose entry function returns (its TCB's ra is 0): the switch hands control back
 * to the thread that switched to it, which reports on the TTY and ends the program (crash_cases.h). */
#include "change_thread.h"
#include "crash_cases.h"
#include "tty_print.h"

const int guest_return_at_end = 1;

#define TCB_WORDS 48 /* 192 bytes */
#define TCB_STATUS_USED 0x4000u
#define TCB_REG(i) (2 + (i)) /* register i at byte 8 + 4i */
#define TCB_PC 34            /* byte 136: resume PC */

static volatile guest_u32 *const s_tcbs = (volatile guest_u32 *)THREAD_RETURN_TCB_BASE;
static guest_u32 s_stack[512];
static volatile guest_u32 s_turns;

static void second_thread(void) {
  tty_puts("second thread runs\n");
  s_turns += 1;
}

int main(void) {
  guest_u32 gp;
  __asm__ volatile("move %0, $28" : "=r"(gp));
  for (guest_u32 i = 0; i < 2 * TCB_WORDS; ++i) s_tcbs[i] = 0;
  GUEST_WORD(THREAD_RETURN_CELL_ADDR) = THREAD_RETURN_TCB_BASE;
  GUEST_WORD(0x80000108u) = THREAD_RETURN_CELL_ADDR;
  GUEST_WORD(0x80000110u) = THREAD_RETURN_TCB_BASE;
  GUEST_WORD(0x80000114u) = 2 * 4 * TCB_WORDS;
  s_tcbs[0] = TCB_STATUS_USED;
  s_tcbs[TCB_WORDS] = TCB_STATUS_USED;
  s_tcbs[TCB_WORDS + TCB_PC] = (guest_u32)second_thread;
  s_tcbs[TCB_WORDS + TCB_REG(28)] = gp;
  s_tcbs[TCB_WORDS + TCB_REG(29)] = (guest_u32)&s_stack[508];
  /* ra stays 0: the entry function returns to nowhere. */
  s_turns = 0;
  tty_puts("first thread switches\n");
  change_thread(s_tcbs + TCB_WORDS);
  tty_puts("first thread back, turns=");
  tty_putchar('0' + (int)s_turns);
  tty_putchar('\n');
  return 0;
}
