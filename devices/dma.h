#pragma once
// DMA controller: seven channels between RAM and the devices.
#include "core/cpu_context.h"

// Transfer tags read by the memory map to tell DMA stores from CPU stores.
extern int g_dma_exec_depth;
extern int g_dma_cur_ch;  // -1 when none
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;

void dma_init();
u32 dma_read(u32 addr);
void dma_write(u32 addr, u32 value);
void dma_write_masked(u32 word_addr, u32 value, u32 mask);
void dma_advance(u32 cycles);
u32 dma_cycles_to_internal_event();
u32 dma_cycles_to_irq(u32 imask);
u32 dma_cycles_to_deliverable_irq(u32 imask);
u32 dma_snapshot_bytes();
void dma_snapshot_write(u8 *buffer);
int dma_snapshot_read(const u8 *buffer, u32 length);
