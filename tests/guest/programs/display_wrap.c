/* Fills VRAM's four corners and shows a 320 x 240 display that starts near its bottom-right
 * corner (display_wrap.h), then keeps the picture on screen. */
#include "../guest_rt.h"
#include "display_wrap.h"
#include "gpu_guest.h"

static void fill(unsigned int colour, int x, int y) {
  gpu_guest_cmd(0x02000000u | colour);
  gpu_guest_arg(gpu_guest_xy(x, y));
  gpu_guest_arg((unsigned int)DISPLAY_WRAP_QUARTER_W | ((unsigned int)DISPLAY_WRAP_QUARTER_H << 16));
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  gpu_guest_display_setup();
  fill(DISPLAY_WRAP_TOP_LEFT, DISPLAY_WRAP_X, DISPLAY_WRAP_Y);
  fill(DISPLAY_WRAP_TOP_RIGHT, 0, DISPLAY_WRAP_Y);
  fill(DISPLAY_WRAP_BOTTOM_LEFT, DISPLAY_WRAP_X, 0);
  fill(DISPLAY_WRAP_BOTTOM_RIGHT, 0, 0);
  gpu_guest_show(DISPLAY_WRAP_X, DISPLAY_WRAP_Y);
  gpu_guest_display_on();
  for (;;) gpu_guest_wait_vblank();
  return 0;
}
