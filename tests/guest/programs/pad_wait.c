/* A game's input loop in its least form: polls the pad once a frame until a poll answers with a
 * button down, keeps that button word and returns. */
#include "gpu_guest.h"
#include "pad_guest.h"
#include "pad_wait.h"

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  guest_u32 idle = 0, failed = 0, buttons = 0xFFFFu;
  for (;;) {
    gpu_guest_wait_vblank();
    if (!pad_guest_read(&buttons)) {
      GUEST_WORD(PAD_WAIT_FAILED_POLLS_ADDR) = ++failed;
      continue;
    }
    if (buttons != 0xFFFFu) break;
    GUEST_WORD(PAD_WAIT_IDLE_POLLS_ADDR) = ++idle;
  }
  GUEST_WORD(PAD_WAIT_BUTTONS_ADDR) = buttons;
  GUEST_WORD(PAD_WAIT_EXIT_COPY_ADDR) = buttons;
  return 0;
}
