// The software rasteriser's setup of one triangle, laid out for the hardware back ends' shaders,
// which redo its per-pixel arithmetic so that the card's words equal the CPU's.
#pragma once

namespace render_exact {

// Floats per vertex: six groups of four (the shaders' setup attributes e0..e5):
//   e0 top x, top y, middle x, middle y     e1 bottom x, bottom y, flags, lower edge's whole part
//   e2 colours top, middle, bottom; lower edge's fraction high half
//   e3 coordinates top, middle, bottom; lower edge's fraction low half
//   e4 long edge's whole part, fraction high, fraction low; upper edge's whole part
//   e5 upper edge's fraction high, fraction low, 0, 0
constexpr int kFloats = 24;

// Flag bits in the setup (e1.z): the values come from the setup; the shader may add 4 (coverage
// too) where pixels are the console's own.
constexpr int kValues = 1;
constexpr int kShaded = 2;

// Vertices ordered by y as the software rasteriser orders them, their 15-bit colours and
// coordinates packed u | v << 8, and each edge's 32.32 slope (signed whole part, fraction in two
// 16-bit halves). flags 0 writes zeros: the card keeps its own interpolation.
void setup(const int x[3], const int y[3], const int col15[3], const int uv[3], int flags, float out[kFloats]);

}  // namespace render_exact
