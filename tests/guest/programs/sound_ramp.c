/* Plays a looping square wave on SPU voice 0 and raises the voice's volume by a step on every
 * vblank interrupt: the level of the sound tells which guest frame made it. The main program only
 * waits; the vblank handler does the work. Outputs are in sound_ramp.h. */
#include "sound_ramp.h"

#define SPU_REG16(off) (*(volatile unsigned short *)(0x1F801C00u + (off)))
#define SPU_VOICE(v, r) SPU_REG16(0x10u * (v) + (r))
#define SPU_MAIN_VOL_L 0x180u
#define SPU_MAIN_VOL_R 0x182u
#define SPU_KON 0x188u
#define SPU_XFER_ADDR 0x1A6u
#define SPU_CNT 0x1AAu
#define SPU_STAT 0x1AEu
#define SPUCNT_ON 0xC000u
#define SPUCNT_DMA_WRITE 0x0020u

#define DMA4_MADR 0x1F8010C0u
#define DMA4_BCR 0x1F8010C4u
#define DMA4_CHCR 0x1F8010C8u
#define DMA_DPCR 0x1F8010F0u

static void set_level(guest_u32 vblanks) {
  guest_u32 level = SOUND_RAMP_BASE + vblanks * SOUND_RAMP_STEP;
  if (level > SOUND_RAMP_TOP) level = SOUND_RAMP_TOP;
  SPU_VOICE(0, 0x0) = (unsigned short)level;
  SPU_VOICE(0, 0x2) = (unsigned short)level;
}

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    GUEST_WORD(SOUND_RAMP_VBLANKS_ADDR) += 1;
    set_level(GUEST_WORD(SOUND_RAMP_VBLANKS_ADDR));
  }
}

/* Eight blocks (filter 0, shift 0) of a square wave with flat tops: the first block marked loop
 * start, the last loop end with repeat. */
static void build_tone(void) {
  volatile unsigned char *b = (volatile unsigned char *)SOUND_RAMP_DATA_ADDR;
  for (guest_u32 blk = 0; blk < SOUND_RAMP_BLOCKS; ++blk) {
    b[16 * blk] = 0x00;
    b[16 * blk + 1] = blk == 0 ? 0x04 : (blk == SOUND_RAMP_BLOCKS - 1 ? 0x03 : 0x00);
    for (guest_u32 i = 0; i < 14; ++i) b[16 * blk + 2 + i] = (blk + i / 4) & 1 ? 0x77 : 0x99;
  }
}

int main(void) {
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  build_tone();
  SPU_REG16(SPU_CNT) = 0;
  SPU_REG16(SPU_XFER_ADDR) = SOUND_RAMP_SRAM_ADDR >> 3;
  SPU_REG16(SPU_CNT) = SPUCNT_ON | SPUCNT_DMA_WRITE;
  while ((SPU_REG16(SPU_STAT) & 0x30u) != SPUCNT_DMA_WRITE) {
  }
  GUEST_WORD(DMA_DPCR) |= 0x00080000u;
  GUEST_WORD(DMA4_MADR) = SOUND_RAMP_DATA_ADDR & 0x1FFFFFu;
  GUEST_WORD(DMA4_BCR) = (SOUND_RAMP_BLOCKS / 2u) << 16 | 8u; /* blocks of 8 words */
  GUEST_WORD(DMA4_CHCR) = 0x01000201u;
  while (GUEST_WORD(DMA4_CHCR) & 0x01000000u) {
  }
  SPU_REG16(SPU_CNT) = SPUCNT_ON;
  SPU_REG16(SPU_MAIN_VOL_L) = 0x3FFF;
  SPU_REG16(SPU_MAIN_VOL_R) = 0x3FFF;
  set_level(0);
  SPU_VOICE(0, 0x4) = 0x0800;
  SPU_VOICE(0, 0x6) = SOUND_RAMP_SRAM_ADDR >> 3;
  SPU_VOICE(0, 0x8) = 0x28FF; /* quick attack, held at full level */
  SPU_VOICE(0, 0xA) = 0x1FCA;
  SPU_REG16(SPU_KON) = 0x0001;

  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  for (;;) {
  }
}
