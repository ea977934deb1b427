/* Entry of every guest test program. The boot ROM's loader has already set sp and gp and
 * zeroed the BSS, so this only calls main() and publishes its result. */
#include "guest_rt.h"

        .set    noreorder
        .section .text.start, "ax", @progbits
        .globl  _start
        .type   _start, @function
_start:
        jal     main
        addiu   $sp, $sp, -16           /* o32: the callee may spill its four argument registers */
        addiu   $sp, $sp, 16
        lui     $t0, %hi(GUEST_RESULT_ADDR)
        sw      $v0, %lo(GUEST_RESULT_ADDR)($t0)
        lui     $t1, %hi(GUEST_DONE_MAGIC)
        ori     $t1, $t1, %lo(GUEST_DONE_MAGIC)
        lui     $t0, %hi(GUEST_DONE_ADDR)
        sw      $t1, %lo(GUEST_DONE_ADDR)($t0)
1:      b       1b
        nop
        .size   _start, . - _start
