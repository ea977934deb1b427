/* dma_otc.c: what channel 6 (the ordering-table clear) runs and reads back for a few CHCR
 * values. */
#ifndef PSX_GUEST_DMA_OTC_H
#define PSX_GUEST_DMA_OTC_H

#include "../guest_rt.h"

#define DMA_OTC_ENTRIES 4
#define DMA_OTC_TABLE 0x80100000u
#define DMA_OTC_UNTOUCHED 0x5A5A5A5Au /* what the table holds before any clear */

/* Outputs. */
#define DMA_OTC_CHCR_NO_TRIGGER_ADDR GUEST_USER_ADDR(0)  /* CHCR after 0x01000002 */
#define DMA_OTC_TABLE_NO_TRIGGER_ADDR GUEST_USER_ADDR(1) /* table entry 0 after it */
#define DMA_OTC_CHCR_AFTER_RUN_ADDR GUEST_USER_ADDR(2)   /* CHCR after 0x11000002 has run */
#define DMA_OTC_TABLE_AFTER_RUN_ADDR GUEST_USER_ADDR(3)  /* table entries 0 and 3 after it */
#define DMA_OTC_CHCR_ALL_ONES_ADDR GUEST_USER_ADDR(5)    /* CHCR after 0xFFFFFFFF, channel off */
#define DMA_OTC_CHCR_ZERO_ADDR GUEST_USER_ADDR(6)        /* CHCR after 0 */
#define DMA_OTC_OK 0

#endif
