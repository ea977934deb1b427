/* Waits the ways programs wait, each a few times with work of different lengths in between so
 * that the waits end at different points of their loops:
 *  - I_STAT polled for vblank with interrupts off (a load, its delay slot, a test, a branch);
 *  - a RAM flag that the vblank interrupt's callback sets, with interrupts on: the interrupt is
 *    taken inside the loop, and the callback hashes the PC it interrupted;
 *  - I_STAT and the scratchpad read in one longer loop, a value built in the branch delay slot.
 * Returns a checksum of the work and of root counter 0 (system clock) read after every wait, so
 * a wait that ends a cycle early or late changes it. */
#include "poll_wait.h"

void wait_istat(void);
__asm__(
    ".set noreorder\n"
    ".globl wait_istat\n"
    "wait_istat:\n"
    "  lui $9, 0x1F80\n"
    "  ori $9, $9, 0x1070\n"
    "1:\n"
    "  lw $3, 0($9)\n"
    "  nop\n"
    "  andi $3, $3, 1\n"
    "  beqz $3, 1b\n"
    "  lui $3, 0x0500\n"
    "  jr $31\n"
    "  nop\n"
    ".set reorder\n");

void wait_flag(void);
void wait_flag_end(void);
__asm__(
    ".set noreorder\n"
    ".globl wait_flag\n"
    ".globl wait_flag_end\n"
    "wait_flag:\n"
    "  lui $8, %hi(0x8000F010)\n"
    "  lw $2, %lo(0x8000F010)($8)\n"
    "  nop\n"
    "  beqz $2, wait_flag+4\n"
    "  nop\n"
    "wait_flag_end:\n"
    "  jr $31\n"
    "  nop\n"
    ".set reorder\n");

void wait_istat_scratch(void);
__asm__(
    ".set noreorder\n"
    ".globl wait_istat_scratch\n"
    "wait_istat_scratch:\n"
    "  lui $9, 0x1F80\n"
    "  ori $10, $9, 0x1070\n"
    "1:\n"
    "  lw $11, 0($10)\n"
    "  lhu $12, 16($9)\n"
    "  andi $11, $11, 1\n"
    "  addu $13, $12, $11\n"
    "  sltu $14, $0, $13\n"
    "  beqz $14, 1b\n"
    "  addiu $15, $12, 7\n"
    "  jr $31\n"
    "  nop\n"
    ".set reorder\n");

static void on_interrupt(guest_u32 cause) {
  guest_u32 epc;
  (void)cause;
  __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(epc));
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    GUEST_WORD(POLL_WAIT_EPC_HASH_ADDR) = GUEST_WORD(POLL_WAIT_EPC_HASH_ADDR) * 31u + epc;
    GUEST_WORD(POLL_WAIT_CALLBACKS_ADDR) += 1;
    if (epc >= (guest_u32)wait_flag && epc < (guest_u32)wait_flag_end) GUEST_WORD(POLL_WAIT_IN_LOOP_ADDR) += 1;
    GUEST_WORD(POLL_WAIT_FLAG_ADDR) = 1;
  }
}

#define T0_COUNT_ADDR 0x1F801100u

static guest_u32 work(guest_u32 seed, int n) {
  seed = seed * 33u + GUEST_WORD(T0_COUNT_ADDR);
  for (int i = 0; i < n; ++i) seed = seed * 1103515245u + 12345u + (guest_u32)i;
  return seed;
}

int main(void) {
  guest_u32 sum = 1;
  GUEST_WORD(POLL_WAIT_LOOP_LO_ADDR) = (guest_u32)wait_flag;
  GUEST_WORD(POLL_WAIT_LOOP_HI_ADDR) = (guest_u32)wait_flag_end;
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  for (int r = 0; r < POLL_WAIT_ROUNDS; ++r) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    wait_istat();
    sum = work(sum, 300 + 1700 * r);
  }
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  for (int r = 0; r < POLL_WAIT_ROUNDS; ++r) {
    GUEST_WORD(POLL_WAIT_FLAG_ADDR) = 0;
    wait_flag();
    sum = work(sum, 900 + 1300 * r);
  }
  guest_set_sr(0);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  for (int r = 0; r < POLL_WAIT_ROUNDS; ++r) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    wait_istat_scratch();
    sum = work(sum, 500 + 2100 * r);
  }
  return (int)sum;
}
