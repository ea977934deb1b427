/* thread_tailcall.c from an entry function that calls nothing before its null tail call
 * (crash_cases.h). */
#include "thread_pair.h"
#include "tty_print.h"

const int guest_return_at_end = 1;

guest_u32 thread_next_fn; /* the null function pointer */

void second_thread(void);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl second_thread\n"
        "second_thread:\n"
        "  lui $25, %hi(thread_next_fn)\n"
        "  lw $25, %lo(thread_next_fn)($25)\n"
        "  nop\n"
        "  jr $25\n"
        "  nop\n"
        ".set pop\n");

int main(void) {
  tty_puts("first thread switches\n");
  thread_pair_switch(second_thread);
  tty_puts("first thread back\n");
  return 0;
}
