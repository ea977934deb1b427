/* A program whose main returns: crt0 returns to the boot ROM's loader, which returns in turn, so
 * the guest's top-level program ends. */
#include "../guest_rt.h"

const int guest_return_at_end = 1;

int main(void) {
  volatile guest_u32 sum = 0;
  for (guest_u32 i = 1; i <= 1000; ++i) sum += i;
  return (int)sum;
}
