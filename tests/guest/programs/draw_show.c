/* Draws the picture of gpu_draw.h and shows it: a 320 x 240 NTSC display of VRAM from (0, 0),
 * switched on once the drawing is done. Returns 0 (the picture stays on screen). */
#include "../guest_rt.h"
#include "gpu_draw.h"
#include "gpu_guest.h"

static void put(uint32_t word, int is_command) { gpu_guest_put(word, is_command); }

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  gpu_guest_display_setup();
  gpu_draw_emit(put);
  gpu_guest_display_on();
  return 0;
}
