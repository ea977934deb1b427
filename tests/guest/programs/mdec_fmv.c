/* Feeds motion-decoder command streams through DMA channel 0, reads the macroblocks back through
 * channel 1 and uploads them into VRAM. Inputs and outputs are described in mdec_fmv.h. */
#include "../guest_rt.h"
#include "gpu_guest.h"
#include "mdec_fmv.h"

#define MDEC_DATA 0x1F801820u
#define MDEC_CTRL 0x1F801824u
#define MDEC_CTRL_RESET 0x80000000u
#define MDEC_CTRL_DMA_IN_OUT 0x60000000u
#define DMA_CH0_MADR 0x1F801080u
#define DMA_CH0_BCR 0x1F801084u
#define DMA_CH0_CHCR 0x1F801088u
#define DMA_CH1_MADR 0x1F801090u
#define DMA_CH1_BCR 0x1F801094u
#define DMA_CH1_CHCR 0x1F801098u
#define DMA_DPCR 0x1F8010F0u
#define DPCR_ENABLE_CH0_CH1 0x00000088u
#define CHCR_BUSY 0x01000000u
/* Start, block mode, from RAM to the device / from the device to RAM. */
#define CHCR_BLOCKS_TO_DEVICE 0x01000201u
#define CHCR_BLOCKS_FROM_DEVICE 0x01000200u
#define OUT_BLOCK_WORDS 32u
#define SPIN_LIMIT 20000000u

static int wait_idle(guest_u32 chcr) {
  guest_u32 spins = 0;
  while (GUEST_WORD(chcr) & CHCR_BUSY)
    if (++spins > SPIN_LIMIT) return 0;
  return 1;
}

/* One stream in, its macroblocks out to RAM, then each macroblock into VRAM at its place. */
static int decode(guest_u32 stream, guest_u32 words, int depth24, int vram_y) {
  const int width = (int)GUEST_WORD(MDEC_FMV_WIDTH_ADDR);
  const int height = (int)GUEST_WORD(MDEC_FMV_HEIGHT_ADDR);
  const guest_u32 mb_words = depth24 ? 192u : 128u;
  const guest_u32 total_out = mb_words * (guest_u32)(width / 16) * (guest_u32)(height / 16);

  GUEST_WORD(DMA_CH0_MADR) = stream;
  GUEST_WORD(DMA_CH0_BCR) = (words << 16) | 1u;
  GUEST_WORD(DMA_CH0_CHCR) = CHCR_BLOCKS_TO_DEVICE;
  GUEST_WORD(DMA_CH1_MADR) = MDEC_FMV_OUTPUT;
  GUEST_WORD(DMA_CH1_BCR) = ((total_out / OUT_BLOCK_WORDS) << 16) | OUT_BLOCK_WORDS;
  GUEST_WORD(DMA_CH1_CHCR) = CHCR_BLOCKS_FROM_DEVICE;
  if (!wait_idle(DMA_CH0_CHCR) || !wait_idle(DMA_CH1_CHCR)) return 0;

  /* Movies store macroblocks column by column. */
  const volatile guest_u32 *src = (const volatile guest_u32 *)MDEC_FMV_OUTPUT;
  const int units = depth24 ? 24 : 16; /* VRAM halfwords across one macroblock */
  for (int mx = 0; mx < width / 16; ++mx)
    for (int my = 0; my < height / 16; ++my) {
      gpu_guest_cmd(0xA0000000u);
      gpu_guest_arg(gpu_guest_xy(mx * units, vram_y + my * 16));
      gpu_guest_arg((guest_u32)units | (16u << 16));
      for (guest_u32 i = 0; i < mb_words; ++i) gpu_guest_arg(*src++);
    }
  return 1;
}

int main(void) {
  GUEST_WORD(GPU_GP1) = 0x00000000u;
  GUEST_WORD(MDEC_CTRL) = MDEC_CTRL_RESET;
  GUEST_WORD(MDEC_CTRL) = MDEC_CTRL_DMA_IN_OUT;
  GUEST_WORD(DMA_DPCR) |= DPCR_ENABLE_CH0_CH1;
  if (!decode(MDEC_FMV_STREAM24, GUEST_WORD(MDEC_FMV_WORDS24_ADDR), 1, MDEC_FMV_VRAM24_Y)) return MDEC_FMV_DMA_TIMEOUT;
  if (!decode(MDEC_FMV_STREAM15, GUEST_WORD(MDEC_FMV_WORDS15_ADDR), 0, MDEC_FMV_VRAM15_Y)) return MDEC_FMV_DMA_TIMEOUT;
  GUEST_WORD(MDEC_FMV_STATUS_AFTER_ADDR) = GUEST_WORD(MDEC_CTRL);
  return MDEC_FMV_OK;
}
