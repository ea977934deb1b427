/* A BREAK with SR.BEV set: the boot ROM's handler at 0xBFC00180 takes it and returns to the BREAK,
 * which traps again, for good (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

int main(void) {
  tty_puts("before crash\n");
  guest_set_sr(1u << 22);
  __asm__ volatile("break 0x55");
  tty_puts("after crash\n");
  return 1;
}
