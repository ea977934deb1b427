/* Draws the picture of gpu_draw.h by storing every word to the GP0 port, waiting for the
 * GPUSTAT ready bits as the console asks, then reads the raw 15-bit rectangle back through
 * GPUREAD into GPU_DRAW_READBACK_ADDR. Leaves the number of GP0 words sent at
 * GPU_DRAW_WORDS_ADDR and returns 0. */
#include "../guest_rt.h"
#include "gpu_draw.h"

#define GPU_GP0 0x1F801810u
#define GPU_GP1 0x1F801814u
#define GPUSTAT_READY_FOR_COMMAND 0x04000000u
#define GPUSTAT_READY_TO_SEND_VRAM 0x08000000u
#define GPUSTAT_READY_FOR_DMA_BLOCK 0x10000000u

static guest_u32 s_words_sent;

static void wait_gpustat(guest_u32 bits) {
  while ((GUEST_WORD(GPU_GP1) & bits) != bits) {
  }
}

static void put_gp0(uint32_t word, int is_command) {
  /* A command waits until the GPU takes commands; parameters and pixel data until it takes a
   * block of words. */
  wait_gpustat(is_command ? GPUSTAT_READY_FOR_COMMAND : GPUSTAT_READY_FOR_DMA_BLOCK);
  GUEST_WORD(GPU_GP0) = word;
  ++s_words_sent;
}

int main(void) {
  s_words_sent = 0;
  /* Start from an empty command buffer. */
  GUEST_WORD(GPU_GP1) = 0x01000000u;
  gpu_draw_emit(put_gp0);
  GUEST_WORD(GPU_DRAW_WORDS_ADDR) = s_words_sent;

  /* VRAM to CPU: two pixels a GPUREAD word, low one first. */
  wait_gpustat(GPUSTAT_READY_FOR_COMMAND);
  GUEST_WORD(GPU_GP0) = 0xC0000000u;
  GUEST_WORD(GPU_GP0) = gpu_draw_xy(GPU_DRAW_RECT15_X, GPU_DRAW_RECTS_Y);
  GUEST_WORD(GPU_GP0) = 16u | (16u << 16);
  wait_gpustat(GPUSTAT_READY_TO_SEND_VRAM);
  for (guest_u32 i = 0; i < 128; ++i) GUEST_WORD(GPU_DRAW_READBACK_ADDR + 4u * i) = GUEST_WORD(GPU_GP0);
  /* The transfer is over once the last pixel has been read. */
  return (GUEST_WORD(GPU_GP1) & GPUSTAT_READY_TO_SEND_VRAM) ? 1 : 0;
}
