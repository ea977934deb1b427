/* Inputs and outputs of cd_read.c in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_CD_READ_H
#define PSX_GUEST_CD_READ_H

#include "../guest_rt.h"

/* Inputs, stored by the host before the run. */
#define CD_READ_LBA_ADDR GUEST_USER_ADDR(0)   /* first sector */
#define CD_READ_COUNT_ADDR GUEST_USER_ADDR(1) /* sectors to copy, at most CD_READ_MAX_SECTORS */
#define CD_READ_MODE_ADDR GUEST_USER_ADDR(2)  /* Setmode byte: 0x80 data only, 0xA0 whole sector */
/* Outputs. */
#define CD_READ_DONE_COUNT_ADDR GUEST_USER_ADDR(3) /* sectors copied */
#define CD_READ_SETLOC_ADDR GUEST_USER_ADDR(4)     /* BCD minute | second << 8 | sector << 16 */
#define CD_READ_PAUSE_STAT_ADDR GUEST_USER_ADDR(5) /* status byte of Pause's second response */
#define CD_READ_INT1_STAT_ADDR(n) GUEST_USER_ADDR(8 + (n)) /* status byte of each INT1 */

#define CD_READ_MAX_SECTORS 8
/* Sector n is copied to CD_READ_DEST + n * CD_READ_STRIDE (KSEG0). */
#define CD_READ_DEST 0x80100000u
#define CD_READ_STRIDE 0x1000u

/* Result codes (main's return value); the low byte carries the step that failed. */
#define CD_READ_OK 0u
#define CD_READ_NO_INT3 0x100u  /* a command was not answered with INT3: | command */
#define CD_READ_NO_INT1 0x200u  /* a sector never arrived: | sector index */
#define CD_READ_DMA_STUCK 0x300u /* DMA channel 3 never finished: | sector index */
#define CD_READ_NO_INT2 0x400u  /* Pause's second response never came */

#endif
