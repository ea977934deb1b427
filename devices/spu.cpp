// Least form of the SPU until the device is built.
#include "devices/spu.h"

void spu_init() {}
u16 spu_read(u32) { return 0; }
void spu_write(u32, u16) {}
u16 spu_get_control() { return 0; }

// No sound RAM answers: words sent are dropped, words read are 0.
void spu_dma_write(u32) {}
u32 spu_dma_read() { return 0; }

// No voices play yet: the output is silence.
void spu_render(i16 *stereo, int frames) {
  for (int i = 0; i < frames * 2; ++i) stereo[i] = 0;
}
