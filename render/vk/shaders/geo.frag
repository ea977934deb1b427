#version 450
#extension GL_GOOGLE_include_directive : require
// Colours leave the shader as 5-bit channels times 8 (0-248 of 255). On that grid the blend
// unit's averages, sums, differences and quarter sums are whole numbers, so the pack pass's
// shift by 3 gives the console's truncated 5-bit result exactly.
layout(location = 0) noperspective in vec4 v_col;
layout(location = 0) out vec4 o_col;
#include "exact_frag.glsl"
void main() {
  uvec3 c = uvec3(clamp(floor(v_col.rgb * 31.0 + 0.5), 0.0, 31.0));
  if ((f_e1.z & 1) != 0) {
    if ((f_e1.z & 4) != 0 && exact_between_outside()) discard;
    exact_row();
    if ((f_e1.z & 4) != 0 && !exact_covers()) discard;
    c = uvec3(exact_gouraud());
  }
  o_col = vec4(vec3(c << 3) / 255.0, v_col.a);
}
