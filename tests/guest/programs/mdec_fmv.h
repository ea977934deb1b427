/* mdec_fmv.c: decodes two motion-decoder command streams that the host test placed in RAM (the
 * same picture, 24-bit and 15-bit output) through DMA channel 0 in and channel 1 out, and
 * uploads the decoded macroblocks into VRAM where the picture belongs. */
#ifndef PSX_GUEST_MDEC_FMV_H
#define PSX_GUEST_MDEC_FMV_H

#include "../guest_rt.h"

/* Inputs, written by the host test before the run. */
#define MDEC_FMV_WIDTH_ADDR GUEST_USER_ADDR(0)   /* picture width, a multiple of 16 */
#define MDEC_FMV_HEIGHT_ADDR GUEST_USER_ADDR(1)  /* picture height, a multiple of 16 */
#define MDEC_FMV_WORDS24_ADDR GUEST_USER_ADDR(2) /* words of the 24-bit stream */
#define MDEC_FMV_WORDS15_ADDR GUEST_USER_ADDR(3) /* words of the 15-bit stream */
#define MDEC_FMV_STREAM24 0x80100000u
#define MDEC_FMV_STREAM15 0x80140000u
#define MDEC_FMV_OUTPUT 0x80180000u

/* Outputs. */
#define MDEC_FMV_STATUS_AFTER_ADDR GUEST_USER_ADDR(4) /* MDEC status after the last decode was read */
#define MDEC_FMV_OK 1
#define MDEC_FMV_DMA_TIMEOUT 2

/* Where the pictures land in VRAM: the 24-bit one at the top left, measured in 16-bit VRAM
 * units (three bytes a pixel), the 15-bit one below it. */
#define MDEC_FMV_VRAM24_Y 0
#define MDEC_FMV_VRAM15_Y 256

#endif
