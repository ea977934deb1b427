/* A loading screen's wait: the game's VSync routine called with -1 (which only returns the vblank
 * counter) in a loop until enough frames have passed. The routine has the shape of a game's
 * VSync: it reads the GPU status and root counter 1 through pointer variables, and its -1 path
 * returns the counter the vblank interrupt keeps. */
#include "vsync_wait.h"

guest_u32 vsync(guest_u32 mode);

__asm__(
    ".set noreorder\n"
    ".text\n"
    ".globl vsync\n"
    ".type vsync, @function\n"
    ".align 4\n"
    "vsync:\n"
    "  lui   $v0, 0x8009\n"
    "  lw    $v0, 0($v0)\n"      /* GPUSTAT pointer */
    "  lui   $v1, 0x8009\n"
    "  lw    $v1, 4($v1)\n"      /* root counter 1 pointer */
    "  addiu $sp, $sp, -32\n"
    "  sw    $ra, 24($sp)\n"
    "  sw    $s1, 20($sp)\n"
    "  sw    $s0, 16($sp)\n"
    "  lw    $s0, 0($v0)\n"      /* GPUSTAT */
    "  lw    $v0, 0($v1)\n"      /* root counter 1 */
    "  lui   $v1, 0x8009\n"
    "  lw    $v1, 8($v1)\n"      /* the cached counter word */
    "  nop\n"
    "  subu  $v0, $v0, $v1\n"
    "  bgez  $a0, 1f\n"          /* only -1 is a query */
    "  andi  $s1, $v0, 0xFFFF\n"
    "  lui   $v0, 0x8009\n"
    "  lw    $v0, 12($v0)\n"     /* the vblank counter */
    "  j     2f\n"
    "  nop\n"
    "1:\n"                       /* a real wait is not this program's concern */
    "  lui   $v0, 0x8009\n"
    "  lw    $v0, 12($v0)\n"
    "  j     2f\n"
    "  nop\n"
    "  .space 0xD0\n"
    "2:\n"
    "  lw    $ra, 24($sp)\n"
    "  lw    $s1, 20($sp)\n"
    "  lw    $s0, 16($sp)\n"
    "  addiu $sp, $sp, 32\n"
    "  jr    $ra\n"
    "  nop\n"
    ".size vsync, . - vsync\n"
    ".set reorder\n");

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    GUEST_WORD(VSYNC_COUNTER_ADDR) += 1;
  }
}

int main(void) {
  GUEST_WORD(VSYNC_GPUSTAT_PTR_ADDR) = 0x1F801814u;
  GUEST_WORD(VSYNC_TIMER1_PTR_ADDR) = 0x1F801110u;
  GUEST_WORD(VSYNC_CACHE_ADDR) = VSYNC_CACHE_VALUE;
  GUEST_WORD(VSYNC_COUNTER_ADDR) = 0;
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);

  const guest_u32 start = vsync(0xFFFFFFFFu);
  guest_u32 polls = 0, now;
  do {
    now = vsync(0xFFFFFFFFu);
    ++polls;
  } while (now - start < VSYNC_WAIT_FRAMES);
  GUEST_WORD(VSYNC_WAIT_POLLS_ADDR) = polls;
  return (int)(now - start);
}
