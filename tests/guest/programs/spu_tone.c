/* Plays two SPU voices for one second: ADPCM data sent to sound RAM by DMA channel 4, voice 0 on
 * the left at one pitch and voice 1 on the right at another, voice 1 keyed off half-way. The
 * program waits for the SPU interrupt at the loop-start block, first by polling SPUSTAT and then
 * for the interrupt itself. Outputs are described in spu_tone.h. */
#include "../guest_rt.h"
#include "spu_tone.h"

#define SPU_REG16(off) (*(volatile unsigned short *)(0x1F801C00u + (off)))
#define SPU_REG32(off) (*(volatile guest_u32 *)(0x1F801C00u + (off)))
#define SPU_VOICE(v, r) SPU_REG16(0x10u * (v) + (r))
#define SPU_MAIN_VOL_L 0x180u
#define SPU_MAIN_VOL_R 0x182u
#define SPU_KON 0x188u
#define SPU_KOFF 0x18Cu
#define SPU_IRQ_ADDR 0x1A4u
#define SPU_XFER_ADDR 0x1A6u
#define SPU_CNT 0x1AAu
#define SPU_STAT 0x1AEu

#define SPUCNT_ON 0xC000u      /* enable, unmute */
#define SPUCNT_DMA_WRITE 0x0020u
#define SPUCNT_IRQ 0x0040u

#define DMA4_MADR 0x1F8010C0u
#define DMA4_BCR 0x1F8010C4u
#define DMA4_CHCR 0x1F8010C8u
#define DMA_DPCR 0x1F8010F0u
#define PSX_IRQ_SPU 0x200u

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_SPU) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_SPU;
    GUEST_WORD(SPU_TONE_IRQS_ADDR) += 1;
  }
}

/* Counts vblanks by polling the interrupt controller (the line is masked). */
static void wait_vblanks_until(guest_u32 total) {
  while (GUEST_WORD(SPU_TONE_VBLANKS_ADDR) < total) {
    if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
      GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
      GUEST_WORD(SPU_TONE_VBLANKS_ADDR) += 1;
    }
  }
}

int main(void) {
  int v;
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;

  /* Sound RAM upload by DMA. */
  SPU_REG16(SPU_CNT) = 0;
  SPU_REG16(SPU_XFER_ADDR) = SPU_TONE_SRAM_ADDR >> 3;
  SPU_REG16(SPU_CNT) = SPUCNT_ON | SPUCNT_DMA_WRITE;
  while ((SPU_REG16(SPU_STAT) & 0x30u) != SPUCNT_DMA_WRITE) {
  }
  GUEST_WORD(DMA_DPCR) |= 0x00080000u;
  GUEST_WORD(DMA4_MADR) = SPU_TONE_DATA_ADDR & 0x1FFFFFu;
  GUEST_WORD(DMA4_BCR) = (SPU_TONE_BLOCKS / 2u) << 16 | 8u; /* blocks of 8 words */
  GUEST_WORD(DMA4_CHCR) = 0x01000201u;
  while (GUEST_WORD(DMA4_CHCR) & 0x01000000u) {
  }
  GUEST_WORD(SPU_TONE_DMA_DONE_ADDR) = 1;
  SPU_REG16(SPU_CNT) = SPUCNT_ON;

  SPU_REG16(SPU_MAIN_VOL_L) = 0x3FFF;
  SPU_REG16(SPU_MAIN_VOL_R) = 0x3FFF;
  for (v = 0; v < 2; ++v) {
    SPU_VOICE(v, 0x4) = v ? SPU_TONE_PITCH1 : SPU_TONE_PITCH0;
    SPU_VOICE(v, 0x6) = SPU_TONE_SRAM_ADDR >> 3;
    SPU_VOICE(v, 0x8) = SPU_TONE_ADSR1;
    SPU_VOICE(v, 0xA) = SPU_TONE_ADSR2;
  }
  /* Word stores reach both 16-bit registers: left and right volume, KON low and high. */
  SPU_REG32(0x00) = 0x00003FFFu;
  SPU_REG32(0x10) = 0x3FFF0000u;
  SPU_REG32(SPU_KON) = 0x00000003u;

  /* Wait for the interrupt at the loop-start block. */
  SPU_REG16(SPU_IRQ_ADDR) = SPU_TONE_SRAM_ADDR >> 3;
  SPU_REG16(SPU_CNT) = SPUCNT_ON | SPUCNT_IRQ;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_SPU;
  guest_set_sr(PSX_SR_IEC_IM2);
  while (!(SPU_REG16(SPU_STAT) & 0x40u)) {
  }
  GUEST_WORD(SPU_TONE_POLLED_ADDR) = 1;
  while (GUEST_WORD(SPU_TONE_IRQS_ADDR) == 0) {
  }
  SPU_REG16(SPU_CNT) = SPUCNT_ON;
  GUEST_WORD(SPU_TONE_SPUSTAT_ADDR) = SPU_REG16(SPU_STAT);

  wait_vblanks_until(SPU_TONE_KEYOFF_FRAME);
  SPU_REG16(SPU_KOFF) = 0x0002;
  wait_vblanks_until(SPU_TONE_FRAMES);
  return SPU_TONE_OK;
}
