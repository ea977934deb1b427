/* A BREAK whose handler returns to it, with vblank interrupts coming in between (runaway_ticks.h). */
#include "runaway_ticks.h"

int main(void) {
  runaway_start();
  __asm__ volatile("break 0x55");
  tty_puts("after crash\n");
  return 1;
}
