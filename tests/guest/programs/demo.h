/* The demo boot ROM's state in guest RAM (shared with the host tests). */
#ifndef PSX_GUEST_DEMO_H
#define PSX_GUEST_DEMO_H

#include "../guest_rt.h"

#define DEMO_FRAMES_ADDR GUEST_USER_ADDR(0)   /* frames drawn */
#define DEMO_PLAYER_X_ADDR GUEST_USER_ADDR(1) /* the player square's top-left corner */
#define DEMO_PLAYER_Y_ADDR GUEST_USER_ADDR(2)
#define DEMO_PLAYER_COLOR_ADDR GUEST_USER_ADDR(3) /* GP0 colour 0x00BBGGRR */
#define DEMO_BUTTONS_ADDR GUEST_USER_ADDR(4)      /* last button word read (active low) */
#define DEMO_BOX_X_ADDR GUEST_USER_ADDR(5)        /* the bouncing box's top-left corner */
#define DEMO_BOX_Y_ADDR GUEST_USER_ADDR(6)

/* The two pictures drawn in turn; the one not being drawn is shown. */
#define DEMO_BUFFER0_Y 0
#define DEMO_BUFFER1_Y 256
/* The frame-number tile the CPU writes every frame, outside both pictures. */
#define DEMO_TILE_X 1016
#define DEMO_TILE_Y 500

#define DEMO_PLAYER_SIZE 24
#define DEMO_PLAYER_START_X 148
#define DEMO_PLAYER_START_Y 108
#define DEMO_PLAYER_STEP 2
#define DEMO_BOX_SIZE 32

#define DEMO_COLOR_IDLE 0x0000E0E0u     /* yellow */
#define DEMO_COLOR_CROSS 0x00F06020u    /* blue */
#define DEMO_COLOR_CIRCLE 0x002020F0u   /* red */
#define DEMO_COLOR_SQUARE 0x00C060F0u   /* pink */
#define DEMO_COLOR_TRIANGLE 0x0020E040u /* green */

#endif
