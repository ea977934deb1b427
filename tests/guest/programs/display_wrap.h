/* What display_wrap.c shows (shared with the host tests): a 320 x 240 display whose top-left
 * corner sits 160 columns before VRAM's right edge and 120 rows before its bottom, so the
 * picture's four quarters come from VRAM's four corners. Each corner is filled with a colour of
 * its own; the rest of VRAM stays black. */
#ifndef PSX_GUEST_DISPLAY_WRAP_H
#define PSX_GUEST_DISPLAY_WRAP_H

#define DISPLAY_WRAP_X (1024 - 160)
#define DISPLAY_WRAP_Y (512 - 120)
#define DISPLAY_WRAP_QUARTER_W 160
#define DISPLAY_WRAP_QUARTER_H 120

/* GP0 colours 0x00BBGGRR of the quarters as the picture shows them. */
#define DISPLAY_WRAP_TOP_LEFT 0x000000F8u     /* red: VRAM's bottom-right corner */
#define DISPLAY_WRAP_TOP_RIGHT 0x0000F800u    /* green: VRAM's bottom-left corner */
#define DISPLAY_WRAP_BOTTOM_LEFT 0x00F80000u  /* blue: VRAM's top-right corner */
#define DISPLAY_WRAP_BOTTOM_RIGHT 0x00F8F8F8u /* white: VRAM's top-left corner */

#endif
