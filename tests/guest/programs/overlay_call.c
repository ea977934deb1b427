/* A game's use of code loaded at run time: the routine's sector is read from the disc into
 * overlay RAM by CD-ROM DMA, then called many times, each call's result feeding the next. */
#include "overlay_call.h"

#define main cd_read_main
#include "cd_read.c"
#undef main

typedef guest_u32 (*routine_fn)(guest_u32);

/* Reads the routine's sector into overlay RAM; CD_READ_OK when it is there. */
static int load_routine(void) {
  GUEST_WORD(CD_READ_LBA_ADDR) = OVERLAY_CALL_LBA;
  GUEST_WORD(CD_READ_COUNT_ADDR) = 1;
  GUEST_WORD(CD_READ_MODE_ADDR) = 0x80; /* double speed, 2,048 data bytes a sector */
  return cd_read_main();
}

/* overlay_jump.c shares the loading and brings its own main. */
#ifndef OVERLAY_CALL_LOAD_ONLY
int main(void) {
  const int status = load_routine();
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
#endif
