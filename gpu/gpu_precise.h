#pragma once
// Sub-pixel vertex positions and perspective weights of the next triangle, looked up by the
// command-buffer words that carry its vertices.
#include "core/cpu_context.h"

void gpu_precise_arm_triangle(int w0, int w1, int w2);
void gpu_precise_arm_perspective(int w0, int w1, int w2);
