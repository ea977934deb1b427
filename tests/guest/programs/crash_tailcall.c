/* A tail call through a null function pointer: the callee leaves its frame and jumps through t9,
 * which holds 0 (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

void tail_to(guest_u32 target);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl tail_to\n"
        "tail_to:\n"
        "  addiu $sp, $sp, -24\n"
        "  sw $ra, 20($sp)\n"
        "  move $25, $4\n"
        "  lw $ra, 20($sp)\n"
        "  addiu $sp, $sp, 24\n"
        "  jr $25\n"
        "  nop\n"
        ".set pop\n");

int main(void) {
  tty_puts("before crash\n");
  volatile guest_u32 target = 0;
  tail_to(target);
  tty_puts("after crash\n");
  return 1;
}
