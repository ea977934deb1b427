/* The GPU and the vblank line as a BIOS-less guest uses them: GP0 words sent when GPUSTAT says
 * the GPU can take them, a 320 x 240 NTSC display at a chosen VRAM position, and a wait for the
 * next vblank by polling the interrupt controller. Guest-only (mipsel). */
#ifndef PSX_GUEST_GPU_GUEST_H
#define PSX_GUEST_GPU_GUEST_H

#include "../guest_rt.h"

#define GPU_GP0 0x1F801810u
#define GPU_GP1 0x1F801814u
#define GPUSTAT_READY_FOR_COMMAND 0x04000000u
#define GPUSTAT_READY_FOR_DMA_BLOCK 0x10000000u

/* The displayed picture: 320 x 240, 15-bit, NTSC. */
#define GPU_GUEST_SCREEN_W 320
#define GPU_GUEST_SCREEN_H 240

static inline void gpu_guest_wait(guest_u32 bits) {
  while ((GUEST_WORD(GPU_GP1) & bits) != bits) {
  }
}

/* One GP0 word; a command waits until the GPU takes commands, a parameter until it takes a
 * block of words. */
static inline void gpu_guest_put(unsigned int word, int is_command) {
  gpu_guest_wait(is_command ? GPUSTAT_READY_FOR_COMMAND : GPUSTAT_READY_FOR_DMA_BLOCK);
  GUEST_WORD(GPU_GP0) = word;
}

static inline void gpu_guest_cmd(unsigned int word) { gpu_guest_put(word, 1); }
static inline void gpu_guest_arg(unsigned int word) { gpu_guest_put(word, 0); }

static inline unsigned int gpu_guest_xy(int x, int y) {
  return ((unsigned int)x & 0x7FFu) | (((unsigned int)y & 0x7FFu) << 16);
}

/* Shows the 320 x 240 rectangle of VRAM whose top-left corner is (x, y). */
static inline void gpu_guest_show(int x, int y) {
  GUEST_WORD(GPU_GP1) = 0x05000000u | ((unsigned int)x & 0x3FFu) | (((unsigned int)y & 0x1FFu) << 10);
}

/* Resets the GPU and sets up the display mode and ranges of a 320 x 240 NTSC picture (8 video
 * clocks a pixel from clock 0x260, lines 16 to 256), still switched off. */
static inline void gpu_guest_display_setup(void) {
  GUEST_WORD(GPU_GP1) = 0x00000000u;
  GUEST_WORD(GPU_GP1) = 0x08000001u;
  GUEST_WORD(GPU_GP1) = 0x06000000u | 0x260u | ((0x260u + 8u * GPU_GUEST_SCREEN_W) << 12);
  GUEST_WORD(GPU_GP1) = 0x07000000u | 16u | ((16u + GPU_GUEST_SCREEN_H) << 10);
  gpu_guest_show(0, 0);
}

static inline void gpu_guest_display_on(void) { GUEST_WORD(GPU_GP1) = 0x03000000u; }

/* Drawing area and offset for a picture whose top-left corner is VRAM (x, y). */
static inline void gpu_guest_draw_to(int x, int y) {
  gpu_guest_cmd(0xE3000000u | ((unsigned int)y << 10) | (unsigned int)x);
  gpu_guest_cmd(0xE4000000u | ((unsigned int)(y + GPU_GUEST_SCREEN_H - 1) << 10) |
                (unsigned int)(x + GPU_GUEST_SCREEN_W - 1));
  gpu_guest_cmd(0xE5000000u | (((unsigned int)y & 0x7FFu) << 11) | ((unsigned int)x & 0x7FFu));
}

/* Waits for the next vblank: the line is raised in I_STAT whatever I_MASK holds, and writing a
 * 0 bit acknowledges it. */
static inline void gpu_guest_wait_vblank(void) {
  GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
  while (!(GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK)) {
  }
  GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
}

#endif
