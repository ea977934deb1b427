#pragma once
// The display colour model: every 15-bit VRAM colour as the 8-bit colour a chosen kind of
// television would have shown, as a lookup table.
#include "core/cpu_context.h"

struct color_lut_config {
  i32 kind;         // 0 raw, 1 crt, 2 composite, 3 trinitron
  double strength;  // below 0: the kind's default
  i32 gamut;        // 1 Display-P3, anything else sRGB
};

// 32,768 entries of red, green, blue bytes, then one byte that is 1 for the pass-through table.
struct color_lut;

bool screen_kind_from_name(const char *name, i32 *kind);
color_lut *color_lut_create(const color_lut_config *config);
void color_lut_destroy(color_lut *lut);
int color_lut_is_passthrough(const color_lut *lut);
void color_lut_map555(const color_lut *lut, u16 colour, u8 *r, u8 *g, u8 *b);
