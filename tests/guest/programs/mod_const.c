/* Returns a constant from its read-only data, so a test can see whether a mod replaced it
 * before the program's entry ran. */
#include "../guest_rt.h"
#include "mod_const.h"

static volatile const guest_u32 magic = MOD_CONST_MAGIC;

int main(void) { return (int)magic; }
