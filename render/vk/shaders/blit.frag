#version 450
// Exact copy of a source texel; the two passes split masked from unmasked texels so the stencil
// reference of each pass becomes the pixel's mask bit.
layout(push_constant) uniform Push {
  float bias;
  int pass;
  int set_mask;
  int src_div;
  ivec2 src_off;
  float guard;
  int pad;
  ivec4 rect;
} pc;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(location = 0) out vec4 o_col;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 t = texelFetch(u_src, p / pc.src_div + pc.src_off, 0);
  bool masked = t.a >= 0.5;
  if (pc.pass == 1 && masked) discard;
  if (pc.pass == 2 && !masked) discard;
  o_col = vec4(t.rgb, (masked || pc.set_mask != 0) ? 1.0 : 0.0);
}
