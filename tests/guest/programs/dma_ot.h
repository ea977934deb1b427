/* What dma_ot.c builds and where it leaves its results, for the guest and the host test. */
#ifndef PSX_GUEST_DMA_OT_H
#define PSX_GUEST_DMA_OT_H

#include "../guest_rt.h"

/* The ordering table: DMA_OT_ENTRIES words cleared by channel 6 from the last one backwards, so
 * the list starts at the highest entry and ends at entry 0. Packets follow it in RAM. */
#define DMA_OT_ENTRIES 8
#define DMA_OT_ADDR 0x80100000u
#define DMA_OT_PACKETS_ADDR 0x80100100u

/* Drawing environment sent from the first node: area 320 x 240, offset (8, 4), cleared to the
 * fill colour 0x101010. */
#define DMA_OT_OFFSET_X 8
#define DMA_OT_OFFSET_Y 4
#define DMA_OT_AREA_RIGHT 319
#define DMA_OT_AREA_BOTTOM 239

/* Outputs. */
#define DMA_OT_CH2_MADR_ADDR GUEST_USER_ADDR(0)  /* channel 2 MADR once the list was sent */
#define DMA_OT_CH2_CHCR_ADDR GUEST_USER_ADDR(1)  /* channel 2 CHCR once the list was sent */
#define DMA_OT_CH6_MADR_ADDR GUEST_USER_ADDR(2)  /* channel 6 MADR after the clear */
#define DMA_OT_IRQ_COUNT_ADDR GUEST_USER_ADDR(3) /* channel 2 completion interrupts */
#define DMA_OT_CLEARED_ADDR GUEST_USER_ADDR(4)   /* the table as channel 6 left it, 8 words */

/* Results main() returns. */
#define DMA_OT_OK 0
#define DMA_OT_CLEAR_STUCK 1 /* channel 6 never finished */
#define DMA_OT_LIST_STUCK 2  /* channel 2 never finished */
#define DMA_OT_NO_IRQ 3      /* the completion raised no interrupt */

#endif
