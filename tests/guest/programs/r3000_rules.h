/* Outputs of r3000_rules.c: what the CPU's pipeline rules leave in registers. */
#ifndef PSX_GUEST_R3000_RULES_H
#define PSX_GUEST_R3000_RULES_H

#include "../guest_rt.h"

/* A load in a branch delay slot: the instruction at the branch target still sees the old value,
 * first with nothing pending, then with a masked interrupt pending at the check point there. */
#define R3K_SLOT_LOAD_QUIET_ADDR GUEST_USER_ADDR(0)
#define R3K_SLOT_LOAD_MASKED_ADDR GUEST_USER_ADDR(1)
/* A write to the loaded register in the load's delay slot wins over the load. */
#define R3K_SLOT_WRITE_WINS_ADDR GUEST_USER_ADDR(2)
/* MFC0: the next instruction sees the old value, the one after it the new. */
#define R3K_MFC0_NEXT_ADDR GUEST_USER_ADDR(3)
#define R3K_MFC0_LATER_ADDR GUEST_USER_ADDR(4)
/* REGIMM with rt 3 (BGEZ by bit 0) and rt 18 (BLTZ, no link): taken flags and r31 afterwards. */
#define R3K_REGIMM_RT3_ADDR GUEST_USER_ADDR(5)
#define R3K_REGIMM_RT18_ADDR GUEST_USER_ADDR(6)
#define R3K_REGIMM_RT18_RA_ADDR GUEST_USER_ADDR(7)

#define R3K_OLD_VALUE 1u
#define R3K_LOADED_VALUE 42u
#define R3K_WRITTEN_VALUE 7u

#endif
