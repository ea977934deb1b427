/* The main code waits with r31 pointing at helper(), a function the interrupt callback calls: the
 * handler passes through the interrupted code's r31 and must still run to its end (count,
 * acknowledge, release the wait, return from exception). Returns the number of rounds. */
#include "irq_past_ra.h"

void helper(void);
__asm__(
    ".set noreorder\n"
    ".globl helper\n"
    "helper:\n"
    "  lui $8, %hi(0x8000F010)\n"
    "  lw $9, %lo(0x8000F010)($8)\n"
    "  nop\n"
    "  addiu $9, $9, 1\n"
    "  jr $31\n"
    "  sw $9, %lo(0x8000F010)($8)\n"
    ".set reorder\n");

/* Waits for the flag with r31 = helper; returns to the caller normally. */
void wait_with_ra_at_helper(void);
__asm__(
    ".set noreorder\n"
    ".globl wait_with_ra_at_helper\n"
    "wait_with_ra_at_helper:\n"
    "  move $10, $31\n"
    "  lui $31, %hi(helper)\n"
    "  addiu $31, $31, %lo(helper)\n"
    "  lui $8, %hi(0x8000F018)\n"
    "1:\n"
    "  lw $9, %lo(0x8000F018)($8)\n"
    "  nop\n"
    "  beq $9, $0, 1b\n"
    "  nop\n"
    "  jr $10\n"
    "  move $31, $10\n"
    ".set reorder\n");

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    helper();
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    GUEST_WORD(IRQ_PAST_RA_AFTER_ADDR) += 1;
    GUEST_WORD(IRQ_PAST_RA_FLAG_ADDR) = 1;
  }
}

int main(void) {
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  int rounds = 0;
  while (rounds < IRQ_PAST_RA_ROUNDS) {
    GUEST_WORD(IRQ_PAST_RA_FLAG_ADDR) = 0;
    wait_with_ra_at_helper();
    ++rounds;
  }
  guest_set_sr(0);
  return rounds;
}
