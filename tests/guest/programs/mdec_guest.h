/* Shared by the motion-decoder rule programs (mdec_pack4, mdec_scale0, mdec_cpu15, mdec_stream,
 * mdec_frame_end): where the host test leaves the command streams, where the programs put what
 * they read, and the small port and DMA helpers they use. */
#ifndef PSX_GUEST_MDEC_GUEST_H
#define PSX_GUEST_MDEC_GUEST_H

#include "../guest_rt.h"

/* Inputs, written by the host test before the run. Each stream is whole command words:
 * tables and decode commands with their parameters. */
#define MG_STREAM1 0x80100000u
#define MG_STREAM2 0x80140000u
#define MG_STREAM1_WORDS_ADDR GUEST_USER_ADDR(0)
#define MG_STREAM2_WORDS_ADDR GUEST_USER_ADDR(1)
#define MG_OUT1_WORDS_ADDR GUEST_USER_ADDR(2) /* output words to read for stream 1 */
#define MG_OUT2_WORDS_ADDR GUEST_USER_ADDR(3) /* and for stream 2 */
#define MG_HEADER_WORDS_ADDR GUEST_USER_ADDR(4) /* mdec_stream: words up to the decode command */

/* Outputs. */
#define MG_OUT1 0x80180000u
#define MG_OUT2 0x801C0000u
#define MG_LOG_ADDR(n) GUEST_USER_ADDR(8 + (n)) /* program-specific observations */
#define MG_OK 0
#define MG_STUCK 1 /* a wait ran out: the decoder never got where the program expected */

#define MG_STATUS_EMPTY 0x80000000u
#define MG_STATUS_FULL 0x40000000u

#if defined(__mips__)

#define MG_DATA 0x1F801820u
#define MG_CTRL 0x1F801824u
#define MG_CH0_MADR 0x1F801080u
#define MG_CH0_BCR 0x1F801084u
#define MG_CH0_CHCR 0x1F801088u
#define MG_CH1_MADR 0x1F801090u
#define MG_CH1_BCR 0x1F801094u
#define MG_CH1_CHCR 0x1F801098u
#define MG_DPCR 0x1F8010F0u
#define MG_SPIN_LIMIT 4000000u

static inline guest_u32 mg_status(void) { return GUEST_WORD(MG_CTRL); }

/* Reset, then both DMA requests enabled. */
static inline void mg_reset(void) {
  GUEST_WORD(MG_CTRL) = 0x80000000u;
  GUEST_WORD(MG_CTRL) = 0x60000000u;
  GUEST_WORD(MG_DPCR) |= 0x00000088u;
}

static inline void mg_send(const volatile guest_u32 *words, guest_u32 n) {
  for (guest_u32 i = 0; i < n; ++i) GUEST_WORD(MG_DATA) = words[i];
}

static inline void mg_read(volatile guest_u32 *out, guest_u32 n) {
  for (guest_u32 i = 0; i < n; ++i) out[i] = GUEST_WORD(MG_DATA);
}

/* 1 once the output FIFO holds a word, 0 when the wait ran out. */
static inline int mg_wait_output(void) {
  for (guest_u32 i = 0; i < MG_SPIN_LIMIT; ++i)
    if (!(mg_status() & MG_STATUS_EMPTY)) return 1;
  return 0;
}

static inline int mg_wait_idle(guest_u32 chcr) {
  for (guest_u32 i = 0; i < MG_SPIN_LIMIT; ++i)
    if (!(GUEST_WORD(chcr) & 0x01000000u)) return 1;
  return 0;
}

/* Channel 0 in one-word blocks from RAM to the decoder; returns at once. */
static inline void mg_dma_in(guest_u32 addr, guest_u32 words) {
  GUEST_WORD(MG_CH0_MADR) = addr;
  GUEST_WORD(MG_CH0_BCR) = (words << 16) | 1u;
  GUEST_WORD(MG_CH0_CHCR) = 0x01000201u;
}

/* Channel 1 from the decoder to RAM; returns at once. */
static inline void mg_dma_out(guest_u32 addr, guest_u32 words) {
  GUEST_WORD(MG_CH1_MADR) = addr;
  GUEST_WORD(MG_CH1_BCR) = (words << 16) | 1u;
  GUEST_WORD(MG_CH1_CHCR) = 0x01000200u;
}

#endif
#endif
