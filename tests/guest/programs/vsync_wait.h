/* Inputs and outputs of vsync_wait.c in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_VSYNC_WAIT_H
#define PSX_GUEST_VSYNC_WAIT_H

#include "../guest_rt.h"

/* The variables the game's VSync routine reads (the layout the VSync-query emulation expects):
 * pointers to GPUSTAT and root counter 1, a cached counter word and the vblank counter. */
#define VSYNC_GPUSTAT_PTR_ADDR 0x80090000u
#define VSYNC_TIMER1_PTR_ADDR 0x80090004u
#define VSYNC_CACHE_ADDR 0x80090008u
#define VSYNC_COUNTER_ADDR 0x8009000Cu
#define VSYNC_CACHE_VALUE 0x00001234u

/* The wait: VSync(-1) polled until this many vblanks have passed. */
#define VSYNC_WAIT_FRAMES 10u
/* Output: polls made by the wait loop. main() returns the vblanks counted over the wait. */
#define VSYNC_WAIT_POLLS_ADDR GUEST_USER_ADDR(0)

#endif
