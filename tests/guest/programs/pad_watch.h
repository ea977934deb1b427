/* What pad_watch.c leaves in guest RAM (shared with the host tests that steer it). */
#ifndef PSX_GUEST_PAD_WATCH_H
#define PSX_GUEST_PAD_WATCH_H

#include "../guest_rt.h"

/* Polls completed so far. */
#define PAD_WATCH_POLLS_ADDR GUEST_USER_ADDR(0)
/* The button word of the newest complete poll (low byte first on the wire), active low;
 * PAD_WATCH_NO_ANSWER when no pad answered as a digital pad. */
#define PAD_WATCH_BUTTONS_ADDR GUEST_USER_ADDR(1)
/* Every button word seen so far ANDed together: a bit cleared once stays cleared, so a press
 * that lasted one poll is not missed by a reader that looks later. */
#define PAD_WATCH_SEEN_ADDR GUEST_USER_ADDR(2)
/* A host writes PAD_WATCH_HALT_MAGIC here to make the program send the GPU a command word it
 * does not implement (0x1F). */
#define PAD_WATCH_HALT_ADDR GUEST_USER_ADDR(3)

/* The picture shown: 320 x 240 at VRAM (0, 0), the left half red, the right half blue. */
#define PAD_WATCH_SCREEN_W 320
#define PAD_WATCH_SCREEN_H 240
#define PAD_WATCH_LEFT_BGR 0x0000FFu
#define PAD_WATCH_RIGHT_BGR 0xFF0000u

#define PAD_WATCH_NO_ANSWER 0xFFFFFFFFu
#define PAD_WATCH_HALT_MAGIC 0x48414C54u /* "HALT" */
#define PAD_WATCH_BAD_GP0_WORD 0x1F000000u

#endif
