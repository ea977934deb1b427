#pragma once
// Serial port 0: controllers and memory cards.
#include "core/cpu_context.h"

void sio_init();
u32 sio_read(u32 addr);
void sio_write(u32 addr, u32 value);
void sio_tick(int cycles);
void sio_advance(u32 cycles);
u32 sio_cycles_to_irq(u32 mask);
// The byte sequence: the port's progress counter.
u32 sio_get_seq();
// Card-protocol decisions on I_MASK writes.
int sio_card_should_hold_imask_bit7();
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
