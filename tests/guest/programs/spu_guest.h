/* The sound processor as a BIOS-less guest uses it: a looping square-wave tone built in RAM and
 * sent to sound RAM by DMA channel 4, then one voice keyed on to play it. Guest-only (mipsel). */
#ifndef PSX_GUEST_SPU_GUEST_H
#define PSX_GUEST_SPU_GUEST_H

#include "../guest_rt.h"

#define SPU_REG16(off) (*(volatile unsigned short *)(0x1F801C00u + (off)))
#define SPU_VOICE(v, r) SPU_REG16(0x10u * (v) + (r))
#define SPU_MAIN_VOL_L 0x180u
#define SPU_MAIN_VOL_R 0x182u
#define SPU_KON 0x188u
#define SPU_IRQ_ADDR 0x1A4u
#define SPU_XFER_ADDR 0x1A6u
#define SPU_CNT 0x1AAu
#define SPU_STAT 0x1AEu
#define SPUCNT_ON 0xC000u
#define SPUCNT_DMA_WRITE 0x0020u
#define SPUCNT_IRQ 0x0040u
#define PSX_IRQ_SPU 0x200u

#define DMA4_MADR 0x1F8010C0u
#define DMA4_BCR 0x1F8010C4u
#define DMA4_CHCR 0x1F8010C8u
#define DMA_DPCR 0x1F8010F0u

/* A square wave with flat tops, loud enough to be heard in every sample: `blocks` ADPCM blocks
 * (filter 0, shift 0) at `ram`, the first marked loop start, the last loop end with repeat. */
static inline void spu_guest_build_square(guest_u32 ram, guest_u32 blocks) {
  volatile unsigned char *b = (volatile unsigned char *)ram;
  for (guest_u32 blk = 0; blk < blocks; ++blk) {
    b[16 * blk] = 0x00;
    b[16 * blk + 1] = blk == 0 ? 0x04 : (blk == blocks - 1 ? 0x03 : 0x00);
    for (guest_u32 i = 0; i < 14; ++i) b[16 * blk + 2 + i] = (blk + i / 4) & 1 ? 0x77 : 0x99;
  }
}

/* Sends `blocks` blocks from `ram` to sound RAM at `sram` by DMA channel 4 and leaves the SPU on,
 * with full main volume. */
static inline void spu_guest_upload(guest_u32 ram, guest_u32 sram, guest_u32 blocks) {
  SPU_REG16(SPU_CNT) = 0;
  SPU_REG16(SPU_XFER_ADDR) = sram >> 3;
  SPU_REG16(SPU_CNT) = SPUCNT_ON | SPUCNT_DMA_WRITE;
  while ((SPU_REG16(SPU_STAT) & 0x30u) != SPUCNT_DMA_WRITE) {
  }
  GUEST_WORD(DMA_DPCR) |= 0x00080000u;
  GUEST_WORD(DMA4_MADR) = ram & 0x1FFFFFu;
  GUEST_WORD(DMA4_BCR) = (blocks / 2u) << 16 | 8u; /* blocks of 8 words */
  GUEST_WORD(DMA4_CHCR) = 0x01000201u;
  while (GUEST_WORD(DMA4_CHCR) & 0x01000000u) {
  }
  SPU_REG16(SPU_CNT) = SPUCNT_ON;
  SPU_REG16(SPU_MAIN_VOL_L) = 0x3FFF;
  SPU_REG16(SPU_MAIN_VOL_R) = 0x3FFF;
}

/* Voice 0 plays the tone at `sram` at half rate, attacking quickly and holding full level. */
static inline void spu_guest_key_on_voice0(guest_u32 sram) {
  SPU_VOICE(0, 0x4) = 0x0800;
  SPU_VOICE(0, 0x6) = sram >> 3;
  SPU_VOICE(0, 0x8) = 0x28FF;
  SPU_VOICE(0, 0xA) = 0x1FCA;
  SPU_REG16(SPU_KON) = 0x0001;
}

#endif
