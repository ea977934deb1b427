/* What draw_show.c shows (shared with the host tests): the picture of gpu_draw.h, displayed
 * 320 x 240 from VRAM (0, 0). */
#ifndef PSX_GUEST_DRAW_SHOW_H
#define PSX_GUEST_DRAW_SHOW_H

#define DRAW_SHOW_X 0
#define DRAW_SHOW_Y 0
#define DRAW_SHOW_W 320
#define DRAW_SHOW_H 240

#endif
