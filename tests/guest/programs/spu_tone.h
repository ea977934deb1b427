/* Inputs and outputs of spu_tone.c. The host writes the ADPCM sample data at SPU_TONE_DATA_ADDR
 * before the program starts; the program sends it to sound RAM by DMA channel 4. */
#ifndef PSX_GUEST_SPU_TONE_H
#define PSX_GUEST_SPU_TONE_H

#include "../guest_rt.h"

#define SPU_TONE_DATA_ADDR 0x80100000u /* in: ADPCM blocks, SPU_TONE_BLOCKS of 16 bytes */
#define SPU_TONE_BLOCKS 8u
#define SPU_TONE_SRAM_ADDR 0x1000u     /* where the blocks go in sound RAM; also the IRQ address */
#define SPU_TONE_PITCH0 0x0C00u        /* voice 0, left only: plays for the whole second */
#define SPU_TONE_PITCH1 0x1000u        /* voice 1, right only: keyed off after half a second */
#define SPU_TONE_ADSR1 0x28FFu         /* attack linear rate 40, decay shift 15, sustain level 15 */
#define SPU_TONE_ADSR2 0x1FCAu         /* sustain held (rate 127), release linear shift 10 */
#define SPU_TONE_KEYOFF_FRAME 30u
#define SPU_TONE_FRAMES 60u

#define SPU_TONE_POLLED_ADDR GUEST_USER_ADDR(0)   /* out: 1 once SPUSTAT showed the IRQ flag */
#define SPU_TONE_IRQS_ADDR GUEST_USER_ADDR(1)     /* out: SPU interrupts taken */
#define SPU_TONE_DMA_DONE_ADDR GUEST_USER_ADDR(2) /* out: 1 once channel 4 finished */
#define SPU_TONE_VBLANKS_ADDR GUEST_USER_ADDR(3)  /* out: vblanks counted by polling I_STAT */
#define SPU_TONE_SPUSTAT_ADDR GUEST_USER_ADDR(4)  /* out: SPUSTAT after the acknowledge */
#define SPU_TONE_OK 0x70AEu

#endif
