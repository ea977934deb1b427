/* Recursion in overlay code (see overlay_recurse.h). The program's own thread switches to a second
 * thread, which prints "calling", calls endless and then count with the sector's arguments, prints
 * "depth=D got=R" and returns, which hands control back to the first thread; that prints "back"
 * and ends the program. */
#define OVERLAY_CALL_LOAD_ONLY
#include "overlay_call.c"
#include "overlay_recurse.h"
#include "thread_pair.h"
#include "tty_print.h"

/* The program's end ends the run. */
const int guest_return_at_end = 1;

typedef guest_u32 (*count_fn)(guest_u32 unused, guest_u32 depth);

static void print_word(const char *label, guest_u32 v) {
  tty_puts(label);
  tty_puthex(v);
}

static void recursing_thread(void) {
  const guest_u32 depth = GUEST_WORD(OVERLAY_RECURSE_DEPTH_ADDR);
  tty_puts("calling\n");
  ((routine_fn)OVERLAY_RECURSE_ENTRY(OVERLAY_RECURSE_ENDLESS))(GUEST_WORD(OVERLAY_RECURSE_FOREVER_ADDR));
  const guest_u32 got = ((count_fn)OVERLAY_RECURSE_ENTRY(OVERLAY_RECURSE_COUNT))(0, depth);
  print_word("depth=", depth);
  print_word(" got=", got);
  tty_putchar('\n');
  /* The entry's return hands control back to the first thread. */
}

int main(void) {
  const int status = load_routine();
  if (status != (int)CD_READ_OK) return status;
  thread_pair_switch_on(recursing_thread, OVERLAY_RECURSE_STACK_TOP);
  tty_puts("back\n");
  return 0;
}
