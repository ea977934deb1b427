/* Prints through the kernel's putchar calls as programs do with their own printf: one formatted
 * line through A0h:3Ch and one through B0h:3Dh. The ROM's call stubs return at once; only the
 * runtime's TTY capture sees the characters. */
#include "../guest_rt.h"

static void kernel_putchar(guest_u32 vector, guest_u32 fn, int c) {
  register int a0 __asm__("$4") = c;
  register guest_u32 t1 __asm__("$9") = fn;
  register guest_u32 t2 __asm__("$10") = vector;
  __asm__ volatile(".set noreorder\n\tjalr $10\n\tnop\n\t.set reorder"
                   : "+r"(a0), "+r"(t1), "+r"(t2)
                   :
                   : "$2", "$3", "$5", "$6", "$7", "$8", "$11", "$12", "$13", "$14", "$15", "$24",
                     "$25", "$31", "hi", "lo", "memory");
}

static void put_string(guest_u32 vector, guest_u32 fn, const char *s) {
  while (*s) kernel_putchar(vector, fn, *s++);
}

static void put_decimal(guest_u32 vector, guest_u32 fn, unsigned v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) kernel_putchar(vector, fn, digits[--n]);
}

/* Understands %d and %s, enough for the two lines below. */
static void tiny_printf(guest_u32 vector, guest_u32 fn, const char *fmt, unsigned num, const char *str) {
  for (; *fmt; ++fmt) {
    if (fmt[0] == '%' && fmt[1] == 'd') {
      put_decimal(vector, fn, num);
      ++fmt;
    } else if (fmt[0] == '%' && fmt[1] == 's') {
      put_string(vector, fn, str);
      ++fmt;
    } else {
      kernel_putchar(vector, fn, *fmt);
    }
  }
}

int main(void) {
  tiny_printf(0xA0, 0x3C, "guest says %d %s\r\n", 1234, "via A0");
  tiny_printf(0xB0, 0x3D, "and %s, line %d\n", 2, "B0");
  return 0;
}
