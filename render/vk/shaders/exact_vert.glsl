// The software rasteriser's triangle setup (render/exact_triangle.h), passed per vertex; the
// including stage defines EXACT_IN (first input location) and has pc.bias, pc.xoff, pc.xhalf.
layout(location = EXACT_IN + 0) in vec4 in_e0;
layout(location = EXACT_IN + 1) in vec4 in_e1;
layout(location = EXACT_IN + 2) in vec4 in_e2;
layout(location = EXACT_IN + 3) in vec4 in_e3;
layout(location = EXACT_IN + 4) in vec4 in_e4;
layout(location = EXACT_IN + 5) in vec4 in_e5;
layout(location = 8) noperspective out vec2 v_pos;
layout(location = 9) flat out ivec4 f_e0;
layout(location = 10) flat out ivec4 f_e1;
layout(location = 11) flat out ivec4 f_e2;
layout(location = 12) flat out ivec4 f_e3;
layout(location = 13) flat out ivec4 f_e4;
layout(location = 14) flat out ivec4 f_e5;

// Returns the vertex position to draw. On the VRAM image (not a widescreen surface) the values
// and the coverage of the samples read back as VRAM words come from the setup: the triangle
// grows by a pixel on every side (each edge moved out along its normal) so every pixel the
// software walk covers reaches the fragment stage, which drops those it does not. The scale
// (the bias holds half a pixel of it, less 1/64) goes along in the setup's spare e5.z.
vec2 exact_setup(vec2 p) {
  f_e0 = ivec4(round(in_e0));
  f_e1 = ivec4(round(in_e1));
  f_e2 = ivec4(round(in_e2));
  f_e3 = ivec4(round(in_e3));
  f_e4 = ivec4(round(in_e4));
  f_e5 = ivec4(round(in_e5));
  bool canon = pc.xoff == 0.0 && pc.xhalf == 512.0;
  if (!canon) f_e1.z = 0;
  else if (f_e1.z != 0) {
    f_e1.z |= 4;
    f_e5.z = int(round(0.5 / (pc.bias + 0.015625)));
  }
  if ((f_e1.z & 4) != 0) {
    vec2 v[3] = vec2[3](vec2(f_e0.xy), vec2(f_e0.zw), vec2(f_e1.xy));
    int me = 0;
    float best = 1e30;
    for (int i = 0; i < 3; ++i) {
      float d = dot(v[i] - p, v[i] - p);
      if (d < best) {
        best = d;
        me = i;
      }
    }
    vec2 a = v[(me + 1) % 3], b = v[(me + 2) % 3];
    float area = (a.x - p.x) * (b.y - p.y) - (a.y - p.y) * (b.x - p.x);
    if (area != 0.0) {
      float o = area > 0.0 ? 1.0 : -1.0;
      vec2 e1 = normalize(a - p), e2 = normalize(p - b);
      vec2 n1 = o * vec2(e1.y, -e1.x), n2 = o * vec2(e2.y, -e2.x);
      vec2 m = (n1 + n2) / max(1.0 + dot(n1, n2), 1.0 / 64.0);
      // Above scale 1 only the samples at the console pixels' own positions follow the walk, and
      // a pixel the walk covers has its sample within a few hundredths of a pixel of the edges:
      // a quarter of a pixel reaches them without drawing a wide band of samples to drop.
      if (f_e5.z > 1) m *= 0.25;
      p += length(m) > 16.0 ? normalize(m) * 16.0 : m;
    }
  }
  v_pos = p;
  return p;
}
