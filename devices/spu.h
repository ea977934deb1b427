#pragma once
// Sound processing unit.
#include "core/cpu_context.h"

void spu_init();
u16 spu_read(u32 addr);
void spu_write(u32 addr, u16 value);
// SPUCNT, read by the interrupt module's sample events.
u16 spu_get_control();
