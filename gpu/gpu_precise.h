#pragma once
// Sub-pixel vertex positions and perspective weights of the next triangle, looked up by the
// guest words its vertices were read from. Each arming lasts for one triangle.
#include "core/cpu_context.h"

// i0..i2: word indices of the vertices in the command buffer; xs, ys: their final screen
// coordinates (offset and widescreen hooks applied), in drawing order.
void prepare_precise_triangle(int i0, int i1, int i2, const i32 xs[3], const i32 ys[3]);
// Textured triangles, after prepare_precise_triangle: perspective weights from the vertex depths.
void prepare_texture_triangle(int i0, int i1, int i2);

void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
// Re-decides whether precise-vertex tracking must run (called when geometry correction switches).
void gpu_pgxp_rederive_enable();
u32 gpu_texture_correction_hits();
void gpu_texture_correction_stats(u64 *calls, u64 *applied, u64 *disabled, u64 *no_source, u64 *missing);
