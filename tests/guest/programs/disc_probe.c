/* Reads data sectors through the CD-ROM drive and prints the first bytes of each one's user data
 * on the kernel TTY, so that a test which can only watch the program's output sees what the disc
 * held: "disc lba <n>: <hex bytes>", a line a sector. The reading itself is cd_read.c's. One sector,
 * DISC_PROBE_LBA, unless the including program names others. */
#define main cd_read_main
#include "cd_read.c"
#undef main

#include "disc_probe.h"

#ifndef DISC_PROBE_READ_LBA
#define DISC_PROBE_READ_LBA DISC_PROBE_LBA
#define DISC_PROBE_READ_COUNT 1
#endif

static void tty_putchar(int c) {
  register int a0 __asm__("$4") = c;
  register guest_u32 t1 __asm__("$9") = 0x3Cu; /* A0h:3Ch putchar */
  __asm__ volatile(".set noreorder\n\tjal 0xA0\n\tnop\n\t.set reorder"
                   : "+r"(a0), "+r"(t1)
                   :
                   : "$2", "$3", "$5", "$6", "$7", "$8", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
                     "$31", "hi", "lo", "memory");
}

static void tty_text(const char *s) {
  while (*s) tty_putchar(*s++);
}

static void tty_hex_byte(unsigned b) {
  static const char digits[] = "0123456789abcdef";
  tty_putchar(digits[(b >> 4) & 15u]);
  tty_putchar(digits[b & 15u]);
}

/* A sector number in hex, in whole bytes and without leading zero bytes ("1e", "20ce"). */
static void tty_hex_number(guest_u32 v) {
  int shift = 24;
  while (shift > 0 && (v >> shift) == 0) shift -= 8;
  for (; shift >= 0; shift -= 8) tty_hex_byte(v >> shift);
}

int main(void) {
  GUEST_WORD(CD_READ_LBA_ADDR) = DISC_PROBE_READ_LBA;
  GUEST_WORD(CD_READ_COUNT_ADDR) = DISC_PROBE_READ_COUNT;
  GUEST_WORD(CD_READ_MODE_ADDR) = 0x80; /* double speed, 2,048 user bytes a sector */
  const int rc = cd_read_main();
  if (rc != (int)CD_READ_OK) {
    tty_text("disc read failed\n");
    return rc;
  }
  for (guest_u32 n = 0; n < DISC_PROBE_READ_COUNT; ++n) {
    const volatile unsigned char *user = (const volatile unsigned char *)(CD_READ_DEST + n * CD_READ_STRIDE);
    tty_text("disc lba ");
    tty_hex_number(DISC_PROBE_READ_LBA + n);
    tty_text(": ");
    for (int i = 0; i < DISC_PROBE_BYTES; ++i) tty_hex_byte(user[DISC_PROBE_OFFSET + i]);
    tty_putchar('\n');
  }
  return 0;
}
