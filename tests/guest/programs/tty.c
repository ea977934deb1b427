/* Writes a line through the BIOS putchar call (A0h, function 3Ch), counts the characters at
 * GUEST_TTY_CHARS_ADDR, then traps with BREAK GUEST_TTY_BREAK_CODE. The ROM handler's callback
 * records CAUSE and EPC (GUEST_TTY_CAUSE_ADDR, GUEST_TTY_EPC_ADDR) and steps EPC past the BREAK,
 * so the program then ends as usual. */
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

static void on_exception(guest_u32 cause) {
  guest_u32 epc;
  __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(epc));
  GUEST_WORD(GUEST_TTY_CAUSE_ADDR) = cause;
  GUEST_WORD(GUEST_TTY_EPC_ADDR) = epc;
  __asm__ volatile("mtc0 %0, $14" : : "r"(epc + 4));
}

static const char message[] = "hello from the guest\n";

int main(void) {
  guest_set_irq_callback(on_exception);
  for (const char *p = message; *p; ++p) {
    bios_putchar(*p);
    GUEST_WORD(GUEST_TTY_CHARS_ADDR) += 1;
  }
  /* BREAK with its 20-bit code field spelled out, so the code is exactly the one above. */
  __asm__ volatile(".word %0" : : "i"((GUEST_TTY_BREAK_CODE << 6) | 0x0D));
  return 0;
}
