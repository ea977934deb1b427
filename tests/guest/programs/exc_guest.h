/* A guest's own exception handler in place of the boot ROM's: the general exception vector in
 * RAM jumps to it, and SR cleared sends exceptions to that vector (BEV clear) with interrupts and
 * the coprocessors off. Guest-only (mipsel). */
#ifndef PSX_GUEST_EXC_GUEST_H
#define PSX_GUEST_EXC_GUEST_H

#include "../guest_rt.h"

static inline void exc_guest_take_exceptions(guest_u32 handler) {
  /* lui k0, %hi(handler); addiu k0, k0, %lo(handler); jr k0; nop */
  const guest_u32 hi = ((handler + 0x8000u) >> 16) & 0xFFFFu;
  GUEST_WORD(0x80000080u) = 0x3C1A0000u | hi;
  GUEST_WORD(0x80000084u) = 0x275A0000u | (handler & 0xFFFFu);
  GUEST_WORD(0x80000088u) = 0x03400008u;
  GUEST_WORD(0x8000008Cu) = 0;
  guest_set_sr(0);
}

#endif
