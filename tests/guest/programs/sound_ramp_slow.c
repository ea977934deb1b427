/* sound_ramp.c climbing one step a vblank: its tone gets louder for four minutes (14,335
 * vblanks) before it reaches the top, so that any stretch of its sound, even one longer than the
 * audio trace's 95-second ring, is louder at its end than at its start. */
#define SOUND_RAMP_STEP SOUND_RAMP_SLOW_STEP
#include "sound_ramp.c"
