/* Starts channel 6 without and with the trigger bit and reads its CHCR back after each write;
 * outputs in dma_otc.h. */
#include "../guest_rt.h"
#include "dma_otc.h"

#define DMA_CH6_MADR 0x1F8010E0u
#define DMA_CH6_BCR 0x1F8010E4u
#define DMA_CH6_CHCR 0x1F8010E8u
#define DMA_DPCR 0x1F8010F0u
#define DPCR_ENABLE_CH6 0x08000000u
#define CHCR_BUSY 0x01000000u
#define SPINS 20000u

#define TABLE ((volatile guest_u32 *)DMA_OTC_TABLE)

/* Gives a transfer that did start every chance to finish before its results are read. */
static void settle(void) {
  for (guest_u32 i = 0; i < SPINS && (GUEST_WORD(DMA_CH6_CHCR) & CHCR_BUSY); ++i) {
  }
  for (volatile guest_u32 i = 0; i < 200u; ++i) {
  }
}

int main(void) {
  for (int i = 0; i < DMA_OTC_ENTRIES; ++i) TABLE[i] = DMA_OTC_UNTOUCHED;
  GUEST_WORD(DMA_DPCR) |= DPCR_ENABLE_CH6;
  GUEST_WORD(DMA_CH6_MADR) = (DMA_OTC_TABLE + 4u * (DMA_OTC_ENTRIES - 1)) & 0xFFFFFFu;
  GUEST_WORD(DMA_CH6_BCR) = DMA_OTC_ENTRIES;

  GUEST_WORD(DMA_CH6_CHCR) = 0x01000002u; /* start, backwards, but no trigger */
  settle();
  GUEST_WORD(DMA_OTC_CHCR_NO_TRIGGER_ADDR) = GUEST_WORD(DMA_CH6_CHCR);
  GUEST_WORD(DMA_OTC_TABLE_NO_TRIGGER_ADDR) = TABLE[0];

  GUEST_WORD(DMA_CH6_CHCR) = 0x11000002u; /* start and trigger */
  settle();
  GUEST_WORD(DMA_OTC_CHCR_AFTER_RUN_ADDR) = GUEST_WORD(DMA_CH6_CHCR);
  GUEST_WORD(DMA_OTC_TABLE_AFTER_RUN_ADDR) = TABLE[0];
  GUEST_WORD(DMA_OTC_TABLE_AFTER_RUN_ADDR + 4u) = TABLE[DMA_OTC_ENTRIES - 1];

  GUEST_WORD(DMA_DPCR) &= ~DPCR_ENABLE_CH6;
  GUEST_WORD(DMA_CH6_CHCR) = 0xFFFFFFFFu;
  GUEST_WORD(DMA_OTC_CHCR_ALL_ONES_ADDR) = GUEST_WORD(DMA_CH6_CHCR);
  GUEST_WORD(DMA_CH6_CHCR) = 0u;
  GUEST_WORD(DMA_OTC_CHCR_ZERO_ADDR) = GUEST_WORD(DMA_CH6_CHCR);
  return DMA_OTC_OK;
}
