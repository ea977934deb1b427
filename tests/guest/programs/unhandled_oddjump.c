/* A jump to an odd address that nothing handles: SR.BEV is set and the ROM holds nothing at its
 * exception vector (built without the handler), so the exception runs the ROM's empty words up to
 * its BIOS-call routine, whose return (ra holds the jump's address) makes the jump again. No RFE
 * ever runs (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

int main(void) {
  tty_puts("before crash\n");
  guest_set_sr(1u << 22);
  __asm__ volatile(".set push\n.set noreorder\n"
                   "  la $31, 1f\n"
                   "1:\n"
                   "  jr %0\n"
                   "  nop\n"
                   ".set pop\n"
                   :
                   : "r"(ODDJUMP_TARGET)
                   : "$31", "memory");
  tty_puts("after crash\n");
  return 1;
}
