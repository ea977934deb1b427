/* Shared by ws_scene.c and its host test: a 320 x 240 display showing a GTE-projected band that
 * reaches far past both screen edges (a 3D scene wider than the 4:3 picture) and two 16 x 16 HUD
 * sprites at the left and right screen edges, drawn for WS_SCENE_FRAMES frames.
 *
 * Projection: RT = identity, TR = (0, 0, 1000), H = 1000, offset (160, 120): model (x, y, 0)
 * lands at screen (160 + x, 120 + y). */
#ifndef PSX_GUEST_WS_SCENE_H
#define PSX_GUEST_WS_SCENE_H

#define WS_SCENE_FRAMES 4
#define WS_SCENE_BACKGROUND 0x00202020u
#define WS_SCENE_BAND_COLOUR 0x000000F8u /* red */
#define WS_SCENE_LEFT_HUD 0x0000F800u    /* green */
#define WS_SCENE_RIGHT_HUD 0x00F80000u   /* blue */
/* The band: model x -300 .. 300, y -20 .. 20, so screen x -140 .. 460 and y 100 .. 140. */
#define WS_SCENE_BAND_HALF_W 300
#define WS_SCENE_BAND_HALF_H 20
/* HUD sprites: 16 x 16 at (0, 8) and (304, 8). */
#define WS_SCENE_HUD_Y 8
#define WS_SCENE_RIGHT_HUD_X 304

#endif
