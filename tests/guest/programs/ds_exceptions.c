/* Exceptions in branch delay slots (ds_exceptions.h). The handler sends every return to the
 * landing code; a return that lands anywhere else shows in the case's WHERE word. */
#include "ds_exceptions.h"
#include "exc_guest.h"

extern char ds_handler[], ds_case0[], ds_case1[], ds_case2[];
extern char ds_site0[], ds_site1[], ds_site2[];
int ds_run(void *entry);

/* The handler's scratch words: EPC, then CAUSE. */
#define DS_SCRATCH 0x8000E000u

__asm__(".text\n"
        ".set push\n.set noreorder\n"
        /* Records EPC and CAUSE, then returns from the exception to ds_landing. */
        ".globl ds_handler\n"
        "ds_handler:\n"
        "  mfc0 $26, $14\n"
        "  lui $27, %hi(0x8000E000)\n"
        "  sw $26, %lo(0x8000E000)($27)\n"
        "  mfc0 $26, $13\n"
        "  nop\n"
        "  sw $26, %lo(0x8000E004)($27)\n"
        "  lui $26, %hi(ds_landing)\n"
        "  addiu $26, $26, %lo(ds_landing)\n"
        "  jr $26\n"
        "  rfe\n"
        /* ds_run(entry): jumps to entry with ra set to its own return; every case returns v0. */
        ".globl ds_run\n"
        "ds_run:\n"
        "  jr $4\n"
        "  addiu $4, $0, 0x10\n" /* a0: a SYSCALL function the kernel does not answer itself */
        ".globl ds_case0\n"
        "ds_case0:\n"
        ".globl ds_site0\n"
        "ds_site0:\n"
        "  beq $0, $0, ds_target\n"
        "  syscall\n"
        "  jr $31\n"
        "  addiu $2, $0, 3\n"
        ".globl ds_case1\n"
        "ds_case1:\n"
        ".globl ds_site1\n"
        "ds_site1:\n"
        "  syscall\n"
        "  jr $31\n"
        "  addiu $2, $0, 3\n"
        ".globl ds_case2\n"
        "ds_case2:\n"
        ".globl ds_site2\n"
        "ds_site2:\n"
        "  beq $0, $0, ds_target\n"
        "  break 0x77\n"
        "  jr $31\n"
        "  addiu $2, $0, 3\n"
        "ds_target:\n"
        "  jr $31\n"
        "  addiu $2, $0, 1\n"
        "ds_landing:\n"
        "  jr $31\n"
        "  addiu $2, $0, 2\n"
        ".set pop\n");

int main(void) {
  void *entries[DS_CASES] = {ds_case0, ds_case1, ds_case2};
  void *sites[DS_CASES] = {ds_site0, ds_site1, ds_site2};
  exc_guest_take_exceptions((guest_u32)ds_handler);
  for (int n = 0; n < DS_CASES; ++n) {
    GUEST_WORD(DS_SCRATCH) = 0;
    GUEST_WORD(DS_SCRATCH + 4) = 0;
    const int where = ds_run(entries[n]);
    GUEST_WORD(DS_EPC_ADDR(n)) = GUEST_WORD(DS_SCRATCH);
    GUEST_WORD(DS_CAUSE_ADDR(n)) = GUEST_WORD(DS_SCRATCH + 4);
    GUEST_WORD(DS_WHERE_ADDR(n)) = (guest_u32)where;
    GUEST_WORD(DS_SITE_ADDR(n)) = (guest_u32)sites[n];
  }
  return 1;
}
