/* A game's use of code loaded at run time: the routine's sector is read from the disc into
 * overlay RAM by CD-ROM DMA, then called many times, each call's result feeding the next. */
#include "overlay_call.h"

#define main cd_read_main
#include "cd_read.c"
#undef main

typedef guest_u32 (*routine_fn)(guest_u32);

int main(void) {
  GUEST_WORD(CD_READ_LBA_ADDR) = OVERLAY_CALL_LBA;
  GUEST_WORD(CD_READ_COUNT_ADDR) = 1;
  GUEST_WORD(CD_READ_MODE_ADDR) = 0x80; /* double speed, 2,048 data bytes a sector */
  const int status = cd_read_main();
  if (status != (int)CD_READ_OK) return status;

  const routine_fn routine = (routine_fn)CD_READ_DEST;
  guest_u32 acc = 0;
  for (guest_u32 n = 0; n < OVERLAY_CALL_TIMES; ++n) {
    acc = routine(acc + n);
    GUEST_WORD(OVERLAY_CALL_COUNT_ADDR) = n + 1;
  }
  GUEST_WORD(OVERLAY_CALL_RESULT_ADDR) = acc;
  return 0;
}
