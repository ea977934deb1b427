// The software rasteriser's triangle setup (gpu/sw_raster_triangle.cpp) in the shaders' layout.
#include "render/exact_triangle.h"

#include <cstdint>
#include <utility>

namespace render_exact {

namespace {

// One edge's 32.32 slope as the software rasteriser rounds it (away from zero), split for the
// shader: whole part with the sign folded in (-1 - q when negative) and the fraction's halves.
void exact_edge(int ax, int ay, int bx, int by, float *sq, float *fhi, float *flo) {
  const int64_t dy = by - ay, dx = bx - ax;
  if (dy <= 0 || dx == 0) {
    *sq = *fhi = *flo = 0.0f;
    return;
  }
  const int64_t adx = dx < 0 ? -dx : dx;
  const int64_t q = adx / dy, r = adx % dy;
  const uint64_t f = ((uint64_t(r) << 32) + uint64_t(dy - 1)) / uint64_t(dy);
  *sq = float(dx < 0 ? -1 - q : q);
  *fhi = float(f >> 16);
  *flo = float(f & 0xFFFF);
}

}  // namespace

void setup(const int x[3], const int y[3], const int col15[3], const int uv[3], int flags, float out[kFloats]) {
  for (int i = 0; i < kFloats; ++i) out[i] = 0.0f;
  if (!flags) return;
  int t = 0, m = 1, b = 2;
  if (y[m] < y[t]) std::swap(t, m);
  if (y[b] < y[m]) {
    std::swap(m, b);
    if (y[m] < y[t]) std::swap(t, m);
  }
  out[0] = float(x[t]);
  out[1] = float(y[t]);
  out[2] = float(x[m]);
  out[3] = float(y[m]);
  out[4] = float(x[b]);
  out[5] = float(y[b]);
  out[6] = y[t] == y[b] ? 0.0f : float(flags);
  out[8] = float(col15[t]);
  out[9] = float(col15[m]);
  out[10] = float(col15[b]);
  out[12] = float(uv[t]);
  out[13] = float(uv[m]);
  out[14] = float(uv[b]);
  exact_edge(x[t], y[t], x[b], y[b], &out[16], &out[17], &out[18]);
  exact_edge(x[t], y[t], x[m], y[m], &out[19], &out[20], &out[21]);
  exact_edge(x[m], y[m], x[b], y[b], &out[7], &out[11], &out[15]);
}

}  // namespace render_exact
