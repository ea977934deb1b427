/* Plays a looping tone on one SPU voice and reads the disc for ever, as a game streams data
 * while its music plays: the tone's ADPCM blocks go to sound RAM by DMA channel 4 and the voice
 * raises the SPU interrupt once a loop; the drive reads runs of sectors (double speed, ReadN),
 * each sector copied by DMA channel 3 and folded into a hash, with a Pause after every run. The
 * vblank and SPU interrupts are taken through the handler; the drive is polled. Outputs are in
 * sound_disc.h. */
#include "sound_disc.h"
#include "cd_guest.h"
#include "spu_guest.h"

#define DMA_CD_MADR (*(volatile guest_u32 *)0x1F8010B0u)
#define DMA_CD_BCR (*(volatile guest_u32 *)0x1F8010B4u)
#define DMA_CD_CHCR (*(volatile guest_u32 *)0x1F8010B8u)
#define SECTOR_WORDS 512u

#define HASH_BASIS 2166136261u
#define HASH_PRIME 16777619u

static void on_interrupt(guest_u32 cause) {
  const guest_u32 stat = GUEST_WORD(PSX_I_STAT_ADDR);
  (void)cause;
  if (stat & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    GUEST_WORD(SOUND_DISC_VBLANKS_ADDR) += 1;
  }
  if (stat & PSX_IRQ_SPU) {
    /* Clearing the enable acknowledges the SPU's flag; setting it again arms the next loop. */
    SPU_REG16(SPU_CNT) = SPUCNT_ON;
    SPU_REG16(SPU_CNT) = SPUCNT_ON | SPUCNT_IRQ;
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_SPU;
    GUEST_WORD(SOUND_DISC_SPU_IRQS_ADDR) += 1;
  }
}

static void start_tone(void) {
  spu_guest_build_square(SOUND_DISC_DATA_ADDR, SOUND_DISC_BLOCKS);
  spu_guest_upload(SOUND_DISC_DATA_ADDR, SOUND_DISC_SRAM_ADDR, SOUND_DISC_BLOCKS);
  SPU_VOICE(0, 0x0) = 0x3FFF;
  SPU_VOICE(0, 0x2) = 0x3FFF;
  spu_guest_key_on_voice0(SOUND_DISC_SRAM_ADDR);
  SPU_REG16(SPU_IRQ_ADDR) = SOUND_DISC_SRAM_ADDR >> 3;
  SPU_REG16(SPU_CNT) = SPUCNT_ON | SPUCNT_IRQ;
}

static int read_run(guest_u32 lba) {
  const guest_u32 msf = lba + 150u;
  const unsigned char setloc[3] = {to_bcd(msf / 4500u), to_bcd((msf / 75u) % 60u), to_bcd(msf % 75u)};
  if (!command(0x02, setloc, 3) || !command(0x06, 0, 0)) return 0;
  guest_u32 hash = GUEST_WORD(SOUND_DISC_HASH_ADDR);
  for (guest_u32 n = 0; n < SOUND_DISC_RUN; ++n) {
    if (!wait_irq(1)) return 0;
    drain_response();
    ack_irq();
    CD_STATUS = 0;
    CD_PORT3 = 0x80u;
    DMA_CD_MADR = SOUND_DISC_SECTOR_BUFFER & 0x1FFFFFu;
    DMA_CD_BCR = (1u << 16) | SECTOR_WORDS;
    DMA_CD_CHCR = 0x11000000u;
    int i = 0;
    while ((DMA_CD_CHCR & 0x01000000u) && i < CD_WAIT_LOOPS) ++i;
    if (DMA_CD_CHCR & 0x01000000u) return 0;
    CD_STATUS = 0;
    CD_PORT3 = 0;
    const volatile guest_u32 *w = (const volatile guest_u32 *)SOUND_DISC_SECTOR_BUFFER;
    for (guest_u32 k = 0; k < SECTOR_WORDS; ++k) hash = (hash ^ w[k]) * HASH_PRIME;
    GUEST_WORD(SOUND_DISC_HASH_ADDR) = hash;
    GUEST_WORD(SOUND_DISC_SECTORS_ADDR) += 1;
  }
  return command(0x09, 0, 0);
}

int main(void) {
  GUEST_WORD(SOUND_DISC_HASH_ADDR) = HASH_BASIS;
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  start_tone();

  CD_STATUS = 1;
  CD_PORT2 = 0x1Fu;
  CD_PORT3 = 0x5Fu;
  CD_STATUS = 0;
  CD_PORT3 = 0;
  GUEST_WORD(DMA_DPCR) |= 0x00008000u;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK | PSX_IRQ_SPU;
  guest_set_sr(PSX_SR_IEC_IM2);

  const unsigned char setmode[1] = {0x80};
  if (!command(0x0E, setmode, 1)) GUEST_WORD(SOUND_DISC_ERRORS_ADDR) += 1;
  for (guest_u32 round = 0;; ++round) {
    const guest_u32 lba = SOUND_DISC_FIRST_LBA + (round * SOUND_DISC_RUN) % SOUND_DISC_LBAS;
    if (read_run(lba)) GUEST_WORD(SOUND_DISC_ROUNDS_ADDR) += 1;
    else GUEST_WORD(SOUND_DISC_ERRORS_ADDR) += 1;
  }
}
