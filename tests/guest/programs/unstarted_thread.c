/* Switches (ChangeThread, through the ROM's B-call stub) to a thread whose TCB is in use but was
 * never given a PC: OpenThread was never called for it (crash_cases.h). */
#include "change_thread.h"
#include "crash_cases.h"

#define TCB_STATUS_USED 0x4000u

int main(void) {
  for (guest_u32 off = 0; off < 2 * UNSTARTED_TCB_SIZE; off += 4) GUEST_WORD(UNSTARTED_TCB_BASE + off) = 0;
  GUEST_WORD(UNSTARTED_CELL_ADDR) = UNSTARTED_TCB_BASE;
  GUEST_WORD(0x80000108u) = UNSTARTED_CELL_ADDR;
  GUEST_WORD(0x80000110u) = UNSTARTED_TCB_BASE;
  GUEST_WORD(0x80000114u) = 2 * UNSTARTED_TCB_SIZE;
  GUEST_WORD(UNSTARTED_TCB_BASE) = TCB_STATUS_USED;
  GUEST_WORD(UNSTARTED_TARGET_TCB) = TCB_STATUS_USED;
  change_thread((volatile guest_u32 *)UNSTARTED_TARGET_TCB);
  return 1;
}
