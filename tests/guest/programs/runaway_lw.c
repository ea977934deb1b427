/* An unaligned LW whose handler returns to it, with vblank interrupts coming in between
 * (runaway_ticks.h). */
#include "runaway_ticks.h"

int main(void) {
  runaway_start();
  volatile guest_u32 word = 0;
  __asm__ volatile("lw $8, 1(%0)\n\tnop" : : "r"(&word) : "$8", "memory");
  tty_puts("after crash\n");
  return 1;
}
