#include "overlay/bus_hooks.h"

// Data-shard recording is not part of this build: nothing is recorded.
void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write() {}
