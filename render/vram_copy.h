// A VRAM-to-VRAM copy as the card back ends draw it. The console's copy wraps its addresses at
// column 1024 and row 512, at the source and at the destination, and goes row by row from the top,
// each source row read whole before its destination row is written. A card copies rectangles that
// cross no edge, and copies a group of them by snapshotting all their sources before writing any
// destination: so the copy is cut at the edges into pieces, and into steps of rows that no row of
// the same step writes before another reads it.
#pragma once

namespace render_copy {

struct Piece {
  int sx, sy, dx, dy, w, h;  // inside VRAM at both ends
};

// At most three column ranges by three row ranges.
constexpr int kMaxPieces = 9;

// Calls step(pieces, n) for each step in order; the arguments as the GPU command gives them
// (width 1 to 1024, height 1 to 512, coordinates wrapped).
template <typename Step>
void for_each_step(int sx, int sy, int dx, int dy, int w, int h, Step step) {
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  if (w <= 0 || h <= 0) return;
  // Offsets into the copy where the source or the destination reaches an edge.
  int cols[4] = {0}, nc = 1, rows[4] = {0}, nr = 1;
  auto cut = [](int *at, int *n, int where, int size) {
    if (where <= 0 || where >= size) return;
    for (int i = 0; i < *n; i++)
      if (at[i] == where) return;
    int i = *n;
    for (; i > 0 && at[i - 1] > where; i--) at[i] = at[i - 1];
    at[i] = where;
    *n += 1;
  };
  cut(cols, &nc, 1024 - sx, w);
  cut(cols, &nc, 1024 - dx, w);
  cols[nc] = w;
  cut(rows, &nr, 512 - sy, h);
  cut(rows, &nr, 512 - dy, h);
  rows[nr] = h;
  // Destination row k rows below the source row: a row written at one row of the copy is read k
  // rows later, when the columns meet.
  const int k = (dy - sy) & 511;
  const bool cols_meet = w == 1024 || ((dx - sx) & 1023) < w || ((sx - dx) & 1023) < w;
  const int chunk = k > 0 && k < h && cols_meet ? k : h;
  for (int r0 = 0; r0 < h; r0 += chunk) {
    const int r1 = r0 + chunk < h ? r0 + chunk : h;
    Piece p[kMaxPieces];
    int n = 0;
    for (int ri = 0; ri < nr; ri++) {
      const int a = rows[ri] > r0 ? rows[ri] : r0, b = rows[ri + 1] < r1 ? rows[ri + 1] : r1;
      if (a >= b) continue;
      for (int ci = 0; ci < nc; ci++)
        p[n++] = Piece{(sx + cols[ci]) & 1023, (sy + a) & 511, (dx + cols[ci]) & 1023, (dy + a) & 511,
                       cols[ci + 1] - cols[ci], b - a};
    }
    step(static_cast<const Piece *>(p), n);
  }
}

}  // namespace render_copy
