/* A jump to an odd address with the ROM's handler installed: the handler returns to the fault it
 * cannot mend, over and over (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

void jump_to(guest_u32 target);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl jump_to\n"
        "jump_to:\n"
        "  jr $4\n"
        "  nop\n"
        ".set pop\n");

int main(void) {
  tty_puts("before crash\n");
  jump_to(ODDJUMP_TARGET);
  tty_puts("after crash\n");
  return 1;
}
