// Least form of the SPU until the device is built.
#include "devices/spu.h"

void spu_init() {}
u16 spu_read(u32) { return 0; }
void spu_write(u32, u16) {}
u16 spu_get_control() { return 0; }
