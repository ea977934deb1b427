/* Plays a looping square wave on SPU voice 0 and raises the voice's volume by a step on every
 * vblank interrupt: the level of the sound tells which guest frame made it. The main program only
 * waits; the vblank handler does the work. Outputs are in sound_ramp.h. */
#include "sound_ramp.h"
#include "spu_guest.h"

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

int main(void) {
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  spu_guest_build_square(SOUND_RAMP_DATA_ADDR, SOUND_RAMP_BLOCKS);
  spu_guest_upload(SOUND_RAMP_DATA_ADDR, SOUND_RAMP_SRAM_ADDR, SOUND_RAMP_BLOCKS);
  set_level(0);
  spu_guest_key_on_voice0(SOUND_RAMP_SRAM_ADDR);
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  for (;;) {
  }
}
