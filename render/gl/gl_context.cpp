// The OpenGL back end's context, images, state setters, shutdown and its operation table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/renderer_ops.h"
#include "gpu/sw_renderer.h"
#include "render/gl/gl_internal.h"

// Holds the state shared by the OpenGL back end, builds and tears down its context, and fills the
// operation table through which the guest's drawing commands arrive. gl_renderer_init_context
// creates the context, builds programs, textures and framebuffers, and only then raises
// s_raster_ok; until that moment drawing is done by the software rasteriser, the "twin". The
// setters pass each value to the twin and mirror it in s_st, which the batches read when
// primitives are queued or flushed. Shutdown first brings the CPU copy of VRAM up to date, because
// the card's image goes away with the context.
SDL_Window *s_win = nullptr;
SDL_GLContext s_ctx = nullptr;
// 1 only between a complete pipeline build and shutdown; while it is 0 the draw operations stop
// after the twin.
int s_raster_ok = 0;
// The scale the current textures were built with; s_req_scale holds the one asked for, which is
// taken up when a pipeline is built.
int s_scale = 1;
int s_cpu_auth_dual = 0;
u16 *s_vram = nullptr;
// Heap buffer with four bytes per VRAM pixel, owned here: allocated in build_pipeline, freed on a
// failed start and at shutdown.
uint8_t *s_conv = nullptr;
GlHostHooks s_hooks = {};

GLuint s_hr_tex = 0, s_hr_fbo = 0, s_hr_rb = 0;
GLuint s_raw_tex = 0, s_raw_fbo = 0;
GLuint s_up_tex = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
GLuint s_present_tex = 0;
int s_present_w = 0, s_present_h = 0;
GLuint s_interp_tex[3] = {};
GlPrograms s_prog = {};
const GlTexProgram *s_tex_bound = &s_prog.tex[0];
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0;
GLuint s_present_vao = 0, s_empty_vao = 0;
GlDrawState s_st = {};
// 0 while the stencil may lag behind the mask bits held in alpha; turning check-mask on then
// rebuilds it.
int s_stencil_valid = 1;
uint64_t s_draw_calls = 0;

// Wraps a texture, and a depth-stencil buffer if rb is not zero, in a framebuffer. Returns 0 when
// the driver calls it incomplete, and leaves the default framebuffer bound either way.
GLuint make_fbo(GLuint tex, GLuint rb) {
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  if (rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
  // The status belongs to the bound framebuffer, so it is read before the unbind.
  const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    std::printf("vantrel: GL FBO incomplete (0x%X)\n", status);
    return 0;
  }
  return fbo;
}

namespace {

int s_req_scale = 1;
int s_swap_interval = 1;

// The state every setter starts from: neutral modulation, whole-VRAM drawing area.
void reset_draw_state() {
  s_st = GlDrawState{};
  s_st.mod_r = s_st.mod_g = s_st.mod_b = 128;
  // The corners of the drawing area are inclusive, hence the minus one.
  s_st.x2 = VRAM_W - 1;
  s_st.y2 = VRAM_H - 1;
}

// Its constructor runs during static initialisation, after s_st above it in the file, so the
// defaults are in place before a setter is called from main.
struct DrawStateInit {
  DrawStateInit() { reset_draw_state(); }
} s_draw_state_init;

// 0 and negative values become 1, and 7 becomes 4.
int clamp_scale(int scale) { return scale <= 0 ? 1 : (scale > 4 ? 4 : scale); }

GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // GL's default minifying filter expects mipmaps, which these textures lack, and the integer
  // texture can only be sampled with nearest filtering.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With a zero size only the name and its parameters are created; interp_capture gives its
  // textures storage once the picture size is known.
  if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

void attrib(GLuint loc, int comps, int stride, int offset) {
  p_glEnableVertexAttribArray(loc);
  // The offset is in bytes and refers to the buffer bound at this moment; the vertex array bound
  // at the same time records both.
  p_glVertexAttribPointer(loc, comps, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void *>(static_cast<uintptr_t>(offset)));
}

void make_vertex_arrays() {
  p_glGenVertexArrays(1, &s_geo_vao);
  p_glGenBuffers(1, &s_geo_vbo);
  p_glBindVertexArray(s_geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
  // Strides and offsets are bytes, four per float. The six vectors from byte 24 begin at float 6,
  // where geometry_triangle writes its set-up values.
  attrib(0, 2, GEO_FLOATS * 4, 0);
  attrib(1, 4, GEO_FLOATS * 4, 8);
  for (int i = 0; i < 6; ++i) attrib(GLuint(10 + i), 4, GEO_FLOATS * 4, 24 + 16 * i);

  p_glGenVertexArrays(1, &s_tex_vao);
  p_glGenBuffers(1, &s_tex_vbo);
  p_glBindVertexArray(s_tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
  // These offsets must match the float indices written in textured_triangle: byte 56 is v[14], the
  // first texel limit, byte 76 is v[19], the perspective weight, and byte 80 is v[20], the set-up
  // block.
  attrib(0, 2, TEX_FLOATS * 4, 0);
  attrib(1, 2, TEX_FLOATS * 4, 8);
  attrib(2, 4, TEX_FLOATS * 4, 16);
  attrib(3, 2, TEX_FLOATS * 4, 32);
  attrib(4, 2, TEX_FLOATS * 4, 40);
  attrib(5, 1, TEX_FLOATS * 4, 48);
  attrib(6, 1, TEX_FLOATS * 4, 52);
  attrib(7, 4, TEX_FLOATS * 4, 56);
  attrib(8, 1, TEX_FLOATS * 4, 72);
  attrib(9, 1, TEX_FLOATS * 4, 76);
  for (int i = 0; i < 6; ++i) attrib(GLuint(10 + i), 4, TEX_FLOATS * 4, 80 + 16 * i);

  p_glGenVertexArrays(1, &s_blit_vao);
  p_glGenBuffers(1, &s_blit_vbo);
  p_glBindVertexArray(s_blit_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
  attrib(0, 2, 8, 0);

  // An array with no attributes, for draws whose vertices need no buffer, such as the full-target
  // triangle in rebuild_target_stencil.
  p_glGenVertexArrays(1, &s_empty_vao);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The canonical mapping: VRAM x straight through, and the half-pixel shift that puts the card's
// sampling points on the console's integer grid.
void set_canonical_uniforms() {
  // At scale 1 this is 0.484375 and at scale 4 it is 0.109375: half a card pixel, less a
  // sixty-fourth of a console pixel.
  const float shift = 0.5f / float(s_scale) - 1.0f / 64.0f;
  p_glUseProgram(s_prog.geo);
  p_glUniform1f(s_prog.geo_shift, shift);
  // The software walk decides which samples a triangle covers (u_cover is the scale).
  p_glUniform1i(s_prog.geo_cover, s_scale);
  p_glUniform1f(s_prog.geo_xoff, 0.0f);
  p_glUniform1f(s_prog.geo_xhalf, 512.0f);
  p_glUniform1f(s_prog.geo_xscale, 1.0f);
  p_glUniform1f(s_prog.geo_xcenter, 0.0f);
  // Uniforms are stored per program and set on the one in use, so both the plain and the filtered
  // program need the full set.
  for (const GlTexProgram &t : s_prog.tex) {
    p_glUseProgram(t.prog);
    p_glUniform1f(t.shift, shift);
    p_glUniform1i(t.cover, s_scale);
    p_glUniform1f(t.xoff, 0.0f);
    p_glUniform1f(t.xhalf, 512.0f);
    p_glUniform1f(t.xscale, 1.0f);
    p_glUniform1f(t.xcenter, 0.0f);
    p_glUniform1i(t.vram, 0);
  }
  p_glUseProgram(s_prog.blit);
  p_glUniform1f(s_prog.blit_shift, shift);
  p_glUniform1i(s_prog.blit_src, 0);
  p_glUseProgram(s_prog.pack);
  p_glUniform1i(s_prog.pack_hr, 0);
  p_glUseProgram(s_prog.stencil);
  p_glUniform1i(s_prog.stencil_src, 0);
  p_glUseProgram(0);
}

void apply_swap_interval() {
  // A negative interval asks for adaptive sync, which a driver may refuse. The fallback overwrites
  // the stored value, so the getter then reports 1.
  if (SDL_GL_SetSwapInterval(s_swap_interval) != 0 && s_swap_interval < 0) {
    s_swap_interval = 1;
    SDL_GL_SetSwapInterval(1);
  }
}

// Builds everything after the context is current; 0 on the first failure.
int build_pipeline() {
  const char *missing = nullptr;
  // The p_gl entry points are unusable until this has succeeded, so it comes before any step that
  // calls them.
  if (!gl_api_load(&missing)) return 0;
  s_present_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
  // Taken before the first scale-sized texture is made, so that storage, viewport and uniforms all
  // agree on one scale.
  s_scale = s_req_scale;
  if (!gl_build_all_programs()) return 0;
  p_glGenVertexArrays(1, &s_present_vao);
  for (GLuint &t : s_interp_tex) t = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);

  s_conv = static_cast<uint8_t *>(std::malloc(size_t(VRAM_W) * VRAM_H * 4));
  if (!s_conv) return 0;

  const int S = s_scale;
  s_hr_tex = make_texture(GL_RGBA8, S * VRAM_W, S * VRAM_H, GL_RGBA, GL_UNSIGNED_BYTE);
  s_scratch_tex = make_texture(GL_RGBA8, S * VRAM_W, S * VRAM_H, GL_RGBA, GL_UNSIGNED_BYTE);
  s_up_tex = make_texture(GL_RGBA8, VRAM_W, VRAM_H, GL_RGBA, GL_UNSIGNED_BYTE);
  // Holds VRAM words as unsigned integers, unlike the colour textures, so samplers get the 16 bits
  // unconverted.
  s_raw_tex = make_texture(GL_R16UI, VRAM_W, VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  const uint32_t zero = 0;
  glBindTexture(GL_TEXTURE_2D, s_up_tex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
  glBindTexture(GL_TEXTURE_2D, s_raw_tex);
  // The words are two bytes wide; the alignment goes back to GL's default of 4 for the uploads
  // that follow.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  glFinish();
  p_glGenRenderbuffers(1, &s_hr_rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
  // Same size as the high-resolution colour texture, since it is attached beside it and carries
  // the mask bit for each card pixel.
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, S * VRAM_W, S * VRAM_H);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  s_hr_fbo = make_fbo(s_hr_tex, s_hr_rb);
  if (!s_hr_fbo) return 0;
  s_raw_fbo = make_fbo(s_raw_tex, 0);
  if (!s_raw_fbo) return 0;
  s_scratch_fbo = make_fbo(s_scratch_tex, 0);
  if (!s_scratch_fbo) return 0;

  set_canonical_uniforms();
  make_vertex_arrays();

  // Clears alpha and stencil to zero together, so they agree from the start. A scissor or a
  // narrowed stencil mask would leave part of the target uncleared.
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
  glViewport(0, 0, S * VRAM_W, S * VRAM_H);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL keeps an error until it is asked for, so this one test also catches a failed allocation in
  // the steps above.
  return glGetError() == GL_NO_ERROR ? 1 : 0;
}

// Clearing both values also makes interp_active false and sends drawing back to the twin.
void forget_context() {
  if (s_ctx) SDL_GL_DeleteContext(s_ctx);
  s_ctx = nullptr;
  s_raster_ok = 0;
}

// Table operations of this file.
void glb_init(u16 *vram) {
  // The twin resets its drawing state; the mirror must not keep the old one.
  flush_flat_batch();
  flush_tex_batch();
  sw_renderer_init(vram);
  s_vram = vram;
  reset_draw_state();
}
void glb_set_scale(int scale) {
  sw_renderer_set_scale(1);  // the twin keeps the CPU copy at the console's own size
  // Only the request changes here; the textures in use keep their size.
  s_req_scale = clamp_scale(scale);
}
int glb_scale() { return s_scale; }
void glb_set_texture_filter(int on) {
  sw_set_texture_filter(on);
  // No flush is needed here: the filter is part of the textured batch's key, and textured_triangle
  // flushes when it finds a difference.
  s_st.filter = on ? 1 : 0;
}
int glb_texture_filter() { return s_st.filter; }
void glb_set_semi_transparency(int enabled, int mode) {
  sw_set_semi_transparency(enabled, mode);
  s_st.semi_on = enabled ? 1 : 0;
  // Masked to the four modes 0 to 3; while blending is off prim_mode ignores it and returns -1.
  s_st.semi_mode = mode & 3;
}
void glb_set_texture_window(u32 word) {
  sw_set_texture_window(word);
  // Four five-bit fields, lowest first: the word 0x8C63 gives 3, 3, 3 and 1.
  s_st.tw_mx = int(word & 31);
  s_st.tw_my = int((word >> 5) & 31);
  s_st.tw_ox = int((word >> 10) & 31);
  s_st.tw_oy = int((word >> 15) & 31);
}
void glb_set_color_modulation(int r, int g, int b, int raw) {
  sw_set_color_modulation(r, g, b, raw);
  // Only the low eight bits count, so 300 becomes 44.
  s_st.mod_r = r & 255;
  s_st.mod_g = g & 255;
  s_st.mod_b = b & 255;
  s_st.raw = raw ? 1 : 0;
}
// The coordinates are 16.16 fixed point, so 98304 becomes 1.5. They serve one triangle: the
// triangle paths clear precise_valid after use, while rectangles put it back untouched.
void glb_set_precise_triangle(int valid, i32 x0, i32 y0, i32 x1, i32 y1, i32 x2, i32 y2) {
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
  s_st.precise_valid = valid ? 1 : 0;
  const float k = 1.0f / 65536.0f;
  s_st.px[0] = float(x0) * k;
  s_st.py[0] = float(y0) * k;
  s_st.px[1] = float(x1) * k;
  s_st.py[1] = float(y1) * k;
  s_st.px[2] = float(x2) * k;
  s_st.py[2] = float(y2) * k;
}
// Like the precise vertices, the weights apply to the next triangle, and the triangle paths then
// clear persp_valid.
void glb_set_perspective_triangle(int valid, float w0, float w1, float w2) {
  sw_set_perspective_triangle(valid, w0, w1, w2);
  // A weight of zero or less has no depth to divide by: the triangle stays affine.
  s_st.persp_valid = (valid && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) ? 1 : 0;
  s_st.pw[0] = w0;
  s_st.pw[1] = w1;
  s_st.pw[2] = w2;
}
void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  // The drawing area becomes the scissor when a batch is flushed, so primitives queued under the
  // old area must be drawn first.
  flush_flat_batch();
  flush_tex_batch();
  sw_set_draw_area(x1, y1, x2, y2);
  // Read back from the twin instead of copied from the arguments, so both rasterisers clip to the
  // same values.
  sw_get_draw_area(&s_st.x1, &s_st.y1, &s_st.x2, &s_st.y2);
}
void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }
void glb_set_draw_offset(int x, int y) {
  flush_flat_batch();
  flush_tex_batch();
  // Only the twin receives the offset; s_st keeps nothing of it.
  sw_set_draw_offset(x, y);
}

}  // namespace

// Declared by the files that specify them.
void glb_set_mask_bits(int set_mask, int check_mask);
void glb_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                       int rgb1, int x2, int y2, int u2, int v2, int rgb2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int glb_render_display(u32 *out, int pitch_bytes, int x, int y, int w, int h);
int glb_render_display_hires(u32 *out, int pitch_bytes, int x, int y, int w, int h);
void glb_vram_write(int x, int y, u16 value);
u16 glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *src);
void glb_vram_transfer_out(int x, int y, int w, int h, u16 *dst);
void glb_wide_configure(int wide_width, int side_offset);
void glb_wide_set_target(int base_x);
void glb_wide_disable_target();
void glb_wide_clear(int base_x, int y, int h, u16 colour);
void glb_wide_clear_margins(int base_x, int y, int h, u16 colour, u32 flags);
int glb_render_wide_display(u32 *out, int pitch_bytes, int base_x, int y, int h);
int glb_wide_dump_full(u32 *out, int capacity_pixels, int *out_w, int *out_h, int base_x);

namespace {

// Filled by position, so the order has to follow the fields of gr_backend_ops. Swapping two
// entries of one signature, such as the semi-transparency and mask-bit setters, would still
// compile and call the wrong operation.
const gr_backend_ops GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

}  // namespace

const gr_backend_ops *gl_backend_table() { return &GL_BACKEND; }

int gl_renderer_ready() { return s_raster_ok; }
int gl_renderer_requested_scale() { return s_req_scale; }
// The structure is copied; individual hooks may be null, and the callers here test them before
// use.
void gl_renderer_set_host_hooks(const GlHostHooks &hooks) { s_hooks = hooks; }

// Returns 0 without a hook and otherwise wraps at 32 bits, so frame numbers are best compared by
// difference.
uint32_t gl_frame_now() { return s_hooks.frame_count ? uint32_t(s_hooks.frame_count()) : 0u; }

int gl_renderer_init_context(SDL_Window *window) {
  s_win = window;
  s_present_w = s_present_h = 0;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  s_ctx = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!s_ctx) {
    std::printf("vantrel: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
    return 0;
  }
  if (SDL_GL_MakeCurrent(window, s_ctx) != 0) {
    std::printf("vantrel: MakeCurrent failed (%s)\n", SDL_GetError());
    forget_context();
    return 0;
  }
  apply_swap_interval();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  std::printf("vantrel: OpenGL context created (%s)\n", version ? version : "?");

  // The table stays usable after a failure: forget_context leaves s_raster_ok at 0, so every draw
  // goes to the twin.
  if (!build_pipeline()) {
    std::printf("vantrel: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    std::free(s_conv);
    s_conv = nullptr;
    forget_context();
    std::fflush(stdout);
    return 0;
  }
  gl_draw_reset();
  gl_vram_reset();
  gl_present_reset();
  gl_wide_reset();
  s_stencil_valid = 1;
  // Raised only after the build and the resets, since from here on draw operations queue work for
  // the card.
  s_raster_ok = 1;
  // The card starts from the CPU copy: everything the guest wrote before the context existed.
  up_add(0, 0, VRAM_W - 1, VRAM_H - 1);
  if (s_cpu_auth_dual)
    std::printf("vantrel: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO readback)\n",
                s_scale);
  else
    std::printf("vantrel: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                s_scale);
  std::fflush(stdout);
  return 1;
}

void gl_renderer_shutdown() {
  // Needs a live context, so it comes before forget_context; without a finished pipeline the twin
  // has done the drawing already.
  if (s_ctx && s_raster_ok) cpu_bring_up_to_date();
  forget_context();
  std::free(s_conv);
  s_conv = nullptr;
  s_raster_ok = 0;
  s_present_w = s_present_h = 0;
  s_depth24_skip_up = 0;
  gl_hold_drop();
  gl_draw_reset();
  gl_wide_reset();
  up_clear();
}

void gl_renderer_set_swap_interval(int interval) {
  // May be called before a context exists; the value is kept and gl_renderer_init_context applies
  // it.
  s_swap_interval = interval;
  if (s_ctx) apply_swap_interval();
}
int gl_renderer_swap_interval() { return s_swap_interval; }

// While this is on, mark_prim_dirty no longer sets s_gpu_dirty, so the flag cleared here is not
// raised again by drawing.
void gl_renderer_set_cpu_auth_dual(int on) {
  s_cpu_auth_dual = on ? 1 : 0;
  // With dual raster the CPU copy is the reference by definition.
  if (s_cpu_auth_dual) s_gpu_dirty = 0;
}
int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

