// Least form of the motion decoder until the device is built.
#include "devices/mdec.h"

void mdec_init() {}
u32 mdec_read(u32) { return 0; }
void mdec_write(u32, u32) {}
