/* The routine of overlay_call.c reached as a game's dispatcher often reaches code it loaded at run
 * time: the main program calls a stub of its own, which goes on into overlay RAM by a tail jump,
 * either a plain J or a jump through a register as a jump table does. The routine's return goes
 * straight back to the stub's caller. */
#define OVERLAY_CALL_LOAD_ONLY
#include "overlay_call.c"

guest_u32 routine_by_j(guest_u32 a);
guest_u32 routine_by_jr(guest_u32 a);
__asm__(
    ".set noreorder\n"
    ".globl routine_by_j\n"
    "routine_by_j:\n"
    "  j 0x80100000\n"
    "  nop\n"
    ".globl routine_by_jr\n"
    "routine_by_jr:\n"
    "  lui $25, 0x8010\n"
    "  jr $25\n"
    "  nop\n"
    ".set reorder\n");

int main(void) {
  const int status = load_routine();
  if (status != (int)CD_READ_OK) return status;

  guest_u32 acc = 0;
  for (guest_u32 n = 0; n < OVERLAY_CALL_TIMES; ++n) {
    acc = (n & 1) ? routine_by_jr(acc + n) : routine_by_j(acc + n);
    GUEST_WORD(OVERLAY_CALL_COUNT_ADDR) = n + 1;
  }
  GUEST_WORD(OVERLAY_CALL_RESULT_ADDR) = acc;
  return 0;
}
