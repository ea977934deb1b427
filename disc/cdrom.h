#pragma once
// CD-ROM controller as the console's bus, clock and DMA see it.
#include "core/cpu_context.h"

u32 cdrom_read(u32 addr);
void cdrom_write(u32 addr, u32 value);
void cdrom_advance(u32 cycles);
u32 cdrom_cycles_to_irq(u32 mask);
int cdrom_load_in_progress();
int cdrom_dma_ready();
u32 cdrom_dma_read();
u32 cdrom_dma_sector_word_count();
i32 cdrom_get_setloc_lba();
