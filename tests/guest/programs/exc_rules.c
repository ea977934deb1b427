/* Exceptions whose EPC, CAUSE and BadVaddr the R3000 fixes in ways the runtime has got wrong: a
 * jump to an odd address (the fault is the fetch at the target, after the jump's delay slot ran)
 * and a coprocessor-2 instruction while SR.CU2 is clear. The program's own handler records what
 * it saw and returns to a landing; main prints one line a case on the TTY:
 *   <case> epc=XXXXXXXX cause=XXXXXXXX badv=XXXXXXXX site=XXXXXXXX slot=XXXXXXXX
 * where site is the address the console reports (the odd target, or the COP2 instruction) and
 * slot is what the delay slot left in v1 (1 when it ran). */

const int guest_return_at_end = 1;
#include "exc_guest.h"
#include "tty_print.h"

extern char exc_handler[], exc_oddjr[], exc_oddjalr[], exc_cop2[], exc_cop2_site[];
guest_u32 exc_run(void *entry, guest_u32 arg);

/* The handler's scratch words: EPC, CAUSE, BadVaddr, v1. */
#define EXC_SCRATCH 0x8000E000u

__asm__(".text\n"
        ".set push\n.set noreorder\n"
        ".globl exc_handler\n"
        "exc_handler:\n"
        "  lui $27, %hi(0x8000E000)\n"
        "  mfc0 $26, $14\n"
        "  nop\n"
        "  sw $26, %lo(0x8000E000)($27)\n"
        "  mfc0 $26, $13\n"
        "  nop\n"
        "  sw $26, %lo(0x8000E004)($27)\n"
        "  mfc0 $26, $8\n"
        "  nop\n"
        "  sw $26, %lo(0x8000E008)($27)\n"
        "  sw $3, %lo(0x8000E00C)($27)\n"
        "  lui $26, %hi(exc_landing)\n"
        "  addiu $26, $26, %lo(exc_landing)\n"
        "  jr $26\n"
        "  rfe\n"
        /* exc_run(entry, arg): jumps to entry with a0 = arg and ra set to its own return. */
        ".globl exc_run\n"
        "exc_run:\n"
        "  move $3, $0\n"
        "  jr $4\n"
        "  move $4, $5\n"
        ".globl exc_oddjr\n"
        "exc_oddjr:\n"
        "  jr $4\n"
        "  addiu $3, $0, 1\n"
        "  jr $31\n"
        "  nop\n"
        ".globl exc_oddjalr\n"
        "exc_oddjalr:\n"
        "  move $8, $31\n"
        "  jalr $4\n"
        "  addiu $3, $0, 1\n"
        "  jr $8\n"
        "  nop\n"
        ".globl exc_cop2\n"
        "exc_cop2:\n"
        ".globl exc_cop2_site\n"
        "exc_cop2_site:\n"
        "  mfc2 $2, $0\n"
        "  nop\n"
        "  jr $31\n"
        "  nop\n"
        "exc_landing:\n"
        "  jr $31\n"
        "  nop\n"
        ".set pop\n");

static void report(const char *name, guest_u32 site, guest_u32 slot) {
  tty_puts(name);
  tty_puts(" epc=");
  tty_puthex(GUEST_WORD(EXC_SCRATCH));
  tty_puts(" cause=");
  tty_puthex(GUEST_WORD(EXC_SCRATCH + 4));
  tty_puts(" badv=");
  tty_puthex(GUEST_WORD(EXC_SCRATCH + 8));
  tty_puts(" site=");
  tty_puthex(site);
  tty_puts(" slot=");
  tty_puthex(slot);
  tty_putchar('\n');
}

static void run_case(const char *name, void *entry, guest_u32 arg, guest_u32 site) {
  for (guest_u32 i = 0; i < 4; ++i) GUEST_WORD(EXC_SCRATCH + 4 * i) = 0;
  exc_run(entry, arg);
  report(name, site, GUEST_WORD(EXC_SCRATCH + 12));
}

int main(void) {
  exc_guest_take_exceptions((guest_u32)exc_handler);
  const guest_u32 odd = (guest_u32)exc_handler + 1;
  run_case("oddjr", exc_oddjr, odd, odd);
  run_case("oddjalr", exc_oddjalr, odd, odd);
  run_case("cop2", exc_cop2, 0, (guest_u32)exc_cop2_site);
  tty_puts("done\n");
  return 0;
}
