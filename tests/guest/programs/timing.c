/* Reads root counters 0 (system clock) and 2 (system clock / 8) after every vblank wait and folds
 * the readings into a checksum, so a machine whose devices run a few cycles early or late relative
 * to the CPU ends with another result. Between the waits it spends a varying amount of work and
 * paints one column of VRAM with the checksum, so the picture follows the timing too. Never
 * returns. */
#include "gpu_guest.h"
#include "timing.h"

#define ROOT_COUNTER_VALUE(n) (0x1F801100u + 0x10u * (n))
#define ROOT_COUNTER_MODE(n) (0x1F801104u + 0x10u * (n))
/* Counter 2's clock source bits: 2 or 3 select the system clock divided by 8. */
#define ROOT_COUNTER2_SYSCLK_DIV8 0x0200u

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  gpu_guest_display_setup();
  gpu_guest_cmd(0xE1000400u);
  gpu_guest_display_on();
  GUEST_WORD(ROOT_COUNTER_MODE(0)) = 0;
  GUEST_WORD(ROOT_COUNTER_MODE(2)) = ROOT_COUNTER2_SYSCLK_DIV8;
  guest_u32 sum = 0x12345678u;
  guest_u32 frame = 0;
  for (;;) {
    /* Work whose length depends on the timing seen so far. */
    volatile guest_u32 spin = (sum >> 3) & 0x3FFu;
    while (spin) spin = spin - 1;
    gpu_guest_wait_vblank();
    const guest_u32 c0 = GUEST_WORD(ROOT_COUNTER_VALUE(0)) & 0xFFFFu;
    const guest_u32 c2 = GUEST_WORD(ROOT_COUNTER_VALUE(2)) & 0xFFFFu;
    const guest_u32 reading = c0 | (c2 << 16);
    sum = (sum * 33u) ^ reading;
    ++frame;
    GUEST_WORD(TIMING_LAST_ADDR) = reading;
    GUEST_WORD(TIMING_SUM_ADDR) = sum;
    GUEST_WORD(TIMING_FRAMES_ADDR) = frame;
    /* One 16 x 16 block a frame, coloured by the checksum, walking across the picture. */
    gpu_guest_cmd(0x02000000u | (sum & 0x00FFFFFFu));
    gpu_guest_arg(gpu_guest_xy((int)(frame % 20u) * 16, (int)((frame / 20u) % 15u) * 16));
    gpu_guest_arg(16u | (16u << 16));
  }
}
