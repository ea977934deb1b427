#pragma once
// Drawing on the card: the drawing-state setters and the primitive slots of the Vulkan table.
#include "core/cpu_context.h"

// Draws whatever the open batches hold (textured, then untextured) into the scaled image.
void vk_flush_batches();
// Back to the power-on drawing state (a new context starts from it).
void vk_reset_draw_state();

void vkb_set_semi_transparency(int enabled, int mode);
void vkb_set_texture_window(u32 word);
void vkb_set_color_modulation(int r, int g, int b, int raw);
void vkb_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2);
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void vkb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, u16 clut_x, u16 clut_y, u16 texpage);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                       int rgb1, int x2, int y2, int u2, int v2, int rgb2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                   u16 texpage);
void vkb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void vkb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
