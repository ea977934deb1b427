/* Inputs and outputs of cd_stream.c in guest RAM (shared with the host tests and the bench). */
#ifndef PSX_GUEST_CD_STREAM_H
#define PSX_GUEST_CD_STREAM_H

#include "../guest_rt.h"

/* Inputs, stored by the host before the run. */
#define CD_STREAM_LBA_ADDR GUEST_USER_ADDR(0)   /* first sector */
#define CD_STREAM_COUNT_ADDR GUEST_USER_ADDR(1) /* sectors to read */
/* Outputs. */
#define CD_STREAM_DONE_ADDR GUEST_USER_ADDR(2) /* sectors read */
#define CD_STREAM_HASH_ADDR GUEST_USER_ADDR(3) /* FNV-1a over every data word read, in order */

/* Each sector lands here (KSEG0) before it is hashed. */
#define CD_STREAM_BUFFER 0x80100000u
/* One sector of data-only reading: 2,048 bytes. */
#define CD_STREAM_WORDS 512u

#define CD_STREAM_OK 0u
#define CD_STREAM_NO_INT3 0x100u  /* | command */
#define CD_STREAM_NO_INT1 0x200u  /* a sector never arrived (the low bits: sectors read mod 256) */
#define CD_STREAM_DMA_STUCK 0x300u

/* The hash the guest computes, for the host side to compare with. */
#define CD_STREAM_HASH_BASIS 2166136261u
#define CD_STREAM_HASH_PRIME 16777619u

#endif
