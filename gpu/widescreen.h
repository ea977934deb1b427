#pragma once
// The widescreen engine's hooks in the GPU. With widescreen off (mode 0, scale 1:1) every hook
// leaves the primitive unchanged and no widescreen surface is drawn into.
#include "core/cpu_context.h"

// Backdrop stretching of widescreen surfaces: switch and percentage (0 = derived from the widths).
extern i32 g_ws_bd_stretch_on;
extern i32 g_ws_bd_stretch_pct;

// Engine mode: 0 off, 2 native wide.
extern i32 ws_mode;

// Framebuffer bases named by GP1(05), up to four distinct values in order of first use.
extern i32 ws_fb_base[4];
extern i32 ws_fb_base_count;
void ws_note_fb_base(i32 x);

// Displayed width in pixels from the CRTC registers.
i32 ws_disp_w();
// Side offset of the native-wide surfaces; 0 while native wide is not active.
i32 ws_nw_offset();
// Re-chooses the back end's widescreen surface after a drawing-area change.
void ws_nw_sync_target();
// 1 when the four vertices are the four corners of an axis-aligned rectangle.
int ws_axis_aligned_quad(const int x[4], const int y[4]);
// Widens a rectangle that covers the whole display in native-wide mode.
void ws_expand_fullscreen_rect(int *x, int y, int *w, int h);
// Whether the current primitive belongs to the backdrop (stretched in widescreen surfaces).
int psx_ws_prim_in_backdrop();

// Hook points of GP0 command execution.
void ws_hook_vertices(u8 opcode, int *xs, int *ys, int n);
void ws_hook_rect(u8 opcode, int *x, int y, int *w, int h);
int ws_hook_sprite_width(u8 opcode, int *x, int y, int w);
void ws_cull_window(int *left, int *top, int *right, int *bottom);
void ws_fill_wide_clear(int x, int y, int h, u16 colour);
void ws_note_draw_area();

// Hook points of GP1, the vblank and the GPU reset.
void ws_on_display_enable_write(u32 word, int display_currently_on);
void ws_vblank_roll();
void ws_on_gpu_reset();
