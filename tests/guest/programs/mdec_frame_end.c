/* A frame whose input ends in 0xFE00 padding, fed by channel 0 and read by the CPU the way movie
 * players do: each word once the output FIFO holds one, and after each word a wait until it
 * holds the next. Then the same stream (stream 2) through channels 0 and 1.
 *   MG_LOG_ADDR(0)  output words the CPU had read when a wait ran out (all of them on success) */
#include "mdec_guest.h"

int main(void) {
  volatile guest_u32 *out = (volatile guest_u32 *)MG_OUT1;
  const guest_u32 total_out = GUEST_WORD(MG_OUT1_WORDS_ADDR);
  mg_reset();
  mg_dma_in(MG_STREAM1, GUEST_WORD(MG_STREAM1_WORDS_ADDR));
  guest_u32 read = 0;
  int ok = mg_wait_output();
  while (ok && read < total_out) {
    out[read++] = GUEST_WORD(MG_DATA);
    ok = mg_wait_output();
  }
  GUEST_WORD(MG_LOG_ADDR(0)) = read;
  if (!ok) return MG_STUCK;
  if (!mg_wait_idle(MG_CH0_CHCR)) return MG_STUCK;

  mg_dma_out(MG_OUT2, GUEST_WORD(MG_OUT2_WORDS_ADDR));
  mg_dma_in(MG_STREAM2, GUEST_WORD(MG_STREAM2_WORDS_ADDR));
  if (!mg_wait_idle(MG_CH0_CHCR) || !mg_wait_idle(MG_CH1_CHCR)) return MG_STUCK;
  return MG_OK;
}
