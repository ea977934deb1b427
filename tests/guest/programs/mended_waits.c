/* Wait-for-vblank loops whose body faults, as a program may run them on the console: the ROM
 * handler's callback counts vblanks and raises the loop's flag after the wanted number; for the
 * fault it steps EPC past the faulting instruction, or makes coprocessor 2 usable and lets the
 * instruction run again (cop2_wait makes it unusable at every pass), or, in the last wait, leaves
 * EPC on the fault until the flag is up. The registers are the same at every pass of a loop. Each
 * wait prints its line on the TTY; then the program returns (crash_cases.h). */
#include "crash_cases.h"
#include "tty_print.h"

const int guest_return_at_end = 1;

#define MEND_AT_ONCE 0
#define MEND_WHEN_FLAGGED 1

static volatile guest_u32 s_vblanks, s_wanted, s_flag, s_mode;

static void on_exception(guest_u32 cause) {
  if (((cause >> 2) & 31u) == 0) {
    if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
      GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
      s_vblanks += 1;
      if (s_vblanks >= s_wanted) s_flag = 1;
    }
    return;
  }
  if (((cause >> 2) & 31u) == 11) {
    /* Coprocessor unusable: SR.CU2 on, and the instruction runs again. RFE leaves CU2 alone. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(guest_get_sr() | (1u << 30)));
    return;
  }
  if (s_mode == MEND_WHEN_FLAGGED && s_flag == 0) return;
  guest_u32 epc;
  __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(epc));
  __asm__ volatile("mtc0 %0, $14" : : "r"(epc + 4));
}

static void arm(guest_u32 vblanks, guest_u32 mode) {
  s_vblanks = 0;
  s_wanted = vblanks;
  s_flag = 0;
  s_mode = mode;
}

/* Counts vblanks by polling I_STAT with interrupts off, so that no interrupt's return comes between
 * the faults, and makes coprocessor 2 unusable again before every MTC2; the registers at every
 * fault are the same, $8 included (0). */
static volatile guest_u32 s_polled;

static void cop2_wait(guest_u32 vblanks) {
  s_polled = 0;
  __asm__ volatile(".set push\n.set noreorder\n"
                   "1:\n"
                   "  mtc0 $0, $12\n"
                   "  nop\n"
                   "  mtc2 $0, $0\n"
                   "  nop\n"
                   "  lw $8, 0(%0)\n"
                   "  nop\n"
                   "  andi $8, $8, 1\n"
                   "  beqz $8, 1b\n"
                   "  nop\n"
                   "  addiu $8, $0, -2\n"
                   "  sw $8, 0(%0)\n"
                   "  lw $8, 0(%1)\n"
                   "  nop\n"
                   "  addiu $8, $8, 1\n"
                   "  sw $8, 0(%1)\n"
                   "  sltu $8, $8, %2\n"
                   "  bnez $8, 1b\n"
                   "  move $8, $0\n"
                   ".set pop\n"
                   :
                   : "r"(PSX_I_STAT_ADDR), "r"(&s_polled), "r"(vblanks)
                   : "$8", "memory");
}

int main(void) {
  guest_set_irq_callback(on_exception);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);

  arm(MENDED_WAIT_VBLANKS, MEND_AT_ONCE);
  while (s_flag == 0) __asm__ volatile("break 0x77");
  tty_puts("break wait done\n");

  volatile guest_u32 word = 0;
  arm(MENDED_WAIT_VBLANKS, MEND_AT_ONCE);
  while (s_flag == 0) __asm__ volatile("lw $8, 1(%0)\n\tnop" : : "r"(&word) : "$8", "memory");
  tty_puts("lw wait done\n");

  cop2_wait(MENDED_WAIT_VBLANKS);
  guest_set_sr(PSX_SR_IEC_IM2);
  tty_puts("cop2 wait done\n");

  arm(FLAGGED_WAIT_VBLANKS, MEND_WHEN_FLAGGED);
  while (s_flag == 0) __asm__ volatile("break 0x77");
  tty_puts("flagged wait done\n");
  return 0;
}
