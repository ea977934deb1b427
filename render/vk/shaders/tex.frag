#version 450
#extension GL_GOOGLE_include_directive : require
// Samples the raw mirror of exact VRAM words through the texture window or the UV limits, the
// page's colour mode and its CLUT, as the console's texture unit does. A software rasteriser runs
// both sides of every branch, so nothing branches on the primitive: every colour mode takes the
// same two fetches, and nearest and bilinear sampling are pipelines of their own (FILTER).
layout(constant_id = 0) const int FILTER = 0;
layout(push_constant) uniform Push {
  float bias;
  float xoff;
  float xhalf;
  int pass;
  int set_mask;
  int filter_on;
  float guard;
  int pad;
  ivec4 twin;
} pc;
layout(set = 0, binding = 0) uniform usampler2D u_vram;
layout(location = 0) noperspective in vec2 v_uv_affine;
layout(location = 1) in vec2 v_uv_persp;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in ivec4 v_page_clut;
layout(location = 4) flat in ivec4 v_fmt;
layout(location = 5) flat in ivec4 v_limits;
layout(location = 6) flat in int v_persp;
layout(location = 0) out vec4 o_col;
#include "exact_frag.glsl"

uint word_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 t) {
  ivec2 c = clamp(t & 255, v_limits.xy, v_limits.zw);
  c = (c & ~(pc.twin.xy * 8)) | ((pc.twin.zw & pc.twin.xy) * 8);
  uint w = word_at(v_page_clut.x + (c.x >> v_fmt.x), v_page_clut.y + c.y);
  int index = int(w >> uint((c.x & ((1 << v_fmt.x) - 1)) << v_fmt.y)) & v_fmt.z;
  uint looked_up = word_at(v_page_clut.z + index, v_page_clut.w);
  return v_fmt.x == 0 ? w : looked_up;
}

vec3 colour_of(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) / 31.0; }

void main() {
  vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_affine;
  uvec3 m8 = uvec3(floor(v_col.rgb * 255.0 + 0.5));
  if ((f_e1.z & 1) != 0) {
    if ((f_e1.z & 4) != 0 && exact_between_outside()) discard;
    exact_row();
    if ((f_e1.z & 4) != 0 && !exact_covers()) discard;
    uv = exact_uv();
    // 5-bit shading m acts as the 8-bit m * 8: (t * m) >> 4 either way.
    if ((f_e1.z & 2) != 0) m8 = uvec3(exact_shade()) << 3u;
  }
  uvec3 t5;
  bool stp;
  if (FILTER == 0) {
    uint t = texel(ivec2(floor(uv)));
    if (t == 0u) discard;
    t5 = uvec3(t & 31u, (t >> 5) & 31u, (t >> 10) & 31u);
    stp = (t & 0x8000u) != 0u;
  } else {
    vec2 p = uv + pc.bias;
    ivec2 b = ivec2(floor(p));
    vec2 f = fract(p) - 0.5;
    ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 w = abs(f);
    uint t00 = texel(b);
    if (t00 == 0u) discard;
    uint t10 = texel(b + ivec2(s.x, 0));
    uint t01 = texel(b + ivec2(0, s.y));
    uint t11 = texel(b + s);
    float w00 = (1.0 - w.x) * (1.0 - w.y);
    float w10 = t10 == 0u ? 0.0 : w.x * (1.0 - w.y);
    float w01 = t01 == 0u ? 0.0 : (1.0 - w.x) * w.y;
    float w11 = t11 == 0u ? 0.0 : w.x * w.y;
    float sum = w00 + w10 + w01 + w11;
    vec3 colour = (w00 * colour_of(t00) + w10 * colour_of(t10) + w01 * colour_of(t01) + w11 * colour_of(t11)) / sum;
    float m = (w00 * float(t00 >> 15) + w10 * float(t10 >> 15) + w01 * float(t01 >> 15) + w11 * float(t11 >> 15)) / sum;
    stp = m >= 0.5;
    t5 = uvec3(floor(colour * 31.0 + 0.5));
  }
  if (pc.pass == 1 && stp) discard;
  if (pc.pass == 2 && !stp) discard;
  if (v_fmt.w == 0) {
    // The console modulates 5-bit texel channels by 8-bit colours as (t * m) >> 7, so 128 leaves
    // a texel unchanged; the same integer rule keeps the card's words equal to the CPU's.
    t5 = min((t5 * m8) >> 7, uvec3(31));
  }
  // 5-bit channels times 8, so blending stays on the console's grid (see geo.frag).
  o_col = vec4(vec3(t5 << 3) / 255.0, (stp || pc.set_mask == 1) ? 1.0 : 0.0);
}
