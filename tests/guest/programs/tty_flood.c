/* Publishes the done word, then writes numbered lines on the TTY without end, as a game left
 * printing its debug log does: a run whose standard error nobody reads fills that pipe and then
 * waits inside a write for a reader that never comes. */
#include "tty_print.h"

int main(void) {
  GUEST_WORD(GUEST_DONE_ADDR) = GUEST_DONE_MAGIC;
  for (guest_u32 n = 0;; ++n) {
    tty_puts("flood ");
    tty_puthex(n);
    tty_putchar('\n');
  }
}
