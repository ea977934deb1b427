/* Overlay routines that raise the console's exceptions and lean on the load delay slot (see
 * overlay_trap.h). The first caller reads v0 in the delay slot of the routine's return. */
#define OVERLAY_CALL_LOAD_ONLY
#include "overlay_call.c"
#include "exc_guest.h"
#include "overlay_trap.h"

extern char ot_handler[];
guest_u32 ot_call(guest_u32 routine, guest_u32 a, guest_u32 n);

__asm__(".text\n"
        ".set push\n.set noreorder\n"
        /* Counts the exception by cause code and returns past the faulting instruction (EPC + 4),
         * or past the branch and its slot (EPC + 8) when CAUSE.BD is set. */
        ".globl ot_handler\n"
        "ot_handler:\n"
        "  mfc0 $27, $13\n"
        "  nop\n"
        "  andi $27, $27, 0x7C\n"
        "  lui $26, %hi(0x8000F090)\n"
        "  addu $27, $27, $26\n"
        "  lw $26, %lo(0x8000F090)($27)\n"
        "  nop\n"
        "  addiu $26, $26, 1\n"
        "  sw $26, %lo(0x8000F090)($27)\n"
        "  mfc0 $27, $13\n"
        "  mfc0 $26, $14\n"
        "  nop\n"
        "  bgez $27, 1f\n"
        "  addiu $26, $26, 4\n"
        "  addiu $26, $26, 4\n"
        "1:\n"
        "  jr $26\n"
        "  rfe\n"
        /* ot_call(routine, a, n): v0 = routine(a, n), where the instruction at the return reads v0
         * while a load in the routine's return delay slot is still on its way (and writes v0, so
         * the load is lost on the console). */
        ".globl ot_call\n"
        "ot_call:\n"
        "  addiu $29, $29, -8\n"
        "  sw $31, 4($29)\n"
        "  move $25, $4\n"
        "  move $4, $5\n"
        "  jalr $25\n"
        "  move $5, $6\n"
        "  addu $2, $2, $0\n"
        "  lw $31, 4($29)\n"
        "  nop\n"
        "  jr $31\n"
        "  addiu $29, $29, 8\n"
        ".set pop\n");

int main(void) {
  const int status = load_routine();
  if (status != (int)CD_READ_OK) return status;
  for (guest_u32 c = 0; c < 32; ++c) GUEST_WORD(OVERLAY_TRAP_COUNT_ADDR(c)) = 0;
  exc_guest_take_exceptions((guest_u32)ot_handler);
  for (guest_u32 r = 0; r < OVERLAY_TRAP_ROUTINES; ++r) {
    const guest_u32 routine = CD_READ_DEST + r * OVERLAY_TRAP_STRIDE;
    guest_u32 acc = 0;
    for (guest_u32 n = 0; n < OVERLAY_CALL_TIMES; ++n) {
      acc = ot_call(routine, acc + n, n);
      GUEST_WORD(OVERLAY_CALL_COUNT_ADDR) = r * OVERLAY_CALL_TIMES + n + 1;
    }
    GUEST_WORD(OVERLAY_TRAP_RESULT_ADDR(r)) = acc;
  }
  return 0;
}
