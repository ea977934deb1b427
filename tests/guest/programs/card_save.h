/* A game's save as card_save.c and card_save_loop.c make it: read a counter from one sector of the
 * card in console port 1, add one, write the sector back and print the outcome on the kernel TTY,
 * so that a test which only watches the program's output and the card file sees every save.
 * Guest-only (mipsel). */
#ifndef PSX_GUEST_CARD_SAVE_H
#define PSX_GUEST_CARD_SAVE_H

#include "sio_guest.h"
#include "tty_print.h"

/* The sector that holds the counter: frame 0 of data block 1. The counter is its first four bytes
 * (little-endian); a blank card's 0xFF bytes count as 0. */
#define CARD_SAVE_SECTOR 64u
/* The counter of the last save whose "ok" line was printed, stored once the line is out: a game
 * options entry on it tells a test the last save the game was told about when the output went
 * where the test cannot read it. */
#define CARD_SAVE_TOLD_ADDR GUEST_USER_ADDR(1)

static unsigned char s_card_out[140];
static unsigned char s_card_in[140];
/* The console port the saves go to: 0 (port 1) unless a program says otherwise. */
static guest_u32 s_card_port;

static void card_tty_number(unsigned v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) tty_putchar(digits[--n]);
}

static int card_exchange_all(int count) {
  int acks = 0;
  sio0_select(s_card_port);
  for (int i = 0; i < count; ++i) {
    int acked;
    s_card_in[i] = sio0_exchange(s_card_out[i], i != count - 1, &acked);
    if (acked) ++acks;
    else if (i != count - 1) break;
  }
  sio0_deselect();
  return acks;
}

/* One save. Prints "card save <n> ok" when the card took the sector (end byte 'G'), else
 * "card save <n> refused <end byte>" or "card save no card". Returns 1 when the card took it. */
static int card_save_once(void) {
  for (int i = 0; i < 140; ++i) s_card_out[i] = 0;
  s_card_out[0] = 0x81;
  s_card_out[1] = 'R';
  s_card_out[5] = (unsigned char)CARD_SAVE_SECTOR;
  if (card_exchange_all(140) == 0) {
    tty_puts("card save no card\n");
    return 0;
  }
  const unsigned char *data = &s_card_in[10];
  guest_u32 counter = (guest_u32)data[0] | ((guest_u32)data[1] << 8) | ((guest_u32)data[2] << 16) |
                      ((guest_u32)data[3] << 24);
  if (counter == 0xFFFFFFFFu) counter = 0;
  counter += 1;

  unsigned char sum = 0 ^ (unsigned char)CARD_SAVE_SECTOR;
  s_card_out[0] = 0x81;
  s_card_out[1] = 'W';
  s_card_out[2] = s_card_out[3] = 0;
  s_card_out[4] = 0;
  s_card_out[5] = (unsigned char)CARD_SAVE_SECTOR;
  for (unsigned i = 0; i < 128; ++i) {
    unsigned char b = (unsigned char)(i < 4 ? counter >> (8 * i) : i);
    s_card_out[6 + i] = b;
    sum ^= b;
  }
  s_card_out[134] = sum;
  s_card_out[135] = s_card_out[136] = s_card_out[137] = 0;
  card_exchange_all(138);
  const unsigned char end = s_card_in[137];
  tty_puts("card save ");
  card_tty_number(counter);
  if (end == 'G') {
    tty_puts(" ok\n");
    GUEST_WORD(CARD_SAVE_TOLD_ADDR) = counter;
    return 1;
  }
  tty_puts(" refused ");
  card_tty_number(end);
  tty_putchar('\n');
  return 0;
}

static void card_save_setup(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  sio0_reset();
}

#endif
