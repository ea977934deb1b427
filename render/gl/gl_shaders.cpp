// The back end's GLSL programs: building, linking and the sources themselves.
#include <cstdio>
#include <string>

#include "render/gl/gl_internal.h"

namespace {

// Widescreen x mapping shared by the geometry and textured vertex stages: a negative scale keeps
// the band around the centre and stretches what lies outside it.
#define WIDE_MAPPING                                                            \
  "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter;\n"              \
  "float wide_x(float x) {\n"                                                   \
  "  if (u_xscale < 0.0) {\n"                                                   \
  "    float s = -u_xscale, h = u_xhalf / s;\n"                                 \
  "    float l = u_xcenter - h, r = u_xcenter + h;\n"                           \
  "    if (x < l) return l + (x - l) * s;\n"                                    \
  "    if (x > r) return r + (x - r) * s;\n"                                    \
  "    return x;\n"                                                             \
  "  }\n"                                                                       \
  "  return (x - u_xcenter) * u_xscale + u_xcenter;\n"                          \
  "}\n"                                                                         \
  "vec2 clip_of(vec2 p) {\n"                                                    \
  "  return vec2((wide_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0,\n"           \
  "              (p.y + u_shift) / 256.0 - 1.0);\n"                             \
  "}\n"


// The software rasteriser's triangle setup, passed per vertex (see gl_exact_setup): sorted
// vertices, their 15-bit colours and packed texture coordinates, and each edge's 32.32 slope as a
// signed whole part and two 16-bit halves of the fraction.
#define EXACT_VS                                                                \
  "layout(location = 10) in vec4 a_e0;\n"                                       \
  "layout(location = 11) in vec4 a_e1;\n"                                       \
  "layout(location = 12) in vec4 a_e2;\n"                                       \
  "layout(location = 13) in vec4 a_e3;\n"                                       \
  "layout(location = 14) in vec4 a_e4;\n"                                       \
  "layout(location = 15) in vec4 a_e5;\n"                                       \
  "uniform int u_cover;\n"                                                      \
  "noperspective out vec2 v_pos;\n"                                             \
  "flat out ivec4 f_e0, f_e1, f_e2, f_e3, f_e4, f_e5;\n"                        \
  "vec2 exact_setup() {\n"                                                      \
  "  f_e0 = ivec4(round(a_e0)); f_e1 = ivec4(round(a_e1)); f_e2 = ivec4(round(a_e2));\n" \
  "  f_e3 = ivec4(round(a_e3)); f_e4 = ivec4(round(a_e4)); f_e5 = ivec4(round(a_e5));\n" \
  "  bool canon = u_xhalf == 512.0 && u_xscale == 1.0 && u_xoff == 0.0;\n"      \
  "  if (!canon) f_e1.z = 0; else if (u_cover != 0 && f_e1.z != 0) { f_e1.z |= 4; f_e5.z = u_cover; }\n" \
  "  vec2 p = a_pos;\n"                                                         \
  /* Where the software walk decides coverage (u_cover holds the scale, which goes along in the
     setup's spare e5.z), the triangle grows by a pixel on every side (each edge moved out
     along its normal) so that every pixel the walk covers reaches the fragment stage, which
     drops those it does not. */                                                \
  "  if ((f_e1.z & 4) != 0) {\n"                                                \
  "    vec2 v[3] = vec2[3](vec2(f_e0.xy), vec2(f_e0.zw), vec2(f_e1.xy));\n"     \
  "    int me = 0; float best = 1e30;\n"                                        \
  "    for (int i = 0; i < 3; ++i) { float d = dot(v[i] - p, v[i] - p); if (d < best) { best = d; me = i; } }\n" \
  "    vec2 a = v[(me + 1) % 3], b = v[(me + 2) % 3];\n"                        \
  "    float area = (a.x - p.x) * (b.y - p.y) - (a.y - p.y) * (b.x - p.x);\n"   \
  "    if (area != 0.0) {\n"                                                    \
  "      float o = area > 0.0 ? 1.0 : -1.0;\n"                                   \
  "      vec2 e1 = normalize(a - p), e2 = normalize(p - b);\n"                  \
  "      vec2 n1 = o * vec2(e1.y, -e1.x), n2 = o * vec2(e2.y, -e2.x);\n"        \
  "      vec2 m = (n1 + n2) / max(1.0 + dot(n1, n2), 1.0 / 64.0);\n"            \
  /* Above scale 1 only the samples at the console pixels' own positions follow the walk, and
     a pixel the walk covers has its sample within a few hundredths of a pixel of the edges:
     a quarter of a pixel reaches them without drawing a wide band of samples to drop. */     \
  "      if (f_e5.z > 1) m *= 0.25;\n"                                            \
  "      p += length(m) > 16.0 ? normalize(m) * 16.0 : m;\n"                    \
  "    }\n"                                                                     \
  "  }\n"                                                                       \
  "  v_pos = p;\n"                                                              \
  "  return p;\n"                                                               \
  "}\n"

// Per pixel, the software rasteriser's own arithmetic at the console pixel: the row's edges from
// the 32.32 slopes, the fractions along the long and the short edge, then the span fraction, in
// the same float steps so that truncation lands where it lands there. Flag bits (f_e1.z): 1 the
// values, 4 coverage too (on the VRAM target only; e5.z then holds the scale). Where coverage is
// decided here, the sample at a console pixel's own position (its block's top-left at a higher
// scale, the one read back as the VRAM word) is covered exactly where the software walk covers
// the pixel; the samples between, seen only at higher scales, follow the triangle's edges
// through them, as the card would draw it; those outside the edges are dropped before the walk's
// arithmetic.
#define EXACT_FS                                                                \
  "noperspective in vec2 v_pos;\n"                                              \
  "flat in ivec4 f_e0, f_e1, f_e2, f_e3, f_e4, f_e5;\n"                         \
  "int edge_x(int ax, int ya, int sq, int fhi, int flo, int y) {\n"             \
  "  uint k = uint(y - ya);\n"                                                  \
  "  uint a = uint(fhi) * k, b = uint(flo) * k;\n"                              \
  "  uint lo = (a << 16) + b;\n"                                                \
  "  uint hi = (a >> 16) + (lo < b ? 1u : 0u);\n"                               \
  "  const uint C = 0xFFFFF800u;\n"                                             \
  "  if (sq >= 0) { uint s = lo + C; return ax + sq * int(k) + int(hi + (s < C ? 1u : 0u)); }\n" \
  "  return ax - (-sq - 1) * int(k) - int(hi) - (C < lo ? 1 : 0);\n"            \
  "}\n"                                                                         \
  "vec3 chan5(int c) { return vec3(ivec3(c & 31, (c >> 5) & 31, (c >> 10) & 31)); }\n" \
  "vec2 uv8(int t) { return vec2(ivec2(t & 255, (t >> 8) & 255)); }\n"          \
  "bool exact_inside;\n"                                                        \
  "float exact_tt, exact_fh, exact_fs;\n"                                       \
  "bool exact_long_left, exact_upper;\n"                                        \
  "void exact_row() {\n"                                                        \
  "  ivec2 p = ivec2(floor(v_pos));\n"                                          \
  "  int x = p.x, y = p.y;\n"                                                   \
  "  ivec2 T = f_e0.xy, M = f_e0.zw, B = f_e1.xy;\n"                            \
  "  exact_inside = true;\n"                                                    \
  "  if (y < T.y || y >= B.y) { exact_inside = false; y = clamp(y, T.y, B.y - 1); }\n" \
  "  int xl = edge_x(T.x, T.y, f_e4.x, f_e4.y, f_e4.z, y);\n"                   \
  "  int xs;\n"                                                                 \
  "  exact_upper = y < M.y;\n"                                                  \
  "  if (exact_upper) {\n"                                                      \
  "    xs = edge_x(T.x, T.y, f_e4.w, f_e5.x, f_e5.y, y);\n"                     \
  "    exact_fs = float(y - T.y) / float(M.y == T.y ? 1 : M.y - T.y);\n"        \
  "  } else {\n"                                                                \
  "    xs = edge_x(M.x, M.y, f_e1.w, f_e2.w, f_e3.w, y);\n"                     \
  "    exact_fs = float(y - M.y) / float(B.y == M.y ? 1 : B.y - M.y);\n"        \
  "  }\n"                                                                       \
  "  exact_long_left = xl < xs;\n"                                              \
  "  int left = exact_long_left ? xl : xs, right = exact_long_left ? xs : xl;\n" \
  "  if (x < left || x >= right) exact_inside = false;\n"                       \
  "  exact_fh = float(y - T.y) / float(B.y - T.y);\n"                           \
  "  exact_tt = float(x - left) / float(right == left ? 1 : right - left);\n"   \
  "}\n"                                                                         \
  "vec3 exact_short_a(vec3 t, vec3 m) { return exact_upper ? t : m; }\n"          \
  "bool exact_own_sample() {\n"                                                 \
  "  vec2 f = fract(v_pos) * float(f_e5.z);\n"                                  \
  "  return f_e5.z <= 1 || (f.x < 0.5 && f.y < 0.5);\n"                         \
  "}\n"                                                                         \
  "bool exact_between_outside() {\n"                                            \
  "  if (exact_own_sample()) return false;\n"                                   \
  "  vec2 a = vec2(f_e0.xy), b = vec2(f_e0.zw), c = vec2(f_e1.xy);\n"           \
  "  vec3 e = vec3((b.x - a.x) * (v_pos.y - a.y) - (b.y - a.y) * (v_pos.x - a.x),\n" \
  "                (c.x - b.x) * (v_pos.y - b.y) - (c.y - b.y) * (v_pos.x - b.x),\n" \
  "                (a.x - c.x) * (v_pos.y - c.y) - (a.y - c.y) * (v_pos.x - c.x));\n" \
  "  if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0.0) e = -e;\n" \
  "  return any(lessThan(e, vec3(0.0)));\n"                                     \
  "}\n"                                                                         \
  "bool exact_covers() { return !exact_own_sample() || exact_inside; }\n"

const char *GEO_VS =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    WIDE_MAPPING
    EXACT_VS
    "noperspective out vec4 v_col;\n"
    "void main() { gl_Position = vec4(clip_of(exact_setup()), 0.0, 1.0); v_col = a_col; }\n";

// Colours leave on the console's 5-bit grid so that blending later starts from exact values;
// B + F/4 quarters the source here, as the console drops the low bits before adding.
const char *GEO_FS =
    "#version 330\n"
    "uniform int u_quarter;\n"
    "noperspective in vec4 v_col;\n"
    EXACT_FS
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  ivec3 c = ivec3(floor(v_col.rgb * (255.0 / 8.0) + 0.001));\n"
    "  if ((f_e1.z & 1) != 0) {\n"
    "    if ((f_e1.z & 4) != 0 && exact_between_outside()) discard;\n"
    "    exact_row();\n"
    "    if ((f_e1.z & 4) != 0 && !exact_covers()) discard;\n"
    // Edge colours truncated to whole steps first, then the span between them.
    "    vec3 ct = chan5(f_e2.x), cm = chan5(f_e2.y), cb = chan5(f_e2.z);\n"
    "    vec3 sa = exact_upper ? ct : cm, sb = exact_upper ? cm : cb;\n"
    "    ivec3 lc = ivec3(ct) + ivec3((cb - ct) * exact_fh);\n"
    "    ivec3 sc = ivec3(sa) + ivec3((sb - sa) * exact_fs);\n"
    "    ivec3 l = exact_long_left ? lc : sc, r = exact_long_left ? sc : lc;\n"
    "    c = clamp(l + ivec3(vec3(r - l) * exact_tt), ivec3(0), ivec3(31));\n"
    "  }\n"
    "  if (u_quarter != 0) c >>= 2;\n"
    "  frag = vec4(vec3(c << 3) / 255.0, v_col.a);\n"
    "}\n";

const char *TEX_VS =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_page;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_lim;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    WIDE_MAPPING
    EXACT_VS
    "uniform ivec4 u_twin;\n"
    "noperspective out vec2 v_uv;\n"
    "smooth out vec2 v_uvp;\n"
    "noperspective out vec3 v_col;\n"
    "flat out ivec4 f_src;\n"  // page x, page y, CLUT x, CLUT y
    "flat out ivec4 f_lim;\n"  // u min, v min, u max, v max
    "flat out ivec4 f_fmt;\n"  // log2 texels per word, log2 index bits, index mask, perspective
    "void main() {\n"
    "  vec4 pos = vec4(clip_of(exact_setup()), 0.0, 1.0);\n"
    "  if (a_q > 0.0) pos *= 1.0 / a_q;\n"
    "  gl_Position = pos;\n"
    "  v_uv = a_uv; v_uvp = a_uv;\n"
    // A raw texel keeps its colour, which is what the neutral modulation 128 gives too.
    "  v_col = int(round(a_raw)) != 0 ? vec3(128.0 / 255.0) : a_col.rgb;\n"
    "  f_src = ivec4(round(vec4(a_page, a_clut)));\n"
    // Under a texture window every texel of the page is reachable: the limits open up.
    "  f_lim = (u_twin.x != 0 || u_twin.y != 0) ? ivec4(0, 0, 255, 255) : ivec4(round(a_lim));\n"
    "  int depth = int(round(a_depth));\n"
    "  int per_word = depth == 0 ? 2 : (depth == 1 ? 1 : 0);\n"
    "  f_fmt = ivec4(per_word, 4 - per_word, per_word == 2 ? 15 : 255, a_q > 0.0 ? 1 : 0);\n"
    "}\n";

// Texels come from the raw mirror only, so CLUT and page reads see exact 16-bit words. A software
// rasteriser runs both sides of every branch, so the program has none that depend on the
// primitive: every depth takes the same steps, and nearest and bilinear sampling are separate
// programs (BILINEAR, defined when the program is built).
const char *TEX_FS_BODY =
    "uniform usampler2D u_vram;\n"
    "uniform int u_semipass, u_semimode, u_maskset;\n"
    "uniform ivec4 u_twin;\n"
    "uniform float u_shift;\n"
    "noperspective in vec2 v_uv;\n"
    "smooth in vec2 v_uvp;\n"
    "noperspective in vec3 v_col;\n"
    "flat in ivec4 f_src;\n"
    "flat in ivec4 f_lim;\n"
    "flat in ivec4 f_fmt;\n"
    EXACT_FS
    "layout(location = 0) out vec4 frag;\n"
    "uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "uint texel(int u, int v) {\n"
    "  ivec2 t = clamp(ivec2(u, v) & 255, f_lim.xy, f_lim.zw);\n"
    "  t = (t & ~(u_twin.xy * 8)) | ((u_twin.zw & u_twin.xy) * 8);\n"
    "  uint w = word_at(f_src.x + (t.x >> f_fmt.x), f_src.y + t.y);\n"
    "  int idx = int(w >> uint((t.x & ((1 << f_fmt.x) - 1)) << f_fmt.y)) & f_fmt.z;\n"
    "  uint looked_up = word_at(f_src.z + idx, f_src.w);\n"
    "  return f_fmt.x == 0 ? w : looked_up;\n"
    "}\n"
    "ivec3 chans(uint t) { return ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u)); }\n"
    "void main() {\n"
    "  vec2 uv = f_fmt.w != 0 ? v_uvp : v_uv;\n"
    "  ivec3 m = ivec3(floor(v_col * (255.0 / 8.0) + 0.001));\n"
    "  if ((f_e1.z & 1) != 0) {\n"
    "    if ((f_e1.z & 4) != 0 && exact_between_outside()) discard;\n"
    "    exact_row();\n"
    "    if ((f_e1.z & 4) != 0 && !exact_covers()) discard;\n"
    // Coordinates and colours in floats along both edges, then across the span.
    "    vec2 ut = uv8(f_e3.x), um = uv8(f_e3.y), ub = uv8(f_e3.z);\n"
    "    vec2 ua = exact_upper ? ut : um, uz = exact_upper ? um : ub;\n"
    "    vec2 le = ut + (ub - ut) * exact_fh, se = ua + (uz - ua) * exact_fs;\n"
    "    vec2 l = exact_long_left ? le : se, r = exact_long_left ? se : le;\n"
    "    uv = vec2(ivec2(l + (r - l) * exact_tt));\n"
    "    if ((f_e1.z & 2) != 0) {\n"
    "      vec3 ct = chan5(f_e2.x), cm = chan5(f_e2.y), cb = chan5(f_e2.z);\n"
    "      vec3 ca = exact_upper ? ct : cm, cz = exact_upper ? cm : cb;\n"
    "      vec3 lc = ct + (cb - ct) * exact_fh, sc = ca + (cz - ca) * exact_fs;\n"
    "      vec3 lv = exact_long_left ? lc : sc, rv = exact_long_left ? sc : lc;\n"
    "      m = clamp(ivec3(lv + (rv - lv) * exact_tt), ivec3(0), ivec3(31));\n"
    "    }\n"
    "  }\n"
    "  ivec3 c; int stp;\n"
    "#if BILINEAR == 0\n"
    "  uint t = texel(int(floor(uv.x)), int(floor(uv.y)));\n"
    "  if (t == 0u) discard;\n"
    "  c = chans(t); stp = int(t >> 15);\n"
    "#else\n"
    "  uv += vec2(u_shift);\n"
    "  int iu = int(floor(uv.x)), iv = int(floor(uv.y));\n"
    "  float fx = uv.x - float(iu) - 0.5, fy = uv.y - float(iv) - 0.5;\n"
    "  int sx = fx < 0.0 ? -1 : 1, sy = fy < 0.0 ? -1 : 1;\n"
    "  fx = abs(fx); fy = abs(fy);\n"
    "  uint t0 = texel(iu, iv);\n"
    "  if (t0 == 0u) discard;\n"
    "  uint t1 = texel(iu + sx, iv), t2 = texel(iu, iv + sy), t3 = texel(iu + sx, iv + sy);\n"
    "  float w0 = (1.0 - fx) * (1.0 - fy), w1 = t1 == 0u ? 0.0 : fx * (1.0 - fy);\n"
    "  float w2 = t2 == 0u ? 0.0 : (1.0 - fx) * fy, w3 = t3 == 0u ? 0.0 : fx * fy;\n"
    "  float ws = w0 + w1 + w2 + w3;\n"
    "  vec3 sum = vec3(chans(t0)) * w0 + vec3(chans(t1)) * w1 + vec3(chans(t2)) * w2 + vec3(chans(t3)) * w3;\n"
    "  c = ivec3(floor(sum / ws + 0.5));\n"
    "  float s = (float(t0 >> 15) * w0 + float(t1 >> 15) * w1 + float(t2 >> 15) * w2 + float(t3 >> 15) * w3) / ws;\n"
    "  stp = s >= 0.5 ? 1 : 0;\n"
    "#endif\n"
    "  if (u_semipass == 1 && stp == 1) discard;\n"
    "  if (u_semipass == 2 && stp == 0) discard;\n"
    // Modulation on 5-bit channels as the console does: (texel * colour) >> 4, 16 neutral.
    "  c = min((c * m) >> 4, ivec3(31));\n"
    "  if (u_semipass == 2 && u_semimode == 3) c >>= 2;\n"
    "  frag = vec4(vec3(c << 3) / 255.0, (u_maskset != 0 || stp == 1) ? 1.0 : 0.0);\n"
    "}\n";

const char *BLIT_VS =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }\n";

const char *BLIT_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_stp_pass, u_maskset, u_src_div;\n"
    "uniform ivec2 u_src_off;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "  vec4 t = texelFetch(u_src, p / u_src_div + u_src_off, 0);\n"
    "  bool stp = t.a >= 0.5;\n"
    "  if (u_stp_pass == 1 && stp) discard;\n"
    "  if (u_stp_pass == 2 && !stp) discard;\n"
    "  frag = vec4(t.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "}\n";

const char *FULL_VS =
    "#version 330\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char *PACK_FS =
    "#version 330\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_scale;\n"
    "layout(location = 0) out uint o_pix;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "  uvec3 b = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;\n"
    "  o_pix = b.r | (b.g << 5u) | (b.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);\n"
    "}\n";

const char *STENCIL_FS =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy), 0);\n"
    "  if (c.a < 0.5) discard;\n"
    "  frag = c;\n"
    "}\n";

const char *PRESENT_VS =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "}\n";

// One program per presentation filter (SHARP: 0 plain sampling, 1 sharp-bilinear, 2 bicubic):
// a shader that chose at run time would sample the texture for all three at every pixel.
const char *PRESENT_FS_BODY =
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size, u_sharp_scale;\n"
    "in vec2 v_uv;\n"
    "layout(location = 0) out vec4 frag;\n"
    "vec4 sharp_bilinear(vec2 uv) {\n"
    "  vec2 scale = max(u_sharp_scale, vec2(1.0));\n"
    "  vec2 t = uv * u_tex_size;\n"
    "  vec2 f = fract(t) - 0.5;\n"
    "  vec2 band = 0.5 - 0.5 / scale;\n"
    "  vec2 off = (f - clamp(f, -band, band)) * scale + 0.5;\n"
    "  vec2 c = (floor(t) + off) / u_tex_size;\n"
    // the rectangle's edge texels' centres: a linear tap past them would take in the texels beside it
    "  vec2 half_texel = 0.5 / u_tex_size;\n"
    "  vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw) + half_texel, hi = max(u_uv_rect.xy, u_uv_rect.zw) - half_texel;\n"
    "  return texture(u_tex, clamp(c, lo, hi));\n"
    "}\n"
    "vec4 bicubic(vec2 uv) {\n"
    "  vec2 t = uv * u_tex_size;\n"
    "  vec2 t1 = floor(t - 0.5) + 0.5;\n"
    "  vec2 f = t - t1;\n"
    "  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "  vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "  vec2 w12 = w1 + w2;\n"
    "  vec2 p0 = (t1 - 1.0) / u_tex_size, p3 = (t1 + 2.0) / u_tex_size;\n"
    "  vec2 p12 = (t1 + w2 / w12) / u_tex_size;\n"
    "  vec4 r = vec4(0.0);\n"
    "  r += texture(u_tex, vec2(p0.x, p0.y)) * w0.x * w0.y;\n"
    "  r += texture(u_tex, vec2(p12.x, p0.y)) * w12.x * w0.y;\n"
    "  r += texture(u_tex, vec2(p3.x, p0.y)) * w3.x * w0.y;\n"
    "  r += texture(u_tex, vec2(p0.x, p12.y)) * w0.x * w12.y;\n"
    "  r += texture(u_tex, vec2(p12.x, p12.y)) * w12.x * w12.y;\n"
    "  r += texture(u_tex, vec2(p3.x, p12.y)) * w3.x * w12.y;\n"
    "  r += texture(u_tex, vec2(p0.x, p3.y)) * w0.x * w3.y;\n"
    "  r += texture(u_tex, vec2(p12.x, p3.y)) * w12.x * w3.y;\n"
    "  r += texture(u_tex, vec2(p3.x, p3.y)) * w3.x * w3.y;\n"
    "  return r;\n"
    "}\n"
    "void main() {\n"
    "#if SHARP == 1\n"
    "  vec4 c = sharp_bilinear(v_uv);\n"
    "#elif SHARP == 2\n"
    "  vec4 c = bicubic(v_uv);\n"
    "#else\n"
    "  vec4 c = texture(u_tex, v_uv);\n"
    "#endif\n"
    "  frag = vec4(c.rgb, 1.0);\n"
    "}\n";

const char *INTERP_FS =
    "#version 330\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    "in vec2 v_uv;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  vec4 p = texture(u_prev, v_uv), c = texture(u_curr, v_uv);\n"
    "  float a = u_alpha;\n"
    "  if (u_blend_mode == 1) {\n"
    // Strongly changing pixels show the frame nearer in time instead of a double image.
    "    vec3 d3 = abs(c.rgb - p.rgb);\n"
    "    float d = max(d3.r, max(d3.g, d3.b));\n"
    "    float s = 1.0 - smoothstep(0.08, 0.20, d);\n"
    "    float t = a < 0.5 ? 0.0 : 1.0;\n"
    "    a = t + (a - t) * s;\n"
    "  }\n"
    "  frag = vec4(mix(p.rgb, c.rgb, a), 1.0);\n"
    "}\n";

GLuint compile_shader(GLenum kind, const char *src) {
  GLuint sh = p_glCreateShader(kind);
  p_glShaderSource(sh, 1, &src, nullptr);
  p_glCompileShader(sh);
  GLint ok = 0;
  p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1025] = {};
    p_glGetShaderInfoLog(sh, 1024, nullptr, log);
    std::printf("vantrel: GL shader compile failed: %s\n", log);
    p_glDeleteShader(sh);
    return 0;
  }
  return sh;
}

GLint uni(GLuint prog, const char *name) { return p_glGetUniformLocation(prog, name); }

}  // namespace

GLuint gl_build_program(const char *vs, const char *fs, int dual_source) {
  (void)dual_source;
  GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
  GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
  if (!v || !f) {
    if (v) p_glDeleteShader(v);
    if (f) p_glDeleteShader(f);
    return 0;
  }
  GLuint prog = p_glCreateProgram();
  p_glAttachShader(prog, v);
  p_glAttachShader(prog, f);
  p_glLinkProgram(prog);
  p_glDeleteShader(v);
  p_glDeleteShader(f);
  GLint ok = 0;
  p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1025] = {};
    p_glGetProgramInfoLog(prog, 1024, nullptr, log);
    std::printf("vantrel: GL program link failed: %s\n", log);
    return 0;
  }
  return prog;
}

// Present and interpolation first (they are needed even for CPU-made frames), then the drawing
// programs (the textured one once per sampling mode); 0 when any one fails.
int gl_build_all_programs() {
  GlPrograms &p = s_prog;
  for (int sharp = 0; sharp < 3; ++sharp) {
    const std::string fs = std::string("#version 330\n#define SHARP ") + char('0' + sharp) + "\n" + PRESENT_FS_BODY;
    GlPresentProgram &pp = p.present_by[sharp];
    pp.prog = gl_build_program(PRESENT_VS, fs.c_str(), 0);
    if (!pp.prog) return 0;
    pp.tex = uni(pp.prog, "u_tex");
    pp.uv_rect = uni(pp.prog, "u_uv_rect");
    pp.tex_size = uni(pp.prog, "u_tex_size");
    pp.sharp_scale = uni(pp.prog, "u_sharp_scale");
  }
  p.present = p.present_by[0].prog;
  p.present_tex = p.present_by[0].tex;
  p.present_uv_rect = p.present_by[0].uv_rect;
  p.interp = gl_build_program(PRESENT_VS, INTERP_FS, 0);
  if (!p.interp) return 0;
  p.interp_prev = uni(p.interp, "u_prev");
  p.interp_curr = uni(p.interp, "u_curr");
  p.interp_alpha = uni(p.interp, "u_alpha");
  p.interp_mode = uni(p.interp, "u_blend_mode");
  p.interp_uv_rect = uni(p.interp, "u_uv_rect");

  p.geo = gl_build_program(GEO_VS, GEO_FS, 0);
  for (int filter = 0; filter < 2; ++filter) {
    const std::string fs = std::string("#version 330\n#define BILINEAR ") + char('0' + filter) + "\n" + TEX_FS_BODY;
    p.tex[filter].prog = gl_build_program(TEX_VS, fs.c_str(), 1);
  }
  p.blit = gl_build_program(BLIT_VS, BLIT_FS, 0);
  p.pack = gl_build_program(FULL_VS, PACK_FS, 0);
  p.stencil = gl_build_program(FULL_VS, STENCIL_FS, 0);
  if (!p.geo || !p.tex[0].prog || !p.tex[1].prog || !p.blit || !p.pack || !p.stencil) return 0;
  p.geo_shift = uni(p.geo, "u_shift");
  p.geo_quarter = uni(p.geo, "u_quarter");
  p.geo_cover = uni(p.geo, "u_cover");
  p.geo_xoff = uni(p.geo, "u_xoff");
  p.geo_xhalf = uni(p.geo, "u_xhalf");
  p.geo_xscale = uni(p.geo, "u_xscale");
  p.geo_xcenter = uni(p.geo, "u_xcenter");
  for (GlTexProgram &t : p.tex) {
    t.vram = uni(t.prog, "u_vram");
    t.semipass = uni(t.prog, "u_semipass");
    t.semimode = uni(t.prog, "u_semimode");
    t.twin = uni(t.prog, "u_twin");
    t.maskset = uni(t.prog, "u_maskset");
    t.shift = uni(t.prog, "u_shift");
    t.cover = uni(t.prog, "u_cover");
    t.xoff = uni(t.prog, "u_xoff");
    t.xhalf = uni(t.prog, "u_xhalf");
    t.xscale = uni(t.prog, "u_xscale");
    t.xcenter = uni(t.prog, "u_xcenter");
  }
  p.blit_src = uni(p.blit, "u_src");
  p.blit_stp_pass = uni(p.blit, "u_stp_pass");
  p.blit_maskset = uni(p.blit, "u_maskset");
  p.blit_src_div = uni(p.blit, "u_src_div");
  p.blit_src_off = uni(p.blit, "u_src_off");
  p.blit_shift = uni(p.blit, "u_shift");
  p.pack_hr = uni(p.pack, "u_hr");
  p.pack_scale = uni(p.pack, "u_scale");
  p.stencil_src = uni(p.stencil, "u_src");
  return 1;
}
