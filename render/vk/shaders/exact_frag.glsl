// Per pixel, the software rasteriser's own arithmetic at the console pixel: the row's edges from
// the 32.32 slopes, the fractions along the long and the short edge, then the span fraction, in
// the same float steps so that truncation lands where it lands there. Flag bits (f_e1.z): 1 the
// values, 2 shaded texels, 4 coverage too.
layout(location = 8) noperspective in vec2 v_pos;
layout(location = 9) flat in ivec4 f_e0;
layout(location = 10) flat in ivec4 f_e1;
layout(location = 11) flat in ivec4 f_e2;
layout(location = 12) flat in ivec4 f_e3;
layout(location = 13) flat in ivec4 f_e4;
layout(location = 14) flat in ivec4 f_e5;

int edge_x(int ax, int ya, int sq, int fhi, int flo, int y) {
  uint k = uint(y - ya);
  uint a = uint(fhi) * k, b = uint(flo) * k;
  uint lo = (a << 16) + b;
  uint hi = (a >> 16) + (lo < b ? 1u : 0u);
  const uint C = 0xFFFFF800u;
  if (sq >= 0) {
    uint s = lo + C;
    return ax + sq * int(k) + int(hi + (s < C ? 1u : 0u));
  }
  return ax - (-sq - 1) * int(k) - int(hi) - (C < lo ? 1 : 0);
}

vec3 chan5(int c) { return vec3(ivec3(c & 31, (c >> 5) & 31, (c >> 10) & 31)); }
vec2 uv8(int t) { return vec2(ivec2(t & 255, (t >> 8) & 255)); }

bool exact_inside;
float exact_tt, exact_fh, exact_fs;
bool exact_long_left, exact_upper;

void exact_row() {
  ivec2 p = ivec2(floor(v_pos));
  int x = p.x, y = p.y;
  ivec2 T = f_e0.xy, M = f_e0.zw, B = f_e1.xy;
  exact_inside = true;
  if (y < T.y || y >= B.y) {
    exact_inside = false;
    y = clamp(y, T.y, B.y - 1);
  }
  int xl = edge_x(T.x, T.y, f_e4.x, f_e4.y, f_e4.z, y);
  int xs;
  exact_upper = y < M.y;
  if (exact_upper) {
    xs = edge_x(T.x, T.y, f_e4.w, f_e5.x, f_e5.y, y);
    exact_fs = float(y - T.y) / float(M.y == T.y ? 1 : M.y - T.y);
  } else {
    xs = edge_x(M.x, M.y, f_e1.w, f_e2.w, f_e3.w, y);
    exact_fs = float(y - M.y) / float(B.y == M.y ? 1 : B.y - M.y);
  }
  exact_long_left = xl < xs;
  int left = exact_long_left ? xl : xs, right = exact_long_left ? xs : xl;
  if (x < left || x >= right) exact_inside = false;
  exact_fh = float(y - T.y) / float(B.y - T.y);
  exact_tt = float(x - left) / float(right == left ? 1 : right - left);
}

// Gouraud colour: edge colours truncated to whole steps first, then the span between them.
ivec3 exact_gouraud() {
  vec3 ct = chan5(f_e2.x), cm = chan5(f_e2.y), cb = chan5(f_e2.z);
  vec3 sa = exact_upper ? ct : cm, sb = exact_upper ? cm : cb;
  ivec3 lc = ivec3(ct) + ivec3((cb - ct) * exact_fh);
  ivec3 sc = ivec3(sa) + ivec3((sb - sa) * exact_fs);
  ivec3 l = exact_long_left ? lc : sc, r = exact_long_left ? sc : lc;
  return clamp(l + ivec3(vec3(r - l) * exact_tt), ivec3(0), ivec3(31));
}

// Texture coordinates in floats along both edges, then across the span.
vec2 exact_uv() {
  vec2 ut = uv8(f_e3.x), um = uv8(f_e3.y), ub = uv8(f_e3.z);
  vec2 ua = exact_upper ? ut : um, uz = exact_upper ? um : ub;
  vec2 le = ut + (ub - ut) * exact_fh, se = ua + (uz - ua) * exact_fs;
  vec2 l = exact_long_left ? le : se, r = exact_long_left ? se : le;
  return vec2(ivec2(l + (r - l) * exact_tt));
}

// Shaded texels: vertex colours in floats the same way, as 5-bit channels.
ivec3 exact_shade() {
  vec3 ct = chan5(f_e2.x), cm = chan5(f_e2.y), cb = chan5(f_e2.z);
  vec3 ca = exact_upper ? ct : cm, cz = exact_upper ? cm : cb;
  vec3 lc = ct + (cb - ct) * exact_fh, sc = ca + (cz - ca) * exact_fs;
  vec3 l = exact_long_left ? lc : sc, r = exact_long_left ? sc : lc;
  return clamp(ivec3(l + (r - l) * exact_tt), ivec3(0), ivec3(31));
}

// Coverage where the setup decides it. The sample at a console pixel's own position (its block's
// top-left at a higher scale, the one read back as the VRAM word) is covered exactly where the
// software walk covers the pixel; the samples between, seen only at higher scales, follow the
// triangle's edges through them, as the card would draw it. Those outside the edges are dropped
// before the walk's arithmetic (exact_between_outside), the rest after it (exact_covers).
bool exact_own_sample() {
  vec2 f = fract(v_pos) * float(f_e5.z);
  return f_e5.z <= 1 || (f.x < 0.5 && f.y < 0.5);
}
bool exact_between_outside() {
  if (exact_own_sample()) return false;
  vec2 a = vec2(f_e0.xy), b = vec2(f_e0.zw), c = vec2(f_e1.xy);
  vec3 e = vec3((b.x - a.x) * (v_pos.y - a.y) - (b.y - a.y) * (v_pos.x - a.x),
                (c.x - b.x) * (v_pos.y - b.y) - (c.y - b.y) * (v_pos.x - b.x),
                (a.x - c.x) * (v_pos.y - c.y) - (a.y - c.y) * (v_pos.x - c.x));
  if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0.0) e = -e;
  return any(lessThan(e, vec3(0.0)));
}
bool exact_covers() { return !exact_own_sample() || exact_inside; }
