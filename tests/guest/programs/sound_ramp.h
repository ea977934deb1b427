/* Outputs and constants of sound_ramp.c: a looping tone whose loudness climbs a step with every
 * vblank, so that the sound of each guest frame has a level of its own. */
#ifndef PSX_GUEST_SOUND_RAMP_H
#define PSX_GUEST_SOUND_RAMP_H

#include "../guest_rt.h"

#define SOUND_RAMP_VBLANKS_ADDR GUEST_USER_ADDR(0) /* vblank interrupts taken */

/* Voice 0's volume after n vblanks: SOUND_RAMP_BASE + n * SOUND_RAMP_STEP, held at the top. */
#define SOUND_RAMP_BASE 0x0800u
#ifndef SOUND_RAMP_STEP
#define SOUND_RAMP_STEP 12u
#endif
/* sound_ramp_slow.c's step: it reaches the top after (TOP - BASE) / 1 = 14,335 vblanks. */
#define SOUND_RAMP_SLOW_STEP 1u
#define SOUND_RAMP_TOP 0x3FFFu

#define SOUND_RAMP_DATA_ADDR 0x80100000u
#define SOUND_RAMP_SRAM_ADDR 0x1000u
#define SOUND_RAMP_BLOCKS 8u

#endif
