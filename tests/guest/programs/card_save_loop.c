/* Saves to the card in console port 1 (card_save.h) again and again, a few frames apart, until
 * the runtime is stopped: a game that saves while it runs. */
#include "card_save.h"

/* Waits for n vblanks by watching the interrupt line without taking the interrupt. */
static void wait_frames(int n) {
  GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
  while (n > 0) {
    if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
      GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
      --n;
    }
  }
}

int main(void) {
  card_save_setup();
  for (;;) {
    card_save_once();
    wait_frames(20);
  }
}
