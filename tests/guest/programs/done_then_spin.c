/* Publishes the done word itself, then says so on the TTY ("done") and spins until the runtime
 * is stopped: a test that must stop the run only once the word is in guest RAM waits for the
 * line instead of guessing how long a busy machine takes to get there. */
#include "tty_print.h"

int main(void) {
  GUEST_WORD(GUEST_DONE_ADDR) = GUEST_DONE_MAGIC;
  tty_puts("done\n");
  for (;;) {
  }
}
