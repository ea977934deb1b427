#pragma once
// Motion decoder.
#include "core/cpu_context.h"

void mdec_init();
u32 mdec_read(u32 addr);
void mdec_write(u32 addr, u32 value);
