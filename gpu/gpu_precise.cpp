// Precise and perspective-correct triangles: before each triangle is drawn, the renderer is armed
// with the sub-pixel positions the precise-vertex shadow (or the geometry-correction cache) knows
// for its vertex words, and textured triangles with weights from the vertices' depths.
#include "gpu/gpu_precise.h"

#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/gpu_internal.h"
#include "gpu/renderer_ops.h"
#include "gpu/sw_renderer.h"

namespace {

int s_texture_correction_enabled = 0;
// Each call ends in exactly one of the other four, so they add up to calls.
struct TexCorrCounters {
  u64 calls, applied, disabled, no_source, missing;
};
TexCorrCounters s_texcorr = {};

// The widescreen engine's precise-culling decision; it is not configured in this build.
int ws_precise_cull_configured() {
  return g_gte_ws_hooks.precise_cull_configured ? g_gte_ws_hooks.precise_cull_configured() : 0;
}

// Recomputed from all three users each time, so switching one off does not stop tracking that
// another still needs.
void apply_tracking_rule() {
  const bool want = s_texture_correction_enabled || gte_geometry_correction_enabled() || ws_precise_cull_configured();
  pgxp_set_enabled(want ? 1 : 0);
}

}  // namespace

// The indices select vertex words in the command buffer; xs and ys are the final integer positions
// of the same vertices.
void prepare_precise_triangle(int i0, int i1, int i2, const i32 xs[3], const i32 ys[3]) {
  // Clears the weights of the previous triangle. prepare_texture_triangle must therefore come
  // after this call, or its weights are lost.
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  if (!gte_geometry_correction_enabled()) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const int idx[3] = {i0, i1, i2};
  const i32 source = g_gpu.gp0_cmd_source_addr;
  i32 px[3], py[3];
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    const u32 word = g_gpu.gp0_cmd_buf[idx[k]];
    const i32 rx = gpu_sext11(word), ry = gpu_sext11(word >> 16);
    const u32 address = source == -1 ? 0xFFFFFFFFu : static_cast<u32>(source) + 4u * static_cast<u32>(idx[k]);
    i32 fx = 0, fy = 0;
    u16 z = 0;
    // One known vertex is enough to arm the precise triangle.
    if (pgxp_get_precise_vertex(address, word, rx, ry, &fx, &fy, &z) != 0) any = true;
    // The sub-pixel position moves by exactly what the offset and the hooks moved the vertex.
    px[k] = static_cast<i32>(static_cast<u32>(xs[k] - rx) << 16) + fx;
    // Positions have 16 fraction bits: a vertex at 10 moved to 170, with a precise value of 10.5,
    // gives 160 + 10.5 = 170.5.
    py[k] = static_cast<i32>(static_cast<u32>(ys[k] - ry) << 16) + fy;
  }
  if (any)
    gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
  else
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int i0, int i1, int i2) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  ++s_texcorr.calls;
  if (!s_texture_correction_enabled) {
    ++s_texcorr.disabled;
    return;
  }
  const i32 source = g_gpu.gp0_cmd_source_addr;
  if (source == -1) {
    ++s_texcorr.no_source;
    return;
  }
  const int idx[3] = {i0, i1, i2};
  float w[3];
  for (int k = 0; k < 3; ++k) {
    u16 z = 0;
    const u32 address = (static_cast<u32>(source) + 4u * static_cast<u32>(idx[k])) & 0x1FFFFCu;
    // One vertex without a depth leaves the whole triangle uncorrected. Refusing zero also
    // protects the division below.
    if (gte_precision_load_word(address, g_gpu.gp0_cmd_buf[idx[k]], nullptr, nullptr, &z) == 0 || z == 0) {
      ++s_texcorr.missing;
      return;
    }
    w[k] = 1.0f / static_cast<float>(z);
  }
  float m = w[0];
  if (w[1] > m) m = w[1];
  if (w[2] > m) m = w[2];
  if (!(m > 0.0f)) {
    ++s_texcorr.missing;
    return;
  }
  ++s_texcorr.applied;
  // Scaled so that the nearest vertex gets 1: depths 100, 200 and 400 give weights 1, 0.5 and
  // 0.25.
  gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

void gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on ? 1 : 0;
  apply_tracking_rule();
}

int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }

// To be called after another input of the rule has changed, as this file does not see that happen.
void gpu_pgxp_rederive_enable() { apply_tracking_rule(); }

// Comes from the software renderer's own count, not from the applied counter above.
u32 gpu_texture_correction_hits() { return static_cast<u32>(sw_perspective_triangle_count()); }

void gpu_texture_correction_stats(u64 *calls, u64 *applied, u64 *disabled, u64 *no_source, u64 *missing) {
  if (calls) *calls = s_texcorr.calls;
  if (applied) *applied = s_texcorr.applied;
  if (disabled) *disabled = s_texcorr.disabled;
  if (no_source) *no_source = s_texcorr.no_source;
  if (missing) *missing = s_texcorr.missing;
}
