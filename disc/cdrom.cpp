// Least form of the CD-ROM controller until the device is built: no drive answers.
#include "disc/cdrom.h"

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}
void cdrom_advance(u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int cdrom_load_in_progress() { return 0; }
int cdrom_dma_ready() { return 0; }
u32 cdrom_dma_read() { return 0; }
u32 cdrom_dma_sector_word_count() { return 512; }
i32 cdrom_get_setloc_lba() { return -1; }
