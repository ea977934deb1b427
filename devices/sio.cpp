// Least form of serial port 0 until the device is built: nothing is connected.
#include "devices/sio.h"

void sio_init() {}
u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(int) {}
void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
u32 sio_get_seq() { return 0; }
int sio_card_should_hold_imask_bit7() { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}
