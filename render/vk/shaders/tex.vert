#version 450
#extension GL_GOOGLE_include_directive : require
// Textured primitives. Texel coordinates come twice, affine and perspective-correct; the
// fragment stage picks one by the flat flag.
layout(push_constant) uniform Push {
  float bias;
  float xoff;
  float xhalf;
  int pass;
  int set_mask;
  int filter_on;
  float guard;  // clip-space factor matching the pass's viewport
  int pad;
  ivec4 twin;
} pc;
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_col;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_mode;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_limits;
layout(location = 8) in float in_q;
layout(location = 0) noperspective out vec2 v_uv_affine;
layout(location = 1) out vec2 v_uv_persp;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out ivec4 v_page_clut;
// log2 texels per word, log2 bits per index, index mask, raw texture
layout(location = 4) flat out ivec4 v_fmt;
layout(location = 5) flat out ivec4 v_limits;
layout(location = 6) flat out int v_persp;
#define EXACT_IN 9
#include "exact_vert.glsl"
void main() {
  vec2 pos = exact_setup(in_pos);
  vec4 p = vec4(vec2((pos.x + pc.bias + pc.xoff) / pc.xhalf - 1.0, (pos.y + pc.bias) / 256.0 - 1.0) * pc.guard, 0.0, 1.0);
  if (in_q > 0.0) p *= 1.0 / in_q;
  gl_Position = p;
  v_uv_affine = in_uv;
  v_uv_persp = in_uv;
  v_col = in_col;
  v_page_clut = ivec4(in_page + 0.5, in_clut + 0.5);
  int mode = int(in_mode + 0.5);
  int per_word = mode == 0 ? 2 : (mode == 1 ? 1 : 0);
  v_fmt = ivec4(per_word, 4 - per_word, per_word == 2 ? 15 : 255, int(in_raw + 0.5));
  // Under a texture window every texel of the page is reachable: the limits open up.
  bool window = pc.twin.x != 0 || pc.twin.y != 0;
  v_limits = window ? ivec4(0, 0, 255, 255) : ivec4(floor(in_limits));
  v_persp = in_q > 0.0 ? 1 : 0;
}
