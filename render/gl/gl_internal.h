#pragma once
// State and helpers shared by the OpenGL back end's files. Only render/gl/ includes this.
#include <SDL.h>

#include <cstdint>

#include "gpu/widescreen.h"
#include "render/gl/gl_api.h"
#include "render/gl/gl_renderer.h"

constexpr int VRAM_W = 1024;
constexpr int VRAM_H = 512;
constexpr int BATCH_MAX_VERTS = 8190;
constexpr int GEO_FLOATS = 30;  // 6 for the vertex, 24 for the exact setup (render/exact_triangle.h)
constexpr int TEX_FLOATS = 44;  // 20 for the vertex, 24 for the exact setup (render/exact_triangle.h)
constexpr int UPLOAD_LIST_MAX = 16;

struct GlIRect {
  int x0, y0, x1, y1;  // inclusive
};

// Context and pipeline.
extern SDL_Window *s_win;
extern SDL_GLContext s_ctx;
extern int s_raster_ok;
extern int s_scale;
extern int s_cpu_auth_dual;
extern u16 *s_vram;
extern uint8_t *s_conv;
extern GlHostHooks s_hooks;

// Images.
extern GLuint s_hr_tex, s_hr_fbo, s_hr_rb;
extern GLuint s_raw_tex, s_raw_fbo;
extern GLuint s_up_tex;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern GLuint s_present_tex;
extern int s_present_w, s_present_h;
extern GLuint s_interp_tex[3];

// Programs and their uniforms. The textured program exists once per sampling mode (index: the
// texture filter), each with its own uniforms.
struct GlTexProgram {
  GLuint prog;
  GLint vram, semipass, semimode, twin, maskset, shift;
  GLint xoff, xhalf, xscale, xcenter, cover;
};
// The present program exists once per presentation filter (index: 0 plain sampling, 1
// sharp-bilinear, 2 bicubic); `present` and its two uniforms are the plain one's.
struct GlPresentProgram {
  GLuint prog;
  GLint tex, uv_rect, tex_size, sharp_scale;
};
struct GlPrograms {
  GLuint present, interp, geo, blit, pack, stencil;
  GlTexProgram tex[2];
  GlPresentProgram present_by[3];
  GLint present_tex, present_uv_rect;
  GLint interp_prev, interp_curr, interp_alpha, interp_mode, interp_uv_rect;
  GLint geo_shift, geo_quarter, geo_cover, geo_xoff, geo_xhalf, geo_xscale, geo_xcenter;
  GLint blit_src, blit_stp_pass, blit_maskset, blit_src_div, blit_src_off, blit_shift;
  GLint pack_hr, pack_scale;
  GLint stencil_src;
};
extern GlPrograms s_prog;
// The textured program the last textured batch was drawn with (its widescreen pass uses it too).
extern const GlTexProgram *s_tex_bound;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo;
extern GLuint s_present_vao, s_empty_vao;

// Drawing state mirrored from the setters.
struct GlDrawState {
  int semi_on, semi_mode;
  int mask_set, mask_check;
  int tw_mx, tw_my, tw_ox, tw_oy;
  int mod_r, mod_g, mod_b, raw;
  int filter;
  int x1, y1, x2, y2;
  int precise_valid;
  float px[3], py[3];
  int persp_valid;
  float pw[3];
};
extern GlDrawState s_st;
extern int s_stencil_valid;

// Coherency.
extern int s_gpu_dirty;
extern int s_pack_dirty_on;
extern GlIRect s_pack_dirty;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks;
extern int s_depth24_skip_up;

// Presentation.
extern int s_last_present_path;
extern int s_force_present_remaining;

// Shaders (gl_shaders.cpp).
GLuint gl_build_program(const char *vs, const char *fs, int dual_source);
int gl_build_all_programs();

// Batches and drawing (gl_draw.cpp).
void flush_flat_batch();
void flush_tex_batch();
void gl_draw_reset();
void hr_begin();
void gl_neutral_state();
void apply_stencil(int set_mask);
void apply_psx_blend(int mode);
void rebuild_target_stencil(GLuint fbo, int w, int h);

// Coherency (gl_vram.cpp).
void coh_record(int kind, int x0, int y0, int x1, int y1);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_clear();
int up_count();
void flush_cpu_upload();
void pack_merge(int x0, int y0, int x1, int y1);
void pack_flush();
void ensure_cpu();
void cpu_bring_up_to_date();
void depth24_upload_policy();
void present_dirty_mark_all();
void gl_vram_reset();

// Presentation and blending (gl_present.cpp, gl_blend.cpp).
void gl_present_reset();
void gl_hold_drop();
void interp_drop_history();
int interp_active();
int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force43, int source_path);
void interp_present_source_interval();
void gl_swap_with_osd();
void pres_record(int path, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
void gl_wide_reset();

// An image and its depth-stencil renderbuffer as one framebuffer; 0 (with a message) when the
// driver calls it incomplete.
GLuint make_fbo(GLuint tex, GLuint rb);

// Widescreen surfaces (gl_wide.cpp). Four slots, each the surface of one framebuffer base.
struct GlWideState {
  int w, off;            // surface width and side offset in VRAM pixels; 0 = no surfaces
  GLuint cur;            // framebuffer of the current target, 0 = none
  int cur_base;          // framebuffer base x of the current target
  GLuint fbo[4], tex[4], rb[4];
  int base[4];           // -1 when the slot is free
  int fast;              // the 4:3 part is copied, not drawn twice
  int ablate;            // debugging: 0 normal, 1 no passes, 2 passes draw nothing, 3 no rebinding
  uint64_t bdg_applied, bdg_prims;
};
extern GlWideState s_wide;
GLuint wide_fbo_for(int base_x);
GLuint wide_texture_for(int base_x);
// 1 when a primitive spanning [min_x, max_x] is drawn into the current target too.
int wide_pass_wanted(float min_x, float max_x, int stretch);
// The backdrop-stretch gate of a primitive spanning [min_x, max_x] (0, 1 or 2).
int wide_backdrop_gate(float min_x, float max_x);
// Binds the current target with the surface's mapping on the geometry (1) or textured program.
void wide_target_begin(int geometry);
void wide_set_bd_scale(int gate, int geometry);
// Back to the canonical mapping and the high-resolution image.
void wide_target_end(int geometry);
void wide_blit_center(GLuint fbo, int base_x);
// Publishes the backdrop-guard counters and starts counting the next frame's.
void wide_publish_backdrop_diag();

// The frame number recorded in the rings.
uint32_t gl_frame_now();
// Counts one draw call on the card.
extern uint64_t s_draw_calls;
