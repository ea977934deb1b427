/* Builds an ordering table with DMA channel 6, links drawing packets into it and sends it to the
 * GPU through channel 2 in linked-list mode, with the channel's completion interrupt enabled.
 * Outputs are described in dma_ot.h. */
#include "../guest_rt.h"
#include "dma_ot.h"

#define GPU_GP1 0x1F801814u
#define DMA_CH2_MADR 0x1F8010A0u
#define DMA_CH2_BCR 0x1F8010A4u
#define DMA_CH2_CHCR 0x1F8010A8u
#define DMA_CH6_MADR 0x1F8010E0u
#define DMA_CH6_BCR 0x1F8010E4u
#define DMA_CH6_CHCR 0x1F8010E8u
#define DMA_DPCR 0x1F8010F0u
#define DMA_DICR 0x1F8010F4u
#define DPCR_ENABLE_CH2 0x00000800u
#define DPCR_ENABLE_CH6 0x08000000u
#define CHCR_BUSY 0x01000000u
/* Start, trigger, backwards: the ordering-table clear. */
#define CHCR_OT_CLEAR 0x11000002u
/* Start, linked-list mode, from RAM to the device. */
#define CHCR_LINKED_LIST_TO_GPU 0x01000401u
#define DICR_MASTER_ENABLE 0x00800000u
#define DICR_ENABLE_CH2 0x00040000u
#define DICR_FLAG_CH2 0x04000000u
#define PSX_IRQ_DMA 0x008u
#define SPIN_LIMIT 1000000u

#define OT ((volatile guest_u32 *)DMA_OT_ADDR)

static volatile guest_u32 *s_next_packet;

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_DMA) {
    /* Writing 1 to a DICR flag clears it; the enables are written back unchanged. */
    GUEST_WORD(DMA_DICR) = (GUEST_WORD(DMA_DICR) & 0x00FFFFFFu) | DICR_FLAG_CH2;
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_DMA;
    GUEST_WORD(DMA_OT_IRQ_COUNT_ADDR) += 1;
  }
}

/* Links a packet of `words` GP0 words at the head of ordering-table entry `entry` and returns
 * where its words go. The packet last linked into an entry is sent first. */
static volatile guest_u32 *add_packet(int entry, guest_u32 words) {
  volatile guest_u32 *p = s_next_packet;
  s_next_packet += words + 1;
  p[0] = (words << 24) | (OT[entry] & 0xFFFFFFu);
  OT[entry] = (OT[entry] & 0xFF000000u) | ((guest_u32)p & 0xFFFFFFu);
  return p + 1;
}

static guest_u32 xy(int x, int y) { return ((guest_u32)x & 0x7FFu) | (((guest_u32)y & 0x7FFu) << 16); }

static void add_rect(int entry, guest_u32 colour, int x, int y, int w, int h) {
  volatile guest_u32 *p = add_packet(entry, 3);
  p[0] = 0x60000000u | colour;
  p[1] = xy(x, y);
  p[2] = (guest_u32)w | ((guest_u32)h << 16);
}

static int wait_idle(guest_u32 chcr_addr) {
  for (guest_u32 i = 0; i < SPIN_LIMIT; ++i)
    if (!(GUEST_WORD(chcr_addr) & CHCR_BUSY)) return 1;
  return 0;
}

int main(void) {
  GUEST_WORD(DMA_OT_IRQ_COUNT_ADDR) = 0;
  s_next_packet = (volatile guest_u32 *)DMA_OT_PACKETS_ADDR;
  GUEST_WORD(DMA_DPCR) |= DPCR_ENABLE_CH2 | DPCR_ENABLE_CH6;

  /* Clear the table: MADR names its last entry, which links to the one before, down to the end
   * marker in entry 0. */
  GUEST_WORD(DMA_CH6_MADR) = (DMA_OT_ADDR + 4u * (DMA_OT_ENTRIES - 1)) & 0xFFFFFFu;
  GUEST_WORD(DMA_CH6_BCR) = DMA_OT_ENTRIES;
  GUEST_WORD(DMA_CH6_CHCR) = CHCR_OT_CLEAR;
  if (!wait_idle(DMA_CH6_CHCR)) return DMA_OT_CLEAR_STUCK;
  GUEST_WORD(DMA_OT_CH6_MADR_ADDR) = GUEST_WORD(DMA_CH6_MADR);
  for (int i = 0; i < DMA_OT_ENTRIES; ++i) GUEST_WORD(DMA_OT_CLEARED_ADDR + 4u * (guest_u32)i) = OT[i];

  /* The farthest entry carries the drawing environment and a clear of the area. */
  volatile guest_u32 *env = add_packet(DMA_OT_ENTRIES - 1, 7);
  env[0] = 0xE1000000u;
  env[1] = 0xE3000000u;
  env[2] = 0xE4000000u | ((guest_u32)DMA_OT_AREA_BOTTOM << 10) | DMA_OT_AREA_RIGHT;
  env[3] = 0xE5000000u | ((guest_u32)DMA_OT_OFFSET_Y << 11) | DMA_OT_OFFSET_X;
  env[4] = 0x02101010u;
  env[5] = xy(0, 0);
  env[6] = (guest_u32)(DMA_OT_AREA_RIGHT + 1) | ((guest_u32)(DMA_OT_AREA_BOTTOM + 1) << 16);

  /* Entry 6: a red rectangle and a cyan dot in one packet. */
  volatile guest_u32 *p = add_packet(6, 5);
  p[0] = 0x600000FFu;
  p[1] = xy(10, 10);
  p[2] = 60u | (40u << 16);
  p[3] = 0x68FFFF00u;
  p[4] = xy(300, 200);
  add_rect(5, 0xFF0000u, 20, 20, 10, 10);  /* blue, over the red */
  add_rect(3, 0x00FF00u, 40, 30, 60, 40);  /* green */
  add_rect(3, 0x00FFFFu, 50, 40, 10, 10);  /* yellow, linked later so sent first: hidden by green */
  p = add_packet(1, 2);                     /* a white 16 x 16 tile over the green */
  p[0] = 0x78FFFFFFu;
  p[1] = xy(90, 60);

  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(DMA_DICR) = DICR_MASTER_ENABLE | DICR_ENABLE_CH2;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_DMA;
  guest_set_sr(PSX_SR_IEC_IM2);

  /* GP0 DMA direction, then the list from its highest entry. */
  GUEST_WORD(GPU_GP1) = 0x04000002u;
  GUEST_WORD(DMA_CH2_MADR) = (DMA_OT_ADDR + 4u * (DMA_OT_ENTRIES - 1)) & 0xFFFFFFu;
  GUEST_WORD(DMA_CH2_BCR) = 0;
  GUEST_WORD(DMA_CH2_CHCR) = CHCR_LINKED_LIST_TO_GPU;
  if (!wait_idle(DMA_CH2_CHCR)) return DMA_OT_LIST_STUCK;
  GUEST_WORD(DMA_OT_CH2_MADR_ADDR) = GUEST_WORD(DMA_CH2_MADR);
  GUEST_WORD(DMA_OT_CH2_CHCR_ADDR) = GUEST_WORD(DMA_CH2_CHCR);
  for (guest_u32 i = 0; i < SPIN_LIMIT && GUEST_WORD(DMA_OT_IRQ_COUNT_ADDR) == 0; ++i) {
  }
  guest_set_sr(0);
  return GUEST_WORD(DMA_OT_IRQ_COUNT_ADDR) ? DMA_OT_OK : DMA_OT_NO_IRQ;
}
