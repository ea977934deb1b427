/* 15-bit output read by the CPU and by DMA: stream 1 through the data port both ways, stream 2
 * (the same picture) through channels 0 and 1. */
#include "mdec_guest.h"

int main(void) {
  mg_reset();
  mg_send((const volatile guest_u32 *)MG_STREAM1, GUEST_WORD(MG_STREAM1_WORDS_ADDR));
  mg_read((volatile guest_u32 *)MG_OUT1, GUEST_WORD(MG_OUT1_WORDS_ADDR));
  mg_dma_out(MG_OUT2, GUEST_WORD(MG_OUT2_WORDS_ADDR));
  mg_dma_in(MG_STREAM2, GUEST_WORD(MG_STREAM2_WORDS_ADDR));
  if (!mg_wait_idle(MG_CH0_CHCR) || !mg_wait_idle(MG_CH1_CHCR)) return MG_STUCK;
  return MG_OK;
}
