/* Like timing.c, the root counters are read after every vblank wait and folded into a checksum,
 * but the work before each wait is two loops as compiled code has them: a divide (or a GTE
 * command) in the branch's delay slot and its result read at the start of the next pass. A save
 * taken at such a pass start that forgets the unit is still busy lets the read go early, and the
 * checksum, the stored progress and the picture all move. Never returns. */
#include "gpu_guest.h"
#include "timing_units.h"

#define ROOT_COUNTER_VALUE(n) (0x1F801100u + 0x10u * (n))
#define ROOT_COUNTER_MODE(n) (0x1F801104u + 0x10u * (n))
#define ROOT_COUNTER2_SYSCLK_DIV8 0x0200u
#define SR_CU2 0x40000000u

/* n passes, each waiting for the previous pass's divide (n must be at least 1). */
static guest_u32 divide_passes(guest_u32 n, guest_u32 acc) {
  guest_u32 t;
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "div $zero, %[acc], %[d]\n"
      "1:\n\t"
      "mflo %[t]\n\t"
      "addu %[acc], %[acc], %[t]\n\t"
      "sw %[acc], 0(%[out])\n\t"
      "addiu %[n], %[n], -1\n\t"
      "bnez %[n], 1b\n\t"
      "div $zero, %[acc], %[d]\n\t"
      ".set pop"
      : [acc] "+r"(acc), [n] "+r"(n), [t] "=&r"(t)
      : [d] "r"(7u), [out] "r"(TIMING_UNITS_PROGRESS_ADDR)
      : "hi", "lo", "memory");
  return acc;
}

/* n passes, each reading a GTE result of the previous pass's RTPT (n must be at least 1). */
static guest_u32 gte_passes(guest_u32 n, guest_u32 acc) {
  guest_u32 t;
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "mtc2 %[acc], $0\n\t"
      "nop\n\t"
      "cop2 0x0280030\n"
      "1:\n\t"
      "mfc2 %[t], $14\n\t"
      "nop\n\t"
      "addu %[acc], %[acc], %[t]\n\t"
      "sw %[acc], 0(%[out])\n\t"
      "addiu %[n], %[n], -1\n\t"
      "bnez %[n], 1b\n\t"
      "cop2 0x0280030\n\t"
      ".set pop"
      : [acc] "+r"(acc), [n] "+r"(n), [t] "=&r"(t)
      : [out] "r"(TIMING_UNITS_PROGRESS_ADDR)
      : "memory");
  return acc;
}

int main(void) {
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  guest_set_sr(guest_get_sr() | SR_CU2);
  gpu_guest_display_setup();
  gpu_guest_cmd(0xE1000400u);
  gpu_guest_display_on();
  GUEST_WORD(ROOT_COUNTER_MODE(0)) = 0;
  GUEST_WORD(ROOT_COUNTER_MODE(2)) = ROOT_COUNTER2_SYSCLK_DIV8;
  guest_u32 sum = 0x12345678u;
  guest_u32 frame = 0;
  for (;;) {
    /* Most of the frame goes to the two loops, so most moments fall at one of their pass starts. */
    guest_u32 acc = divide_passes(3000u + (sum & 0x7FFu), sum);
    acc = gte_passes(2000u + ((sum >> 11) & 0x3FFu), acc);
    gpu_guest_wait_vblank();
    const guest_u32 c0 = GUEST_WORD(ROOT_COUNTER_VALUE(0)) & 0xFFFFu;
    const guest_u32 c2 = GUEST_WORD(ROOT_COUNTER_VALUE(2)) & 0xFFFFu;
    sum = (sum * 33u) ^ (c0 | (c2 << 16)) ^ (acc & 0xFu);
    ++frame;
    GUEST_WORD(TIMING_UNITS_SUM_ADDR) = sum;
    GUEST_WORD(TIMING_UNITS_FRAMES_ADDR) = frame;
    gpu_guest_cmd(0x02000000u | (sum & 0x00FFFFFFu));
    gpu_guest_arg(gpu_guest_xy((int)(frame % 20u) * 16, (int)((frame / 20u) % 15u) * 16));
    gpu_guest_arg(16u | (16u << 16));
  }
}
