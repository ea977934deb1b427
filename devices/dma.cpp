// Least form of the DMA controller until the device is built: registers read 0, nothing runs.
#include "devices/dma.h"

int g_dma_exec_depth = 0;
int g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;

void dma_init() {}
u32 dma_read(u32) { return 0; }
void dma_write(u32, u32) {}
void dma_write_masked(u32, u32, u32) {}
void dma_advance(u32) {}
u32 dma_cycles_to_internal_event() { return 0xFFFFFFFFu; }
u32 dma_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_deliverable_irq(u32) { return 0xFFFFFFFFu; }
u32 dma_snapshot_bytes() { return 0; }
void dma_snapshot_write(u8 *) {}
int dma_snapshot_read(const u8 *, u32) { return 0; }
