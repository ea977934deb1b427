#pragma once
// DMA controller: seven channels between RAM and the devices.
#include "core/cpu_context.h"

#include "core/dma_tags.h"

constexpr u32 DMA_CHANNEL_COUNT = 7;
constexpr u32 DMA_SNAPSHOT_BYTES = 249;

// Register addresses (physical).
constexpr u32 DMA_REG_BASE = 0x1F801080u;
constexpr u32 DMA_REG_DPCR = 0x1F8010F0u;
constexpr u32 DMA_REG_DICR = 0x1F8010F4u;

void dma_init();
u32 dma_read(u32 addr);
void dma_write(u32 addr, u32 value);
// A byte or halfword store: value already shifted into its lanes, mask covering them.
void dma_write_masked(u32 word_addr, u32 value, u32 mask);
void dma_advance(u32 cycles);
u32 dma_cycles_to_internal_event();
u32 dma_cycles_to_irq(u32 imask);
u32 dma_cycles_to_deliverable_irq(u32 imask);
// 1 while a CD-ROM transfer towards RAM runs and is allowed to move data.
int dma_cdrom_transfer_active();
u32 dma_get_dicr();  // as the guest reads it (bit 31 computed)
u32 dma_get_dpcr();
u32 dma_snapshot_bytes();
void dma_snapshot_write(u8 *buffer);
int dma_snapshot_read(const u8 *buffer, u32 length);
