/* Entry of every guest test program. The boot ROM's loader has already set sp and gp and
 * zeroed the BSS, so this only calls main() and publishes its result; then it spins, or returns
 * to the loader when the program defines guest_return_at_end. */
#include "guest_rt.h"

        .set    noreorder
        .section .text.start, "ax", @progbits
        .globl  _start
        .type   _start, @function
_start:
        or      $s0, $ra, $zero         /* the loader's return address; main keeps s0 */
        jal     main
        addiu   $sp, $sp, -16           /* o32: the callee may spill its four argument registers */
        addiu   $sp, $sp, 16
        lui     $t0, %hi(GUEST_RESULT_ADDR)
        sw      $v0, %lo(GUEST_RESULT_ADDR)($t0)
        lui     $t1, %hi(GUEST_DONE_MAGIC)
        ori     $t1, $t1, %lo(GUEST_DONE_MAGIC)
        lui     $t0, %hi(GUEST_DONE_ADDR)
        /* A program that defines guest_return_at_end returns to the loader instead of spinning. */
        lui     $t2, %hi(guest_return_at_end)
        addiu   $t2, $t2, %lo(guest_return_at_end)
        beq     $t2, $zero, 1f
        nop
        sw      $t1, %lo(GUEST_DONE_ADDR)($t0)
        jr      $s0
        nop
1:      sw      $t1, %lo(GUEST_DONE_ADDR)($t0)
2:      b       2b
        nop
        .weak   guest_return_at_end
        .size   _start, . - _start
