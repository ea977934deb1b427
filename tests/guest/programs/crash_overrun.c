/* A buffer overrun that zeroes the saved return address; the function then returns through it
 * (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

/* Clears count words from the start of its 16-byte buffer: the fifth is the saved ra. */
void clear_buffer(guest_u32 count);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl clear_buffer\n"
        "clear_buffer:\n"
        "  addiu $sp, $sp, -24\n"
        "  sw $ra, 16($sp)\n"
        "  move $8, $sp\n"
        "1:\n"
        "  beq $4, $0, 2f\n"
        "  nop\n"
        "  sw $0, 0($8)\n"
        "  addiu $8, $8, 4\n"
        "  b 1b\n"
        "  addiu $4, $4, -1\n"
        "2:\n"
        "  lw $ra, 16($sp)\n"
        "  addiu $sp, $sp, 24\n"
        "  jr $ra\n"
        "  nop\n"
        ".set pop\n");

int main(void) {
  tty_puts("before crash\n");
  volatile guest_u32 count = 5;
  clear_buffer(count);
  tty_puts("after crash\n");
  return 1;
}
