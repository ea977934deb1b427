/* Calls through a null function pointer (crash_cases.h). */
#include "crash_cases.h"

typedef void (*fn)(void);

int main(void) {
  volatile fn target = 0;
  target();
  return 1;
}
