#pragma once
// Shared set-up for the DMA and walker tests: a clean controller over zeroed RAM.
#include <gtest/gtest.h>

#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/dma_internal.h"

inline u32 dma_reg(int channel, u32 offset) { return DMA_REG_BASE + 16u * channel + offset; }

inline u32 ram_word(u32 offset) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + offset, 4);
  return v;
}

inline void set_ram_word(u32 offset, u32 value) {
  std::memcpy(memory_get_ram_ptr() + offset, &value, 4);
}

constexpr u32 DMA_LINE_BIT = 1u << 3;
constexpr u32 CHCR_START = 1u << 24;
// Channel 6 runs only with the trigger beside the start bit.
constexpr u32 CHCR_OTC_RUN = CHCR_START | (1u << 28);

class DmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    dma_init();
    i_stat = 0;
    i_mask = 0;
  }
  // Enables channel n in DPCR (keeping the others) and its completion flag in DICR.
  void enable(int n, bool irq = true) {
    dma_write(DMA_REG_DPCR, dma_read(DMA_REG_DPCR) | (8u << (4 * n)));
    if (irq) dma_write(DMA_REG_DICR, (dma_read(DMA_REG_DICR) & 0x00FFFFFFu) | (1u << 23) | (1u << (16 + n)));
  }
  void start(int n, u32 madr, u32 bcr, u32 chcr) {
    dma_write(dma_reg(n, 0), madr);
    dma_write(dma_reg(n, 4), bcr);
    dma_write(dma_reg(n, 8), chcr);
  }
  static bool flag(int n) { return (dma_read(DMA_REG_DICR) >> (24 + n)) & 1u; }
  static bool busy(int n) { return dma_read(dma_reg(n, 8)) & CHCR_START; }
};
