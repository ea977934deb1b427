/* Saves to the card in console port 1 (card_save.h) again and again, a few frames apart, until
 * the runtime is stopped: a game that saves while it runs, with the picture of gpu_draw.h on
 * screen (so that a window shows what the player is told meanwhile). */
#include "card_save.h"
#include "gpu_draw.h"
#include "gpu_guest.h"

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

static void put(uint32_t word, int is_command) { gpu_guest_put(word, is_command); }

int main(void) {
  gpu_guest_display_setup();
  gpu_draw_emit(put);
  gpu_guest_display_on();
  card_save_setup();
  for (;;) {
    card_save_once();
    wait_frames(20);
  }
}
