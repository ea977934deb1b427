/* Lines on the console's TTY channel, as a program's own printf would send them: one kernel
 * putchar call (A0h:3Ch) a character. The ROM's stub returns at once; the runtime's TTY capture
 * prints the line on standard error. */
#ifndef PSX_GUEST_TTY_PRINT_H
#define PSX_GUEST_TTY_PRINT_H

#include "../guest_rt.h"

static void tty_putchar(int c) {
  register int a0 __asm__("$4") = c;
  register guest_u32 t1 __asm__("$9") = 0x3C;
  register guest_u32 t2 __asm__("$10") = 0xA0;
  __asm__ volatile(".set noreorder\n\tjalr $10\n\tnop\n\t.set reorder"
                   : "+r"(a0), "+r"(t1), "+r"(t2)
                   :
                   : "$2", "$3", "$5", "$6", "$7", "$8", "$11", "$12", "$13", "$14", "$15", "$24",
                     "$25", "$31", "hi", "lo", "memory");
}

static __attribute__((unused)) void tty_puts(const char *s) {
  while (*s) tty_putchar(*s++);
}

static __attribute__((unused)) void tty_puthex(guest_u32 v) {
  for (int shift = 28; shift >= 0; shift -= 4) tty_putchar("0123456789ABCDEF"[(v >> shift) & 15]);
}

#endif
