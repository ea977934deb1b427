/* Saves to the card in console port 1 and then to the one in port 2 (card_save.h), again and
 * again, a few frames apart, until the runtime is stopped: a game that keeps saves on both cards.
 * A save to port 2 is told as "port 2: card save <n> ok". */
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
    s_card_port = 0;
    card_save_once();
    s_card_port = 1;
    tty_puts("port 2: ");
    card_save_once();
    wait_frames(20);
  }
}
