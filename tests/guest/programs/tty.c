/* Writes a line through the BIOS putchar call (A0h, function 3Ch), counts the characters at
 * GUEST_TTY_CHARS_ADDR, then stops with BREAK GUEST_TTY_BREAK_CODE. */
#include "../guest_rt.h"

static void bios_putchar(int c) {
  register int a0 __asm__("$4") = c;
  register int t1 __asm__("$9") = 0x3C;
  __asm__ volatile(".set noreorder\n\tjal 0xA0\n\tnop\n\t.set reorder"
                   : "+r"(a0), "+r"(t1)
                   :
                   : "$2", "$3", "$5", "$6", "$7", "$8", "$10", "$11", "$12", "$13", "$14",
                     "$15", "$24", "$25", "$31", "hi", "lo", "memory");
}

static const char message[] = "hello from the guest\n";

int main(void) {
  for (const char *p = message; *p; ++p) {
    bios_putchar(*p);
    GUEST_WORD(GUEST_TTY_CHARS_ADDR) += 1;
  }
  /* BREAK with its 20-bit code field spelled out, so the code is exactly the one above. */
  __asm__ volatile(".word %0" : : "i"((GUEST_TTY_BREAK_CODE << 6) | 0x0D));
  return 0;
}
