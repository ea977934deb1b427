/* main() calls inner(5), which waits in a loop until the host lets it go and returns 15; main adds
 * one. The host resumes the machine at the loop (as a state load would) before letting it go, so
 * the run must carry on through inner()'s return into main and the program's end. */
#include "resume_mid.h"

int inner(int x);
__asm__(
    ".set noreorder\n"
    ".globl inner\n"
    ".globl inner_spin\n"
    "inner:\n"
    "  lui $8, %hi(0x8000F014)\n"
    "  li $9, 1\n"
    "  sw $9, %lo(0x8000F014)($8)\n"
    "inner_spin:\n"
    "  lw $9, %lo(0x8000F018)($8)\n"
    "  nop\n"
    "  beq $9, $0, inner_spin\n"
    "  nop\n"
    "  sll $2, $4, 1\n"
    "  jr $31\n"
    "  addu $2, $2, $4\n"
    ".set reorder\n");
extern char inner_spin[];

int main(void) {
  GUEST_WORD(RESUME_MID_SPIN_PC_ADDR) = (guest_u32)inner_spin;
  return inner(5) + 1;
}
