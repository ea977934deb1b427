#include "overlay/bus_hooks.h"

// Without a lockstep trace there is nothing recorded to replay: the live value stands.
u32 ls_read_hook(u32, u32, u32 value) { return value; }
void ls_write_hook(u32, u32, u32) {}

void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write() {}
