/* Plays two SPU voices for one second: ADPCM data sent to sound RAM by DMA channel 4, voice 0 on
 * the left at one pitch and voice 1 on the right at another, voice 1 keyed off half-way. The
 * program waits for the SPU interrupt at the loop-start block, first by polling SPUSTAT and then
 * for the interrupt itself. Outputs are described in spu_tone.h. */
#include "../guest_rt.h"
#include "spu_guest.h"
#include "spu_tone.h"

#define SPU_REG32(off) (*(volatile guest_u32 *)(0x1F801C00u + (off)))
#define SPU_KOFF 0x18Cu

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

  spu_guest_upload(SPU_TONE_DATA_ADDR, SPU_TONE_SRAM_ADDR, SPU_TONE_BLOCKS);
  GUEST_WORD(SPU_TONE_DMA_DONE_ADDR) = 1;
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
