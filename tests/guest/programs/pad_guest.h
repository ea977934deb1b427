/* One poll of the digital pad on console port 1 (01 42 00 00 00), as the game loops of the demo
 * and pad_wait.c do it once a frame. Guest-only (mipsel). */
#ifndef PSX_GUEST_PAD_GUEST_H
#define PSX_GUEST_PAD_GUEST_H

#include "sio_guest.h"

/* Returns 1 and the button word (active low, low byte first on the wire) in *buttons when a
 * digital or analog pad answered the whole poll, else 0. */
static inline int pad_guest_read(guest_u32 *buttons) {
  static const unsigned char poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
  unsigned char answers[5];
  int ok = 1;
  sio0_reset();
  sio0_select(0);
  for (int i = 0; i < 5; ++i) {
    const int last = i == 4;
    int acked;
    answers[i] = sio0_exchange(poll[i], !last, &acked);
    if (!last && !acked) {
      ok = 0;
      break;
    }
  }
  sio0_deselect();
  /* Byte 2 is always 0x5A; the id's low nibble is the number of halfwords that follow. */
  if (!ok || answers[2] != 0x5A || (answers[1] & 0xF0u) == 0) return 0;
  *buttons = (guest_u32)answers[3] | ((guest_u32)answers[4] << 8);
  return 1;
}

#endif
