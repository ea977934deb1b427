/* Inputs and outputs of cd_irq.c in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_CD_IRQ_H
#define PSX_GUEST_CD_IRQ_H

#include "../guest_rt.h"

/* Outputs. */
#define CD_IRQ_INT3_ADDR GUEST_USER_ADDR(0)   /* command acknowledgements taken by the handler */
#define CD_IRQ_INT1_ADDR GUEST_USER_ADDR(1)   /* sectors announced by the handler */
#define CD_IRQ_OTHER_ADDR GUEST_USER_ADDR(2)  /* drive interrupts of any other type */
#define CD_IRQ_ENTRIES_ADDR GUEST_USER_ADDR(3) /* handler entries with the drive's line pending */

/* Sectors read before the stream is paused. */
#define CD_IRQ_SECTORS 6
/* The first sector read (the volume descriptor of a data track). */
#define CD_IRQ_LBA 16u

/* Result codes (main's return value). */
#define CD_IRQ_OK 0u
#define CD_IRQ_NO_ACK 0x100u     /* a command was never acknowledged: | command */
#define CD_IRQ_NO_SECTORS 0x200u /* the sectors never all arrived: | sectors seen */

#endif
