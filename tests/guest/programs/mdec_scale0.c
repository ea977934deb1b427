/* Quantiser scale 0: one block fed and read through the data port. */
#include "mdec_guest.h"

int main(void) {
  mg_reset();
  mg_send((const volatile guest_u32 *)MG_STREAM1, GUEST_WORD(MG_STREAM1_WORDS_ADDR));
  mg_read((volatile guest_u32 *)MG_OUT1, GUEST_WORD(MG_OUT1_WORDS_ADDR));
  return MG_OK;
}
