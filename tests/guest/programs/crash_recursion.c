/* Recursion that runs the stack below the start of RAM: the deepest frames are stored where no
 * memory is, so their return addresses read back as 0 (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

/* recurse(depth) on the stack it is given: each level keeps ra in a 16-byte frame. */
void recurse_on(guest_u32 depth, guest_u32 stack_top);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl recurse_on\n"
        "recurse_on:\n"
        "  addiu $sp, $sp, -16\n"
        "  sw $ra, 12($sp)\n"
        "  sw $16, 8($sp)\n"
        "  move $16, $sp\n"
        "  jal recurse\n"
        "  move $sp, $5\n"
        "  move $sp, $16\n"
        "  lw $16, 8($sp)\n"
        "  lw $ra, 12($sp)\n"
        "  jr $ra\n"
        "  addiu $sp, $sp, 16\n"
        "recurse:\n"
        "  addiu $sp, $sp, -16\n"
        "  sw $ra, 12($sp)\n"
        "  beq $4, $0, 1f\n"
        "  addiu $4, $4, -1\n"
        "  jal recurse\n"
        "  nop\n"
        "1:\n"
        "  lw $ra, 12($sp)\n"
        "  nop\n"
        "  jr $ra\n"
        "  addiu $sp, $sp, 16\n"
        ".set pop\n");

int main(void) {
  tty_puts("before crash\n");
  /* 256 frames of 16 bytes from 2 KiB above the start of RAM end 2 KiB below it. */
  recurse_on(256, CRASH_RECURSION_STACK_TOP);
  tty_puts("after crash\n");
  return 1;
}
