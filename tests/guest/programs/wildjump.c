/* Calls an address where no memory answers an instruction fetch (crash_cases.h). The ROM's
 * exception handler returns to the faulting address each time. */
#include "crash_cases.h"

typedef void (*fn)(void);

int main(void) {
  volatile fn target = (fn)WILDJUMP_TARGET;
  target();
  return 1;
}
