/* A guest thread whose entry function returns (its TCB's ra is 0): the switch hands control back
 * to the thread that switched to it, which reports on the TTY and ends the program (crash_cases.h). */
#include "thread_pair.h"
#include "tty_print.h"

const int guest_return_at_end = 1;

static volatile guest_u32 s_turns;

static void second_thread(void) {
  tty_puts("second thread runs\n");
  s_turns += 1;
}

int main(void) {
  s_turns = 0;
  tty_puts("first thread switches\n");
  thread_pair_switch(second_thread);
  tty_puts("first thread back, turns=");
  tty_putchar('0' + (int)s_turns);
  tty_putchar('\n');
  return 0;
}
