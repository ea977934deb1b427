// Widescreen surfaces of the OpenGL back end: per framebuffer base, an image as tall as VRAM and
// as wide as the configured surface, whose middle shows the 4:3 framebuffer and whose margins get
// what the game draws past its edges. Draws into the high-resolution image are repeated into the
// current surface; in fast mode only those reaching the margins are, and the middle is copied
// from the high-resolution image before the surface is read or shown.
#include <cmath>
#include <cstdlib>

#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"
#include "render/gl/gl_internal.h"

namespace {

constexpr int kSlots = 4;

GLuint make_surface_texture(int w, int h) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

}  // namespace

GlWideState s_wide = {0, 0, 0, 0, {}, {}, {}, {-1, -1, -1, -1}, 1, 0, 0, 0};
int32_t g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
// The backdrop phase test (g_ws_bd_phase_mode, g_ws_bd_phase_thresh, owned by the widescreen
// engine): by the engine's verdict, or by the primitive's x range within a threshold of the 4:3
// part.

namespace {

void free_surfaces() {
  for (int i = 0; i < kSlots; ++i) {
    if (s_wide.fbo[i]) p_glDeleteFramebuffers(1, &s_wide.fbo[i]);
    if (s_wide.tex[i]) glDeleteTextures(1, &s_wide.tex[i]);
    if (s_wide.rb[i]) p_glDeleteRenderbuffers(1, &s_wide.rb[i]);
    s_wide.fbo[i] = s_wide.tex[i] = s_wide.rb[i] = 0;
    s_wide.base[i] = -1;
  }
  s_wide.cur = 0;
}

int slot_of(int base_x) {
  for (int i = 0; i < kSlots; ++i)
    if (s_wide.fbo[i] && s_wide.base[i] == base_x) return i;
  return -1;
}

// Clears rows [y, y + h) of a surface between two scaled columns to a 15-bit colour and its mask.
void clear_span(GLuint fbo, int y, int h, int c0, int c1, u16 colour) {
  const int S = s_scale;
  int r0 = y * S, r1 = (y + h) * S;
  r0 = r0 < 0 ? 0 : r0;
  r1 = r1 > VRAM_H * S ? VRAM_H * S : r1;
  if (r0 >= r1 || c0 >= c1) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glEnable(GL_SCISSOR_TEST);
  glScissor(c0, r0, c1 - c0, r1 - r0);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(float(colour & 31) / 31.0f, float((colour >> 5) & 31) / 31.0f, float((colour >> 10) & 31) / 31.0f,
               (colour & 0x8000) ? 1.0f : 0.0f);
  glStencilMask(0xFF);
  glClearStencil((colour & 0x8000) ? 1 : 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  gl_neutral_state();
}

// The surface of a base ready to be read: pending work drawn and the 4:3 part brought in.
int surface_for_read(int base_x) {
  if (!s_ctx || !s_raster_ok || s_wide.w <= 0) return -1;
  const int i = slot_of(base_x);
  if (i < 0) return -1;
  flush_flat_batch();
  flush_tex_batch();
  if (up_count()) flush_cpu_upload();
  wide_blit_center(s_wide.fbo[i], base_x);
  return i;
}

// Reads rows [r0, r1) of a surface as BGRA words into rows at a pitch, opaque.
void read_rows(int slot, int r0, int r1, u32 *out, int pitch_bytes) {
  const int W = s_wide.w * s_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide.fbo[slot]);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, pitch_bytes / 4);
  glReadPixels(0, r0, W, r1 - r0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  for (int r = 0; r < r1 - r0; ++r) {
    u32 *row = reinterpret_cast<u32 *>(reinterpret_cast<uint8_t *>(out) + size_t(r) * size_t(pitch_bytes));
    for (int c = 0; c < W; ++c) row[c] |= 0xFF000000u;
  }
}

}  // namespace

GLuint wide_fbo_for(int base_x) {
  if (s_wide.w <= 0) return 0;
  const int found = slot_of(base_x);
  if (found >= 0) return s_wide.fbo[found];
  int i = 0;
  while (i < kSlots && s_wide.fbo[i]) ++i;
  if (i == kSlots) return 0;
  const int S = s_scale, w = s_wide.w * S, h = VRAM_H * S;
  s_wide.tex[i] = make_surface_texture(w, h);
  p_glGenRenderbuffers(1, &s_wide.rb[i]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_wide.rb[i]);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  s_wide.fbo[i] = make_fbo(s_wide.tex[i], s_wide.rb[i]);
  if (!s_wide.fbo[i]) {
    glDeleteTextures(1, &s_wide.tex[i]);
    p_glDeleteRenderbuffers(1, &s_wide.rb[i]);
    s_wide.tex[i] = s_wide.rb[i] = 0;
    return 0;
  }
  s_wide.base[i] = base_x;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide.fbo[i]);
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return s_wide.fbo[i];
}

GLuint wide_texture_for(int base_x) {
  const int i = slot_of(base_x);
  return i < 0 ? 0 : s_wide.tex[i];
}

void wide_target_begin(int geometry) {
  const int S = s_scale;
  if (s_wide.ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide.cur);
  glViewport(0, 0, s_wide.w * S, VRAM_H * S);
  glEnable(GL_SCISSOR_TEST);
  const int r0 = s_st.y1 > 0 ? s_st.y1 : 0, r1 = s_st.y2 + 1 < VRAM_H ? s_st.y2 + 1 : VRAM_H;
  glScissor(0, r0 * S, s_wide.w * S, (r1 > r0 ? r1 - r0 : 0) * S);
  p_glUniform1f(geometry ? s_prog.geo_xoff : s_tex_bound->xoff, float(s_wide.off - s_wide.cur_base));
  p_glUniform1f(geometry ? s_prog.geo_xhalf : s_tex_bound->xhalf, float(s_wide.w) / 2.0f);
}

void wide_set_bd_scale(int gate, int geometry) {
  const int inner = s_wide.w - 2 * s_wide.off;
  float scale = 1.0f, centre = 0.0f;
  if (gate && g_ws_bd_stretch_on && s_wide.w > 0 && inner > 0) {
    scale = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(s_wide.w) / float(inner);
    if (gate == 2) scale = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : scale);
    centre = float(s_wide.cur_base) + float(inner) / 2.0f;
    if (scale != 1.0f) s_wide.bdg_applied += 1;
  }
  p_glUniform1f(geometry ? s_prog.geo_xscale : s_tex_bound->xscale, scale);
  p_glUniform1f(geometry ? s_prog.geo_xcenter : s_tex_bound->xcenter, centre);
}

void wide_target_end(int geometry) {
  p_glUniform1f(geometry ? s_prog.geo_xscale : s_tex_bound->xscale, 1.0f);
  p_glUniform1f(geometry ? s_prog.geo_xcenter : s_tex_bound->xcenter, 0.0f);
  p_glUniform1f(geometry ? s_prog.geo_xoff : s_tex_bound->xoff, 0.0f);
  p_glUniform1f(geometry ? s_prog.geo_xhalf : s_tex_bound->xhalf, 512.0f);
  if (s_wide.ablate != 3) hr_begin();
}

int wide_pass_wanted(float min_x, float max_x, int stretch) {
  if (!s_wide.cur || s_wide.ablate == 1) return 0;
  const int inner = s_wide.w - 2 * s_wide.off;
  if (s_wide.fast && !stretch && inner > 0 && int(std::floor(min_x)) >= s_wide.cur_base &&
      int(std::ceil(max_x)) < s_wide.cur_base + inner)
    return 0;
  return 1;
}

int wide_backdrop_gate(float min_x, float max_x) {
  if (s_wide.w <= 0 || !g_ws_bd_stretch_on) return 0;
  // The game's flat backdrop is stretched whole, wherever its lines fall.
  if (gpu_ws_nw_flat_backdrop_enabled()) return 1;
  if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
  const int inner = s_wide.w - 2 * s_wide.off;
  return inner >= 1 && !psx_ws_prim_is_tagged() && min_x >= float(s_wide.cur_base - g_ws_bd_phase_thresh) &&
                 max_x <= float(s_wide.cur_base + inner + g_ws_bd_phase_thresh)
             ? 1
             : 0;
}

void wide_blit_center(GLuint fbo, int base_x) {
  const int inner = s_wide.w - 2 * s_wide.off;
  if (!s_wide.fast || s_wide.w <= 0 || inner <= 0 || !fbo) return;
  const int S = s_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glDisable(GL_SCISSOR_TEST);
  // The 4:3 part may run past VRAM's right edge; the blit takes only what exists.
  const int x1 = (base_x + inner) * S < VRAM_W * S ? (base_x + inner) * S : VRAM_W * S;
  if (x1 > base_x * S)
    p_glBlitFramebuffer(base_x * S, 0, x1, VRAM_H * S, s_wide.off * S, 0, s_wide.off * S + x1 - base_x * S,
                        VRAM_H * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void wide_publish_backdrop_diag() {
  g_bdg_applied = int32_t(s_wide.bdg_applied);
  g_bdg_prims = int32_t(s_wide.bdg_prims);
  s_wide.bdg_applied = s_wide.bdg_prims = 0;
  g_bdg_cur = s_wide.cur ? 1 : 0;
  g_bdg_base = s_wide.cur_base;
  g_bdg_w = s_wide.w;
  g_bdg_off = s_wide.off;
  psx_ws_dbg_gate_frame_snapshot();
}

void gl_wide_reset() {
  // The context that owned the surfaces is gone with their names: forget them.
  for (int i = 0; i < kSlots; ++i) {
    s_wide.fbo[i] = s_wide.tex[i] = s_wide.rb[i] = 0;
    s_wide.base[i] = -1;
  }
  s_wide.w = s_wide.off = 0;
  s_wide.cur = 0;
  s_wide.cur_base = 0;
}

void gl_renderer_set_wide_fast(int on) { s_wide.fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast() { return s_wide.fast; }
void gl_renderer_set_ws_ablate(int mode) { s_wide.ablate = mode >= 0 && mode <= 3 ? mode : 0; }
int gl_renderer_get_ws_ablate() { return s_wide.ablate; }

void glb_wide_configure(int wide_width, int side_offset) {
  if (!s_ctx || !s_raster_ok) return;
  flush_flat_batch();
  flush_tex_batch();
  if (wide_width <= 0) {
    free_surfaces();
    s_wide.w = s_wide.off = 0;
    return;
  }
  // The same width keeps the surfaces and what their margins hold.
  if (wide_width != s_wide.w) free_surfaces();
  s_wide.w = wide_width;
  s_wide.off = side_offset;
}

void glb_wide_set_target(int base_x) {
  if (!s_ctx || !s_raster_ok) {
    s_wide.cur = 0;
    return;
  }
  // Batched primitives belong to the target that was current when they were drawn.
  flush_flat_batch();
  flush_tex_batch();
  s_wide.cur = wide_fbo_for(base_x);
  s_wide.cur_base = base_x;
}

void glb_wide_disable_target() {
  if (s_ctx && s_raster_ok) {
    flush_flat_batch();
    flush_tex_batch();
  }
  s_wide.cur = 0;
}

void glb_wide_clear(int base_x, int y, int h, u16 colour) {
  if (!s_ctx || !s_raster_ok || s_wide.ablate == 1) return;
  flush_tex_batch();
  const GLuint fbo = wide_fbo_for(base_x);
  if (fbo) clear_span(fbo, y, h, 0, s_wide.w * s_scale, colour);
}

void glb_wide_clear_margins(int base_x, int y, int h, u16 colour, u32 flags) {
  if (!s_ctx || !s_raster_ok || s_wide.ablate == 1) return;
  flush_tex_batch();
  const GLuint fbo = wide_fbo_for(base_x);
  const int m = s_wide.off * s_scale, W = s_wide.w * s_scale;
  if (!fbo || m <= 0 || 2 * m >= W) return;
  if (flags & 1) clear_span(fbo, y, h, 0, m, colour);
  if (flags & 2) clear_span(fbo, y, h, W - m, W, colour);
}

int glb_render_wide_display(u32 *out, int pitch_bytes, int base_x, int y, int h) {
  if (!out) return 0;
  const int i = surface_for_read(base_x);
  if (i < 0) return 0;
  const int S = s_scale;
  const int r0 = y * S < 0 ? 0 : y * S;
  const int r1 = (y + h) * S < VRAM_H * S ? (y + h) * S : VRAM_H * S;
  if (r1 <= r0) return 0;
  glFinish();
  read_rows(i, r0, r1, out, pitch_bytes);
  return s_wide.w * S * (r1 - r0);
}

int glb_wide_dump_full(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x) {
  if (out_w) *out_w = 0;
  if (out_h) *out_h = 0;
  if (!out) return 0;
  const int i = surface_for_read(base_x);
  if (i < 0) return 0;
  const int W = s_wide.w * s_scale, H = VRAM_H * s_scale;
  int rows = H;
  if (capacity_pixels > 0 && int64_t(capacity_pixels) < int64_t(W) * H) rows = capacity_pixels / W;
  if (rows < 1) return 0;
  glFinish();
  read_rows(i, 0, rows, out, W * 4);
  if (out_w) *out_w = W;
  if (out_h) *out_h = rows;
  return W * rows;
}
