/* VRAM-to-VRAM copies whose source and destination run past VRAM's right and bottom edges: a
 * patterned block over VRAM's corner (uploaded, with some mask bits, and partly drawn over), then
 * copies that carry on from the opposite edges on both sides, one of them down onto itself and one
 * under the mask test. Returns 0 with the results in VRAM. */
#include "../guest_rt.h"
#include "gpu_guest.h"

static void copy(int sx, int sy, int dx, int dy, int w, int h) {
  gpu_guest_cmd(0x80000000u);
  gpu_guest_arg(gpu_guest_xy(sx, sy));
  gpu_guest_arg(gpu_guest_xy(dx, dy));
  gpu_guest_arg((unsigned int)w | ((unsigned int)h << 16));
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  gpu_guest_display_setup();
  gpu_guest_cmd(0xE1000400u);
  gpu_guest_cmd(0xE3000000u);
  gpu_guest_cmd(0xE4000000u | (511u << 10) | 1023u);
  gpu_guest_cmd(0xE5000000u);
  gpu_guest_cmd(0xE6000000u);
  /* 64 x 64 words from (992, 480): the block wraps to VRAM's other three corners. */
  gpu_guest_cmd(0xA0000000u);
  gpu_guest_arg(gpu_guest_xy(992, 480));
  gpu_guest_arg(64u | (64u << 16));
  for (unsigned int i = 0; i < 64u * 64u; i += 2) {
    unsigned int lo = (i * 2654435761u >> 17) & 0x7FFFu, hi = ((i + 1u) * 2654435761u >> 17) & 0x7FFFu;
    if (i % 14u == 0) lo |= 0x8000u;
    gpu_guest_arg(lo | (hi << 16));
  }
  /* Drawn words among the uploaded ones: they exist on the card at the internal scale. */
  gpu_guest_cmd(0x60001F7Cu);
  gpu_guest_arg(gpu_guest_xy(1004, 502));
  gpu_guest_arg(20u | (10u << 16));
  gpu_guest_cmd(0x60F81000u);
  gpu_guest_arg(gpu_guest_xy(2, 4));
  gpu_guest_arg(12u | (6u << 16));
  /* Both rectangles cross the right edge, the source the bottom one too. */
  copy(1000, 500, 1010, 330, 48, 40);
  /* Both cross both edges, the destination ten rows below the source: each row is read before it
   * is written, so later rows read rows the copy wrote. */
  copy(1000, 490, 1016, 500, 40, 30);
  /* Under the mask test, setting the mask bit: masked words of the destination stay. */
  gpu_guest_cmd(0xE6000003u);
  copy(996, 470, 1012, 504, 36, 20);
  gpu_guest_cmd(0xE6000000u);
  gpu_guest_display_on();
  return 0;
}
