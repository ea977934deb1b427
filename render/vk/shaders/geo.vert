#version 450
#extension GL_GOOGLE_include_directive : require
// Untextured primitives: VRAM pixel positions to clip space, colour and mask bit interpolated
// without perspective, like the console's rasteriser.
layout(push_constant) uniform Push {
  float bias;
  float xoff;
  float xhalf;
  float guard;  // clip-space factor matching the pass's viewport
} pc;
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_col;
layout(location = 0) noperspective out vec4 v_col;
#define EXACT_IN 2
#include "exact_vert.glsl"
void main() {
  vec2 pos = exact_setup(in_pos);
  gl_Position = vec4(vec2((pos.x + pc.bias + pc.xoff) / pc.xhalf - 1.0, (pos.y + pc.bias) / 256.0 - 1.0) * pc.guard, 0.0, 1.0);
  v_col = in_col;
}
