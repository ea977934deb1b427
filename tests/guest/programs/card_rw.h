/* Inputs and outputs of card_rw.c in guest RAM, and the sector contents it writes (shared with
 * the host test). */
#ifndef PSX_GUEST_CARD_RW_H
#define PSX_GUEST_CARD_RW_H

#include "../guest_rt.h"

/* Inputs, stored by the host before the run: the console port (0 or 1) and the sector. */
#define CARD_RW_PORT_ADDR GUEST_USER_ADDR(0)
#define CARD_RW_SECTOR_ADDR GUEST_USER_ADDR(1)
/* Outputs. */
#define CARD_RW_WRITE_END_ADDR GUEST_USER_ADDR(2) /* end byte of the write: 0x47 written */
#define CARD_RW_READ_END_ADDR GUEST_USER_ADDR(3)  /* end byte of the read */
#define CARD_RW_READ_SUM_ADDR GUEST_USER_ADDR(4)  /* checksum byte the card sent */
#define CARD_RW_READ_DATA_ADDR GUEST_USER_ADDR(16)     /* 128 bytes read back */
#define CARD_RW_WRITE_ANSWERS_ADDR GUEST_USER_ADDR(64) /* CARD_RW_WRITE_BYTES answers, bytes */
#define CARD_RW_READ_ANSWERS_ADDR GUEST_USER_ADDR(112) /* CARD_RW_READ_BYTES answers, bytes */
#define CARD_RW_WRITE_ACKS_ADDR GUEST_USER_ADDR(5)     /* acknowledged bytes of the write */
#define CARD_RW_READ_ACKS_ADDR GUEST_USER_ADDR(6)      /* acknowledged bytes of the read */

/* 81 57 00 00 hi lo, 128 data bytes, checksum, three bytes for 5C 5D and the end byte. */
#define CARD_RW_WRITE_BYTES 138
/* 81 52 00 00 hi lo, four bytes for 5C 5D hi lo, 128 data bytes, checksum, end byte. */
#define CARD_RW_READ_BYTES 140

/* Result codes (main's return value). */
#define CARD_RW_OK 0u
#define CARD_RW_WRITE_FAILED 1u  /* the write did not end with 0x47 */
#define CARD_RW_READ_FAILED 2u   /* the read did not end with 0x47 or its checksum was wrong */
#define CARD_RW_MISMATCH 3u      /* the sector read back differs from the one written */
#define CARD_RW_NO_CARD 4u       /* the address byte 0x81 was not acknowledged */

/* Byte i of the sector the program writes. */
static inline unsigned char card_rw_pattern(unsigned sector, unsigned i) {
  return (unsigned char)((sector * 31u + i * 11u + (i >> 4) * 0x5Bu) ^ 0xA5u);
}

#endif
