#version 450
// Two triangles over a VRAM rectangle, always in the 1024 x 512 frame.
layout(push_constant) uniform Push {
  float bias;
  int pass;
  int set_mask;
  int src_div;
  ivec2 src_off;
  float guard;  // clip-space factor matching the pass's viewport
  int pad;
  ivec4 rect;
} pc;
const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
  vec2 p = mix(vec2(pc.rect.xy), vec2(pc.rect.zw), corners[gl_VertexIndex]) + pc.bias;
  gl_Position = vec4(vec2(p.x / 512.0 - 1.0, p.y / 256.0 - 1.0) * pc.guard, 0.0, 1.0);
}
