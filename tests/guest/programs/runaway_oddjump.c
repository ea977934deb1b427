/* A jump to an odd address whose handler returns to it, with vblank interrupts coming in between
 * (runaway_ticks.h). */
#include "runaway_ticks.h"

void runaway_jump(guest_u32 target);
__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl runaway_jump\n"
        "runaway_jump:\n"
        "  jr $4\n"
        "  nop\n"
        ".set pop\n");

int main(void) {
  runaway_start();
  runaway_jump(ODDJUMP_TARGET);
  tty_puts("after crash\n");
  return 1;
}
