// Untextured and textured primitives, batched into the persistently mapped vertex buffers and
// drawn into the scaled VRAM image with the mask bit kept in the stencil image.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/renderer_ops.h"
#include "render/exact_triangle.h"
#include "render/vk/vk_draw.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_policy.h"

namespace {

// Turns draw calls into vertices in two mapped buffers, one for plain and one for textured
// triangles, and records them into the work command buffer in batches. Setters only change the
// current state; a batch copies the state it needs when it starts and is flushed when a later
// primitive disagrees. A primitive of one kind flushes the other kind first, which keeps the order
// of drawing. Each flush draws into the VRAM image and then, if there is a current widescreen
// surface, repeats the same vertices there. Drawn areas are recorded in g_vk.pack_dirty, so a
// texture read from freshly drawn pixels first forces a pack into the raw mirror.
struct geo_vertex {
  float x, y, r, g, b, mask;
  float exact[render_exact::kFloats];
};
// Ties the struct to the stride constant, so adding a field without updating that constant stops
// the build.
static_assert(sizeof(geo_vertex) == VK_GEO_STRIDE);

struct tex_vertex {
  float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, mode, raw, umin, vmin, umax, vmax, q;
  float exact[render_exact::kFloats];
};
static_assert(sizeof(tex_vertex) == VK_TEX_STRIDE);

// Twelve 4-byte values, 48 bytes in all. The pad moves twin to offset 32, a multiple of 16, as a
// four-component shader vector requires.
struct tex_push {
  float bias, xoff, xhalf;
  int32_t pass, set_mask, filter;
  float guard;
  int32_t pad, twin[4];
};
static_assert(sizeof(tex_push) == 48);

// Holds two kinds of state: what the setters last asked for, and, in the geo_ and tb_ fields, what
// the pending batches were started with. A flush uses the second kind, so a setter may run while
// vertices are queued without altering them.
struct draw_state {
  int semi_en = 0, semi_mode = 0;
  int tw[4] = {};  // mask x, mask y, offset x, offset y
  int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
  // Precise positions and perspective weights apply to one triangle; drawing a triangle clears
  // both valid flags.
  float pc_x[3] = {}, pc_y[3] = {};
  int pc_valid = 0;
  float pq[3] = {};
  int pq_valid = 0;
  // -1 stands for opaque and 0 to 3 for the blend modes, so -2 matches no real state before the
  // first batch.
  int geo_semi = -2, geo_mask = 0, geo_check = 0;
  vk_dirty_rect geo_bbox{};
  int geo_mirror_suppress = 0;  // the next geometry flush is not repeated into the surface
  int tb_semi = -2, tb_mask = 0, tb_check = 0, tb_filter = 0, tb_twin[4] = {};
  vk_dirty_rect tb_bbox{};  // the VRAM pixels the textured batch covers
};
draw_state s;

// Half a scaled pixel, measured in VRAM pixels, less 1/64. Scale 1 gives 0.484375 and scale 4
// gives 0.109375.
float bias() { return 0.5f / float(g_vk.scale) - 0.015625f; }
// Surface column of VRAM column 0 of the current target.
float wide_xoff() { return float(g_vk.wide_offset - g_vk.wide_cur_base); }

// Corners are inclusive. An invalid rectangle takes the box as it is, so its old corners do not
// leak into the result.
void grow(vk_dirty_rect &r, int x0, int y0, int x1, int y1) {
  if (!r.valid) {
    r = {1, x0, y0, x1, y1};
    return;
  }
  if (x0 < r.x0) r.x0 = x0;
  if (y0 < r.y0) r.y0 = y0;
  if (x1 > r.x1) r.x1 = x1;
  if (y1 > r.y1) r.y1 = y1;
}

// Grows the pack-dirty rectangle (and also, when given, another) by a box clipped to the drawing
// area.
void mark_drawn(int x0, int y0, int x1, int y1, vk_dirty_rect *also = nullptr) {
  // The drawing area's corners are inclusive too, so a box one pixel wide survives and only a
  // truly empty intersection returns without marking anything.
  if (x0 < g_vk.da_x1) x0 = g_vk.da_x1;
  if (y0 < g_vk.da_y1) y0 = g_vk.da_y1;
  if (x1 > g_vk.da_x2) x1 = g_vk.da_x2;
  if (y1 > g_vk.da_y2) y1 = g_vk.da_y2;
  if (x0 > x1 || y0 > y1) return;
  grow(g_vk.pack_dirty, x0, y0, x1, y1);
  if (also) grow(*also, x0, y0, x1, y1);
}

// Sets the scissor only. The drawing area is cut to 1024 by 512 and its inclusive ends need the
// +1: columns 0 to 319 at scale 2 give a width of 640. An inverted area becomes width or height 0,
// which draws nothing, instead of wrapping to a huge unsigned value.
void set_vp_scissor(VkCommandBuffer cb) {
  const int S = g_vk.scale;
  const int x1 = g_vk.da_x1 > 0 ? g_vk.da_x1 : 0, y1 = g_vk.da_y1 > 0 ? g_vk.da_y1 : 0;
  int w = (g_vk.da_x2 < 1023 ? g_vk.da_x2 : 1023) - x1 + 1, h = (g_vk.da_y2 < 511 ? g_vk.da_y2 : 511) - y1 + 1;
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  const VkRect2D r{{x1 * S, y1 * S}, {uint32_t(w * S), uint32_t(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &r);
}

// Returns false when no pipeline is available, and callers then skip the draw. The stencil
// reference is dynamic state, so it is set along with each bind.
bool bind(VkCommandBuffer cb, int cls, int blend, int stencil, int colour_off, uint32_t reference, int filter = 0) {
  VkPipeline p = vk_get_pipeline(cls, blend, stencil, colour_off, filter);
  if (!p) return false;
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  g_vk.perf.pipe_binds++;
  p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
  return true;
}

// Draws the queued vertices once into VRAM and, unless suppressed, once into the widescreen
// surface, using the state saved by geo_prologue.
void flush_geometry() {
  if (g_vk.vcount == 0 || !g_vk.ready) return;
  // The mask check reads the stencil, which opaque textured batches may have left stale, so it is
  // brought up to date before this batch's pass begins.
  if (s.geo_check) vk_settle_stencil();
  g_vk.perf.geo++;
  const uint32_t first = g_vk.vbase, count = g_vk.vcount;
  // The base moves past these vertices instead of back to 0, because the GPU reads them from the
  // mapped buffer later and new vertices must not overwrite them.
  g_vk.vbase += count;
  g_vk.vcount = 0;
  VkCommandBuffer cb = vk_work_cb();
  if (cb) {
    const vk_stencil_state st = vk_stencil_for(s.geo_check, s.geo_mask);
    const int blend = vk_blend_kind(s.geo_semi);
    auto draw = [&](float xoff, float xhalf) {
      if (!bind(cb, 0, blend, st.mode, 0, st.reference)) return;
      const float push[4] = {bias(), xoff, xhalf, g_vk.pass_guard};
      p_vkCmdPushConstants(cb, g_vk.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
      const VkDeviceSize off = 0;
      p_vkCmdBindVertexBuffers(cb, 0, 1, &g_vk.vbuf, &off);
      p_vkCmdDraw(cb, count, 1, first, 0);
      g_vk.perf.draw_calls++;
    };
    // Layout changes have to be recorded outside a render pass, hence before it begins and after
    // it ends.
    vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    vk_begin_vram_pass(cb);
    set_vp_scissor(cb);
    // 512 is half the VRAM width; the surface draw below passes half its own width instead.
    draw(0.0f, 512.0f);
    p_vkCmdEndRenderPass(cb);
    // The same vertices into the current widescreen surface, where VRAM column X lands on
    // column X - base + offset.
    if (!s.geo_mirror_suppress && vk_wide_pass_begin(cb)) {
      // With an offset of 53 and a base of 320, the shift is -267 and VRAM column 320 lands on
      // surface column 53.
      draw(wide_xoff(), float(g_vk.wide_w) / 2.0f);
      p_vkCmdEndRenderPass(cb);
    }
    vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g_vk.work_pending = 1;
  }
  s.geo_mirror_suppress = 0;
  // Queued geometry enters pack_dirty only here, which is why add_tex_triangle flushes geometry
  // before it tests for overlaps.
  if (s.geo_bbox.valid) {
    mark_drawn(s.geo_bbox.x0, s.geo_bbox.y0, s.geo_bbox.x1, s.geo_bbox.y1);
    s.geo_bbox.valid = 0;
  }
  g_vk.gpu_dirty = 1;
}

// The two passes of a textured batch into the pass begun on cb. On the VRAM image (vram set) an
// opaque batch drawn without mask check takes one: its bit-15 texels' alpha holds their mask bit,
// and their stencil, read only under mask check, is settled from alpha when that comes.
void tex_passes(VkCommandBuffer cb, tex_push push, uint32_t first, uint32_t count, bool vram) {
  // The first pass draws without blending, using the stencil state for the batch's mask settings.
  // The second pass deals with the bit-15 texels: it blends them in a semi-transparent batch, and
  // in an opaque one it runs with colour writes off and only touches the stencil.
  const vk_stencil_state first_st = vk_stencil_for(s.tb_check, s.tb_mask);
  // Texels with bit 15 set always mark their pixel; in a semi-transparent batch only they blend.
  const int second_mode = s.tb_check ? 2 : 0;
  const uint32_t second_ref = s.tb_check ? 0u : 1u;
  const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  const bool opaque = s.tb_semi < 0;
  push.pass = opaque ? 0 : 1;
  push.guard = g_vk.pass_guard;
  if (bind(cb, 1, 0, first_st.mode, 0, first_st.reference, s.tb_filter)) {
    p_vkCmdPushConstants(cb, g_vk.pl_tex, stages, 0, sizeof push, &push);
    p_vkCmdDraw(cb, count, 1, first, 0);
    g_vk.perf.draw_calls++;
  }
  // The shortcut holds for VRAM alone, because stencil_stale describes VRAM pixels; the widescreen
  // surface takes both passes. The batch's box is noted as stale so that vk_settle_stencil can be
  // asked to repair it later.
  if (vram && opaque && !s.tb_check) {
    // With set-mask every drawn pixel's stencil is 1 already.
    if (!s.tb_mask && s.tb_bbox.valid)
      grow(g_vk.stencil_stale, s.tb_bbox.x0, s.tb_bbox.y0, s.tb_bbox.x1, s.tb_bbox.y1);
    return;
  }
  push.pass = 2;
  if (bind(cb, 1, opaque ? 0 : vk_blend_kind(s.tb_semi), second_mode, opaque ? 1 : 0, second_ref, s.tb_filter)) {
    p_vkCmdPushConstants(cb, g_vk.pl_tex, stages, 0, sizeof push, &push);
    p_vkCmdDraw(cb, count, 1, first, 0);
    g_vk.perf.draw_calls++;
  }
}

// Same scheme as flush_geometry, but the covered box was already added to pack_dirty when each
// triangle was queued, so only tb_bbox is left to consume here.
void flush_tex_batch() {
  if (g_vk.tcount == 0 || !g_vk.ready) return;
  if (s.tb_check) vk_settle_stencil();
  g_vk.perf.tex++;
  const uint32_t first = g_vk.tbase, count = g_vk.tcount;
  g_vk.tbase += count;
  g_vk.tcount = 0;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) {
    s.tb_bbox.valid = 0;
    return;
  }
  // The shader samples texels from the raw mirror, not from the scaled image being drawn to, so
  // both need their layouts set before the pass begins.
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  vk_begin_vram_pass(cb);
  set_vp_scissor(cb);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_tex, 0, 1, &g_vk.ds_tex, 0, nullptr);
  const VkDeviceSize off = 0;
  p_vkCmdBindVertexBuffers(cb, 0, 1, &g_vk.tbuf, &off);
  tex_push push{bias(), 0.0f, 512.0f, 0, s.tb_mask, s.tb_filter, 1.0f, 0, {s.tb_twin[0], s.tb_twin[1], s.tb_twin[2], s.tb_twin[3]}};
  tex_passes(cb, push, first, count, true);
  // Cleared only after the VRAM passes, since tex_passes reads it to mark the stale stencil area.
  s.tb_bbox.valid = 0;
  p_vkCmdEndRenderPass(cb);
  if (vk_wide_pass_begin(cb)) {
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_tex, 0, 1, &g_vk.ds_tex, 0, nullptr);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &g_vk.tbuf, &off);
    // The push block is reused with only the horizontal mapping changed, so both targets get the
    // same batch state.
    push.xoff = wide_xoff();
    push.xhalf = float(g_vk.wide_w) / 2.0f;
    tex_passes(cb, push, first, count, false);
    p_vkCmdEndRenderPass(cb);
  }
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  g_vk.work_pending = 1;
  g_vk.gpu_dirty = 1;
}

// Room for n more geometry vertices: flush, then restart the buffer when the flushed vertices
// still leave too little behind them.
void geo_room(uint32_t n) {
  if (g_vk.vbase + g_vk.vcount + n > VK_GEO_VERTS) flush_geometry();
  if (g_vk.vbase + n > VK_GEO_VERTS) vk_gpu_sync_internal();
}

// Every plain primitive starts here. Pending CPU uploads and textured triangles came earlier and
// go out first; then the geometry batch is kept if blend mode and both mask settings still match,
// and flushed otherwise. The state is saved only for an empty batch, so all vertices in one batch
// share it.
void geo_prologue() {
  vk_flush_cpu_upload();
  flush_tex_batch();
  const int semi = s.semi_en ? s.semi_mode : -1;
  if (g_vk.vcount && (semi != s.geo_semi || g_vk.mask_set != s.geo_mask || g_vk.mask_check != s.geo_check))
    flush_geometry();
  if (g_vk.vcount == 0) {
    s.geo_semi = semi;
    s.geo_mask = g_vk.mask_set;
    s.geo_check = g_vk.mask_check;
  }
}

// exact: the software rasteriser's setup of the triangle (render/exact_triangle.h), or none.
void put_geo(float x, float y, u16 c, const float *exact = nullptr) {
  // The buffer stays mapped, so the vertex is written in place. The colour holds red in the low
  // five bits: 0x7C1F becomes red 1, green 0, blue 1.
  geo_vertex *v = static_cast<geo_vertex *>(g_vk.vmap) + g_vk.vbase + g_vk.vcount++;
  *v = {x, y, float(c & 31) / 31.0f, float((c >> 5) & 31) / 31.0f, float((c >> 10) & 31) / 31.0f, float(s.geo_mask), {}};
  if (exact) std::memcpy(v->exact, exact, sizeof v->exact);
  // Floor and ceiling round fractional positions outwards, so the box is never smaller than what
  // is drawn.
  grow(s.geo_bbox, int(std::floor(x)), int(std::floor(y)), int(std::ceil(x)), int(std::ceil(y)));
}

// Lines follow the software rasteriser's walk point by point (both end points drawn, a zero
// length line one point, colours stepped in whole 5-bit steps), each point a pixel-sized quad.
void line_points(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
  geo_prologue();
  if (!g_vk.ready) return;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // The number of steps along the longer axis, raised to 1 for a single point so that the colour
  // divisions below cannot divide by zero.
  const int n = dx > dy ? dx : (dy ? dy : 1);
  const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
  const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
  int err = dx - dy, x = x0, y = y0, k = 0;
  for (;;) {
    // Each channel is stepped in whole numbers from the start colour. With red going from 0 to 31
    // over 4 steps, the points get 0, 7, 15, 23 and 31, so the last point has exactly the end
    // colour.
    const u16 c = u16((r0 + k * dr / n) | ((g0 + k * dg / n) << 5) | ((b0 + k * db / n) << 10));
    const float fx = float(x), fy = float(y);
    // Reserving per point lets a long line run across several flushes while the six vertices of
    // one point stay together.
    geo_room(6);
    put_geo(fx, fy, c);
    put_geo(fx + 1, fy, c);
    put_geo(fx, fy + 1, c);
    put_geo(fx + 1, fy, c);
    put_geo(fx, fy + 1, c);
    put_geo(fx + 1, fy + 1, c);
    if (x == x1 && y == y1) break;
    // Both tests use the same doubled error, so one step can move along both axes. From 0,0 to 4,2
    // the points are 0,0, 1,1, 2,1, 3,2 and 4,2.
    const int e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    k++;
  }
}

// Textured triangle with positions, texel coordinates, colours (0-1) and optional limits.
struct tex_tri {
  float x[3], y[3];
  int u[3], v[3];
  float col[3][3];
  u16 texpage, clut_x, clut_y;
  int raw, semi;
  int umin, vmin, umax, vmax;
  float exact[render_exact::kFloats];
};

// The right end is exclusive but the bottom is inclusive, and callers pass their boxes that way. A
// page over columns 64 to 127 passes 128 and does not overlap a dirty area starting at column 128.
bool overlaps(const vk_dirty_rect &d, int x0, int y0, int x1_excl, int y1_incl) {
  return d.valid && x0 <= d.x1 && x1_excl - 1 >= d.x0 && y0 <= d.y1 && y1_incl >= d.y0;
}

// Queues one triangle. The order matters: earlier geometry and uploads go out, then stale texture
// data is packed, then the batch is matched, then space is made, and only then are vertices
// written.
void add_tex_triangle(const tex_tri &t, bool precise_box) {
  flush_geometry();
  vk_flush_cpu_upload();
  // Pages lie 64 columns and 256 rows apart: a low nibble of 15 with bit 4 set is the page at
  // 960,256.
  const int page_x = (t.texpage & 15) * 64, page_y = ((t.texpage >> 4) & 1) * 256;
  int mode = (t.texpage >> 7) & 3;
  // The fourth depth value is treated as the third, 16-bit direct colour.
  if (mode == 3) mode = 2;
  // Texels drawn since the last pack are only in the scaled image: pack them before sampling.
  const int width = mode == 0 ? 64 : (mode == 1 ? 128 : 256);
  bool hazard = overlaps(g_vk.pack_dirty, page_x, page_y, page_x + width, page_y + 255);
  // Only the paletted modes read a colour table, one row of 16 or 256 entries, so drawing over it
  // is a hazard as well.
  if (!hazard && mode < 2)
    hazard = overlaps(g_vk.pack_dirty, t.clut_x, t.clut_y, t.clut_x + (mode == 0 ? 16 : 256), t.clut_y);
  if (hazard) {
    // pack_dirty already covers triangles that are still queued, so they must be drawn before the
    // pack or it would copy pixels that are not there yet.
    flush_tex_batch();
    if (g_vk.ready && g_vk.pack_dirty.valid) vk_pack_flush();
  }
  const int twin[4] = {s.tw[0], s.tw[1], s.tw[2], s.tw[3]};
  // Only opaque triangles share a batch. A batch finishes its first pass before the second starts,
  // so overlapping semi-transparent triangles in one batch would blend in the wrong order.
  const bool same = g_vk.tcount && t.semi == -1 && s.tb_semi == -1 && g_vk.mask_set == s.tb_mask &&
                    g_vk.mask_check == s.tb_check && g_vk.texfilter == s.tb_filter && !std::memcmp(twin, s.tb_twin, sizeof twin);
  if (!same) flush_tex_batch();
  if (g_vk.tcount == 0) {
    s.tb_semi = t.semi;
    s.tb_mask = g_vk.mask_set;
    s.tb_check = g_vk.mask_check;
    s.tb_filter = g_vk.texfilter;
    std::memcpy(s.tb_twin, twin, sizeof twin);
  }
  // The batch has to stay inside the current region of the vertex buffer. If a flush alone leaves
  // no room for three more vertices, the buffer is synchronised with the GPU.
  const uint32_t region_end = (g_vk.tex_region + 1) * VK_TEX_REGION_VERTS;
  if (g_vk.tbase + g_vk.tcount + 3 > region_end) flush_tex_batch();
  if (g_vk.tbase + 3 > region_end) vk_gpu_sync_internal();
  tex_vertex *v = static_cast<tex_vertex *>(g_vk.tmap) + g_vk.tbase + g_vk.tcount;
  for (int i = 0; i < 3; i++) {
    // A weight of 0 marks a triangle without perspective data; valid weights are greater than 0.
    v[i] = {t.x[i], t.y[i], float(t.u[i]), float(t.v[i]), t.col[i][0], t.col[i][1], t.col[i][2], 1.0f,
            float(page_x), float(page_y), float(t.clut_x), float(t.clut_y), float(mode), float(t.raw),
            float(t.umin), float(t.vmin), float(t.umax), float(t.vmax), s.pq_valid ? s.pq[i] : 0.0f, {}};
    std::memcpy(v[i].exact, t.exact, sizeof t.exact);
  }
  g_vk.tcount += 3;
  float minx = t.x[0], maxx = t.x[0], miny = t.y[0], maxy = t.y[0];
  for (int i = 1; i < 3; i++) {
    minx = std::fmin(minx, t.x[i]);
    maxx = std::fmax(maxx, t.x[i]);
    miny = std::fmin(miny, t.y[i]);
    maxy = std::fmax(maxy, t.y[i]);
  }
  // Precise positions can be fractional and reach into one more pixel, so the box gets an extra
  // column and row.
  const int extra = precise_box ? 1 : 0;
  // Marked when queued, not when flushed, so the next triangle's hazard test already sees this
  // one.
  mark_drawn(int(std::floor(minx)), int(std::floor(miny)), int(std::floor(maxx)) + extra, int(std::floor(maxy)) + extra,
             &s.tb_bbox);
  g_vk.gpu_dirty = 1;
}

// rgb: the 24-bit vertex colours of a shaded triangle, or null.
void textured_triangle(const int x[3], const int y[3], const int u[3], const int v[3], const float col[3][3],
                       u16 clut_x, u16 clut_y, u16 texpage, int raw, const int *rgb) {
  const int semi = s.semi_en ? s.semi_mode : -1;
  if (g_vk.ready) {
    const vk_uv_adjusted a = vk_triangle_uv_limits(x, y, u, v);
    tex_tri t{};
    for (int i = 0; i < 3; i++) {
      t.x[i] = s.pc_valid ? s.pc_x[i] : float(x[i]);
      t.y[i] = s.pc_valid ? s.pc_y[i] : float(y[i]);
      t.u[i] = a.u[i];
      t.v[i] = a.v[i];
      for (int c = 0; c < 3; c++) t.col[i][c] = col[i][c];
    }
    t.texpage = texpage;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.raw = raw;
    t.semi = semi;
    t.umin = a.umin;
    t.umax = a.umax;
    t.vmin = a.vmin;
    t.vmax = a.vmax;
    // Perspective-correct and filtered sampling keep the card's own interpolation; otherwise the
    // software rasteriser's setup, which reaches every texel its coordinates name.
    if (!s.pq_valid && !g_vk.texfilter) {
      // The setup takes the caller's own coordinates, not the adjusted ones: u in the low byte and
      // v in the next. Colours drop from 8 to 5 bits per channel, so 255 becomes 31.
      int uv[3], col15[3] = {};
      for (int i = 0; i < 3; i++) {
        uv[i] = (u[i] & 255) | ((v[i] & 255) << 8);
        if (rgb) col15[i] = ((rgb[i] >> 3) & 31) | (((rgb[i] >> 11) & 31) << 5) | (((rgb[i] >> 19) & 31) << 10);
      }
      // Raw texels ignore vertex colours, so shading is set up only for a shaded triangle that is
      // not raw.
      const int flags = render_exact::kValues | (rgb && !raw ? render_exact::kShaded : 0);
      render_exact::setup(x, y, col15, uv, flags, t.exact);
      // The limits are opened to the full 0 to 255, so they no longer restrict the texels this
      // setup names.
      t.umin = t.vmin = 0;
      t.umax = t.vmax = 255;
    }
    add_tex_triangle(t, s.pc_valid != 0);
  }
  s.pc_valid = 0;
  s.pq_valid = 0;
}

// Splits the rectangle into two triangles that share the diagonal from top right to bottom left.
// An empty or negative size draws nothing.
void textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y, u16 texpage) {
  if (w < 1 || h < 1) return;
  const vk_rect_uv r = vk_rect_uv_limits(u0, v0, u1, v1);
  const float c[3] = {s.mod_r / 255.0f, s.mod_g / 255.0f, s.mod_b / 255.0f};
  const int semi = s.semi_en ? s.semi_mode : -1;
  const float xs[4] = {float(x), float(x + w), float(x), float(x + w)};
  const float ys[4] = {float(y), float(y), float(y + h), float(y + h)};
  const int us[4] = {r.u0, r.u1, r.u0, r.u1}, vs[4] = {r.v0, r.v0, r.v1, r.v1};
  const int tris[2][3] = {{0, 1, 2}, {1, 2, 3}};
  // Rectangles use neither precise positions nor perspective weights; keep them for the next triangle.
  const int pq_valid = s.pq_valid;
  s.pq_valid = 0;
  for (const auto &tri : tris) {
    // Queuing the first triangle can flush and synchronise, so readiness is tested again before
    // the second.
    if (!g_vk.ready) break;
    tex_tri t{};
    for (int i = 0; i < 3; i++) {
      t.x[i] = xs[tri[i]];
      t.y[i] = ys[tri[i]];
      t.u[i] = us[tri[i]];
      t.v[i] = vs[tri[i]];
      for (int k = 0; k < 3; k++) t.col[i][k] = c[k];
    }
    t.texpage = texpage;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.raw = s.mod_raw;
    t.semi = semi;
    t.umin = r.umin;
    t.umax = r.umax;
    t.vmin = r.vmin;
    t.vmax = r.vmax;
    add_tex_triangle(t, false);
  }
  s.pq_valid = pq_valid;
}

}  // namespace

// After this no queued vertices remain as long as the back end is ready; when it is not, both
// flushes return without touching their batches.
void vk_flush_batches() {
  flush_tex_batch();
  flush_geometry();
}

void vk_reset_draw_state() { s = draw_state{}; }

// The mode is cut to two bits, so it stays within 0 to 3 and cannot collide with -1 for opaque.
void vkb_set_semi_transparency(int enabled, int mode) {
  s.semi_en = enabled ? 1 : 0;
  s.semi_mode = mode & 3;
}

// Four 5-bit fields from the low end up. A word of 1025 sets mask x and offset x to 1 and leaves
// both y values at 0.
void vkb_set_texture_window(u32 word) {
  s.tw[0] = int(word & 31);
  s.tw[1] = int((word >> 5) & 31);
  s.tw[2] = int((word >> 10) & 31);
  s.tw[3] = int((word >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw) {
  s.mod_r = r;
  s.mod_g = g;
  s.mod_b = b;
  s.mod_raw = raw ? 1 : 0;
}

void vkb_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
  if (!valid) {
    s.pc_valid = 0;
    return;
  }
  const i32 xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  // Positions arrive as 16.16 fixed point: 98304 becomes 1.5.
  for (int i = 0; i < 3; i++) {
    s.pc_x[i] = float(xs[i]) / 65536.0f;
    s.pc_y[i] = float(ys[i]) / 65536.0f;
  }
  s.pc_valid = 1;
}

void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s.pq[0] = q0;
  s.pq[1] = q1;
  s.pq[2] = q2;
  // One weight that is not positive discards all three for this back end, and the triangle is then
  // mapped without perspective. The software back end, if present, gets the values as they came.
  s.pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
  if (const gr_backend_ops *sw = vk_software_ops()) sw->set_perspective_triangle(valid, q0, q1, q2);
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
  vkb_draw_gouraud_triangle(x0, y0, colour, x1, y1, colour, x2, y2, colour);
}

void vkb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
  geo_prologue();
  if (g_vk.ready) {
    geo_room(3);
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c0, c1, c2};
    // The setup is made from the whole-number positions even when precise ones are set, and all
    // three vertices carry the same copy.
    const int col15[3] = {c0, c1, c2}, uv[3] = {};
    float exact[render_exact::kFloats];
    render_exact::setup(xs, ys, col15, uv, render_exact::kValues, exact);
    for (int i = 0; i < 3; i++)
      put_geo(s.pc_valid ? s.pc_x[i] : float(xs[i]), s.pc_valid ? s.pc_y[i] : float(ys[i]), cs[i], exact);
  }
  s.pc_valid = 0;
  // A plain triangle has no use for the weights, but they belonged to it, so they must not reach
  // the next textured one.
  s.pq_valid = 0;
}

void vkb_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
  geo_prologue();
  if (!g_vk.ready) return;
  // A rectangle over the whole 4:3 part of a widescreen target (a game's screen clear) fills the
  // surface's whole width, margins included, instead of leaving them as they were.
  const int content = g_vk.wide_w - 2 * g_vk.wide_offset;
  const bool full = g_vk.wide_cur >= 0 && content > 0 && x - g_vk.wide_cur_base <= 0 &&
                    x + w - g_vk.wide_cur_base >= content;
  if (full) {
    // Flushing first keeps earlier primitives out of the batch whose repeat is suppressed; they
    // still need theirs.
    vk_flush_batches();
    geo_prologue();
    s.geo_mirror_suppress = 1;
  }
  const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
  geo_room(3);
  put_geo(x0, y0, colour);
  put_geo(x1, y0, colour);
  put_geo(x1, y1, colour);
  geo_room(3);
  put_geo(x0, y0, colour);
  put_geo(x1, y1, colour);
  put_geo(x0, y1, colour);
  if (!full) return;
  flush_geometry();
  // The flush may have changed the state, so surface and readiness are tested again.
  if (g_vk.wide_cur < 0 || !g_vk.ready) return;
  geo_room(6);
  const float W = float(g_vk.wide_w);
  // Taken after geo_room, which can move the base.
  const uint32_t first = g_vk.vbase;
  put_geo(0, y0, colour);
  put_geo(W, y0, colour);
  put_geo(W, y1, colour);
  put_geo(0, y0, colour);
  put_geo(W, y1, colour);
  put_geo(0, y1, colour);
  // Takes the six vertices out of the batch again while keeping their place in the buffer. They
  // are in surface coordinates, so a normal flush would wrongly draw them into VRAM too.
  g_vk.vcount = 0;
  g_vk.vbase += 6;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb || !vk_wide_pass_begin(cb)) return;
  const int S = g_vk.scale;
  // The drawing area's scissor would cut off the margins, so it is opened to the whole surface.
  const VkRect2D all{{0, 0}, {uint32_t(S * g_vk.wide_w), uint32_t(S * 512)}};
  p_vkCmdSetScissor(cb, 0, 1, &all);
  const vk_stencil_state st = vk_stencil_for(g_vk.mask_check, g_vk.mask_set);
  if (bind(cb, 0, vk_blend_kind(s.semi_en ? s.semi_mode : -1), st.mode, 0, st.reference)) {
    // No shift is needed, as these vertices already count from the surface's left edge.
    const float push[4] = {bias(), 0.0f, W / 2.0f, g_vk.pass_guard};
    p_vkCmdPushConstants(cb, g_vk.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &g_vk.vbuf, &off);
    p_vkCmdDraw(cb, 6, 1, first, 0);
    g_vk.perf.draw_calls++;
  }
  p_vkCmdEndRenderPass(cb);
  g_vk.work_pending = 1;
}

void vkb_draw_line(int x0, int y0, int x1, int y1, u16 colour) { line_points(x0, y0, colour, x1, y1, colour); }
void vkb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) { line_points(x0, y0, c0, x1, y1, c1); }

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, u16 clut_x, u16 clut_y, u16 texpage) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  const float c[3] = {s.mod_r / 255.0f, s.mod_g / 255.0f, s.mod_b / 255.0f};
  // All three corners get the same modulation colour, and the null passed below tells
  // textured_triangle that there are no vertex colours.
  const float col[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
  textured_triangle(x, y, u, v, col, clut_x, clut_y, texpage, s.mod_raw, nullptr);
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                       int rgb1, int x2, int y2, int u2, int v2, int rgb2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw) {
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
  const int rgb[3] = {rgb0, rgb1, rgb2};
  float col[3][3];
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++) col[i][k] = float((rgb[i] >> (8 * k)) & 255) / 255.0f;
  textured_triangle(x, y, u, v, col, clut_x, clut_y, texpage, raw ? 1 : 0, rgb);
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage) {
  // One texel per pixel: a width of 8 starting at u 16 passes 24 as the far end.
  textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

// Takes both texture ends from the caller, so the texture can be stretched, shrunk or mirrored
// over the rectangle.
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                   u16 texpage) {
  textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
