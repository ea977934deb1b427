/* Switches (ChangeThread, through the ROM's B-call stub) to a thread whose TCB is in use but was
 * never given a PC: OpenThread was never called for it (crash_cases.h). */
#include "crash_cases.h"

#define TCB_STATUS_USED 0x4000u

void change_thread(guest_u32 tcb);
__asm__(".text\n"
        ".globl change_thread\n"
        ".set push\n.set noreorder\n"
        "change_thread:\n"
        "  addiu $10, $0, 0xB0\n"
        "  jr $10\n"
        "  addiu $9, $0, 0x10\n"
        ".set pop\n");

int main(void) {
  for (guest_u32 off = 0; off < 2 * UNSTARTED_TCB_SIZE; off += 4) GUEST_WORD(UNSTARTED_TCB_BASE + off) = 0;
  GUEST_WORD(UNSTARTED_CELL_ADDR) = UNSTARTED_TCB_BASE;
  GUEST_WORD(0x80000108u) = UNSTARTED_CELL_ADDR;
  GUEST_WORD(0x80000110u) = UNSTARTED_TCB_BASE;
  GUEST_WORD(0x80000114u) = 2 * UNSTARTED_TCB_SIZE;
  GUEST_WORD(UNSTARTED_TCB_BASE) = TCB_STATUS_USED;
  GUEST_WORD(UNSTARTED_TARGET_TCB) = TCB_STATUS_USED;
  change_thread(UNSTARTED_TARGET_TCB);
  return 1;
}
