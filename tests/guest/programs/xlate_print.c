/* Prints one Shift-JIS message through a routine of its own, the way a game hands text to its
 * text renderer: the routine receives a pointer in a0 and copies the record it points to, up to
 * its 0xFF 0xFF terminator, to the output buffer. */
#include "xlate_print.h"

/* Hiragana "a i u e", ended by 0xFF 0xFF. A zero byte before it starts the record. */
static const volatile unsigned char message[] = {0x00, 0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0xFF, 0xFF};

__attribute__((noipa)) static guest_u32 print_text(const volatile unsigned char *s) {
  volatile unsigned char *out = (volatile unsigned char *)XLATE_PRINT_OUT;
  guest_u32 n = 0;
  while (n + 2 <= XLATE_PRINT_MAX) {
    const unsigned char a = s[n], b = s[n + 1];
    out[n] = a;
    if (a == 0xFF && b == 0xFF) {
      out[n + 1] = b;
      return n + 2;
    }
    ++n;
  }
  return n;
}

int main(void) {
  GUEST_WORD(XLATE_PRINT_LEN_ADDR) = print_text(message + 1);
  return 0;
}
