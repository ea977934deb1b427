/* A guest thread whose entry function ends with a tail call through a null function pointer (jr
 * t9 with t9 = 0) instead of returning: a crash, not a return to the thread that switched to it
 * (crash_cases.h). thread_leaf_tailcall.c does the same from an entry that calls nothing. */
#include "thread_pair.h"
#include "tty_print.h"

const int guest_return_at_end = 1;

guest_u32 thread_next_fn; /* the null function pointer */

void thread_body(void) { tty_puts("second thread runs\n"); }

void second_thread(void);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl second_thread\n"
        "second_thread:\n"
        "  addiu $sp, $sp, -24\n"
        "  sw $ra, 20($sp)\n"
        "  jal thread_body\n"
        "  nop\n"
        "  lw $ra, 20($sp)\n"
        "  lui $25, %hi(thread_next_fn)\n"
        "  lw $25, %lo(thread_next_fn)($25)\n"
        "  addiu $sp, $sp, 24\n"
        "  jr $25\n"
        "  nop\n"
        ".set pop\n");

int main(void) {
  tty_puts("first thread switches\n");
  thread_pair_switch(second_thread);
  tty_puts("first thread back\n");
  return 0;
}
