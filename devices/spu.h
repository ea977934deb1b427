#pragma once
// Sound processing unit.
#include "core/cpu_context.h"

void spu_init();
u16 spu_read(u32 addr);
void spu_write(u32 addr, u16 value);
// SPUCNT, read by the interrupt module's sample events.
u16 spu_get_control();

// DMA channel 4: one word into or out of sound RAM at the transfer address.
void spu_dma_write(u32 word);
u32 spu_dma_read();

// Renders that many 44,100 Hz stereo frames of SPU output into an interleaved buffer and advances
// the SPU by as many samples; the host never asks for more than 2,048 at a time.
void spu_render(i16 *stereo, int frames);
