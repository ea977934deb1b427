/* Inputs and outputs of overlay_call.c in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_OVERLAY_CALL_H
#define PSX_GUEST_OVERLAY_CALL_H

#include "cd_read.h"

/* The routine's sector on the disc; it is read to CD_READ_DEST (0x80100000), overlay RAM. */
#define OVERLAY_CALL_LBA 20u
#define OVERLAY_CALL_TIMES 2000u
/* Outputs: the value the calls folded together, and how many calls were made. */
#define OVERLAY_CALL_RESULT_ADDR GUEST_USER_ADDR(20)
#define OVERLAY_CALL_COUNT_ADDR GUEST_USER_ADDR(21)

/* The routine the disc holds (written there by the host): 64 rounds of a shift-add-xor mix of a0,
 * returned in v0. */
#define OVERLAY_CALL_ROUTINE_WORDS                 \
  {                                                \
    0x24080040u, /* addiu t0, zero, 64 */          \
    0x3C099E37u, /* lui   t1, 0x9E37 */            \
    0x352979B9u, /* ori   t1, t1, 0x79B9 */        \
    0x00045140u, /* loop: sll t2, a0, 5 */         \
    0x00045882u, /* srl   t3, a0, 2 */             \
    0x014B5021u, /* addu  t2, t2, t3 */            \
    0x008A2026u, /* xor   a0, a0, t2 */            \
    0x00892021u, /* addu  a0, a0, t1 */            \
    0x2508FFFFu, /* addiu t0, t0, -1 */            \
    0x1500FFF9u, /* bne   t0, zero, loop */        \
    0x00000000u, /* nop */                         \
    0x03E00008u, /* jr    ra */                    \
    0x00801025u, /* or    v0, a0, zero */          \
  }

#endif
