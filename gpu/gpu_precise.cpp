#include "gpu/gpu_precise.h"

// No precise-vertex source is connected, so triangles are drawn from their integer vertices and
// textured triangles are affine.
void gpu_precise_arm_triangle(int, int, int) {}
void gpu_precise_arm_perspective(int, int, int) {}
