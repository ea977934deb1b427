/* 4-bit output: stream 1 decodes blocks to 8-bit, stream 2 the same blocks to 4-bit, both fed
 * and read through the data port. One word more than the 4-bit output is read, to show whether
 * the decoder produced more than a game sized its buffer for. */
#include "mdec_guest.h"

int main(void) {
  mg_reset();
  mg_send((const volatile guest_u32 *)MG_STREAM1, GUEST_WORD(MG_STREAM1_WORDS_ADDR));
  mg_read((volatile guest_u32 *)MG_OUT1, GUEST_WORD(MG_OUT1_WORDS_ADDR));
  mg_send((const volatile guest_u32 *)MG_STREAM2, GUEST_WORD(MG_STREAM2_WORDS_ADDR));
  mg_read((volatile guest_u32 *)MG_OUT2, GUEST_WORD(MG_OUT2_WORDS_ADDR) + 1u);
  return MG_OK;
}
