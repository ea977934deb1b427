/* Decoding while the input arrives, fed by the CPU: the tables and the decode command word go
 * first, then the parameters one word at a time while the input FIFO is not full; whenever it
 * is full, one macroblock of output (128 words of 15-bit pixels) is read, each word once the
 * FIFO holds one. Logged:
 *   MG_LOG_ADDR(0)  parameter words written when output was first readable
 *   MG_LOG_ADDR(1)  the status after the first three parameter words (the first block)
 *   MG_LOG_ADDR(2)  how many times the input FIFO was found full
 *   MG_LOG_ADDR(3+) parameter words written since the previous full FIFO, for each time (8 at most) */
#include "mdec_guest.h"

#define MB_WORDS 128u
#define MAX_FULLS 8u

int main(void) {
  const volatile guest_u32 *stream = (const volatile guest_u32 *)MG_STREAM1;
  volatile guest_u32 *out = (volatile guest_u32 *)MG_OUT1;
  const guest_u32 header = GUEST_WORD(MG_HEADER_WORDS_ADDR);
  const guest_u32 params = GUEST_WORD(MG_STREAM1_WORDS_ADDR) - header;
  const guest_u32 total_out = GUEST_WORD(MG_OUT1_WORDS_ADDR);
  guest_u32 sent = 0, read = 0, fulls = 0, last_full = 0;
  GUEST_WORD(MG_LOG_ADDR(0)) = 0xFFFFFFFFu;

  mg_reset();
  mg_send(stream, header);
  while (read < total_out) {
    while (sent < params && !(mg_status() & MG_STATUS_FULL)) {
      GUEST_WORD(MG_DATA) = stream[header + sent];
      ++sent;
      if (sent == 3u) GUEST_WORD(MG_LOG_ADDR(1)) = mg_status();
      if (GUEST_WORD(MG_LOG_ADDR(0)) == 0xFFFFFFFFu && !(mg_status() & MG_STATUS_EMPTY))
        GUEST_WORD(MG_LOG_ADDR(0)) = sent;
    }
    if (mg_status() & MG_STATUS_FULL) {
      if (fulls < MAX_FULLS) GUEST_WORD(MG_LOG_ADDR(3 + fulls)) = sent - last_full;
      ++fulls;
      last_full = sent;
    }
    /* A waiting reader: without output that comes, the wait runs out. */
    guest_u32 run = sent < params ? MB_WORDS : total_out - read;
    if (run > total_out - read) run = total_out - read;
    for (guest_u32 i = 0; i < run; ++i) {
      if (!mg_wait_output()) {
        GUEST_WORD(MG_LOG_ADDR(2)) = fulls;
        return MG_STUCK;
      }
      out[read++] = GUEST_WORD(MG_DATA);
    }
  }
  GUEST_WORD(MG_LOG_ADDR(2)) = fulls;
  return MG_OK;
}
