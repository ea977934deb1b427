// Presentation through the OpenGL context: the display area from the scaled image, CPU-made
// frames, blank and held frames, letterboxing, the bezel, overlays, screenshots and the swap.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl/gl_internal.h"

int s_last_present_path = -1;
int s_force_present_remaining = 0;

namespace {

int s_aspect_num = 4, s_aspect_den = 3;
int s_fmv_filter_cfg = 0;
GLuint s_bezel_tex = 0;
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
// The window as the last picture present drew it, and whether the server has since asked for its
// contents again (shown after being hidden, uncovered): then the unchanged picture is drawn anew.
int s_last_ww = 0, s_last_wh = 0;
std::atomic<uint32_t> s_watched_window{0};
std::atomic<int> s_window_exposed{0};
uint64_t s_probe_skip = 0, s_probe_swap = 0;

// 0 none, 1 a copy of the window, 2 an image area at scale S, 3 the window a picture present
// drew, kept as what it took to draw it (made into kind 1 when it is needed)
int s_hold_kind = 0;
GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_w = 0, s_hold_h = 0;
int s_hold_force43 = 0, s_hold_linear = 0;

// Kind 3. A copy of the whole window at every present cost as much as drawing the window again,
// and a held frame is shown only while a menu or netplay holds the game. So a present keeps the
// image area it showed, copied to the same place in a texture of the image's size (the picture
// then samples the same texels at the same coordinates), and how the window was laid out.
struct DeferredHold {
  GLuint src = 0;
  int src_w = 0, src_h = 0;       // texels of the copy (the image's own size)
  int tw = 0, th = 0;             // the image's size in the units of the source rectangle
  int sx = 0, sy = 0, sw = 0, sh = 0;
  int linear = 0;
  int ww = 0, wh = 0;             // the window
  GlRect pic{};
  int cleared = 0, bezel = 0;     // the window was cleared to black, the bezel drawn under the picture
};
DeferredHold s_deferred;

GLuint s_osd_tex = 0;
int s_osd_w = 0, s_osd_h = 0;

constexpr int PRES_RING = 4096;
GlPresentEvent s_pres_ring[PRES_RING];
uint64_t s_pres_seq = 0;
int s_probe_env = -1;

bool window_size(int *w, int *h) {
  *w = *h = 0;
  if (!s_win) return false;
  SDL_GL_GetDrawableSize(s_win, w, h);
  return *w > 0 && *h > 0;
}

// Runs on the thread that pumps SDL's events.
int SDLCALL note_window_event(void *, SDL_Event *e) {
  if (e->type != SDL_WINDOWEVENT || e->window.windowID != s_watched_window.load()) return 1;
  switch (e->window.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      s_window_exposed.store(1);
      break;
    default:
      break;
  }
  return 1;
}

// True when the window must be drawn again although the picture is unchanged: its drawable size
// is not the one the last present drew, or the server lost its contents since.
bool window_needs_redraw() {
  int ww, wh;
  window_size(&ww, &wh);
  return ww != s_last_ww || wh != s_last_wh || s_window_exposed.load() != 0;
}

// Taken by a present that draws the picture into the window.
void note_window_drawn(int ww, int wh) {
  s_last_ww = ww;
  s_last_wh = wh;
  s_window_exposed.store(0);
}

void latency(int point) {
  if (s_hooks.latency_mark) s_hooks.latency_mark(point);
}

void clear_window_black() {
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

void set_filter(GLuint tex, int linear) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
}

// Draws a source rectangle of a texture into a window rectangle; flip for images in VRAM row
// order (row 0 at the top of the picture).
void quad_into(GLuint target, GLuint tex, int tw, int th, int sx, int sy, int sw, int sh, int linear, const GlRect &dst,
               int flip) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glViewport(dst.x, dst.y, dst.w, dst.h);
  p_glActiveTexture(GL_TEXTURE0);
  set_filter(tex, linear);
  p_glUseProgram(s_prog.present);
  p_glUniform1i(s_prog.present_tex, 0);
  // The rectangle's outer edges, not its edge texels' centres: those would stretch the picture by
  // one texel over its width and cut half a texel off each side. At a ratio like 240 rows to 360,
  // nearest sampling puts some pixel centres exactly on a texel edge, where the rasteriser may
  // round either way, and differently for the window than for an offscreen target (a held
  // frame); a shift by a small fraction of a texel settles every such pixel the same way.
  const float nudge = linear ? 0.0f : 1.0f / 256.0f;
  const float x0 = (float(sx) + nudge) / float(tw), x1 = (float(sx + sw) + nudge) / float(tw);
  const float top = (float(sy) + nudge) / float(th), bottom = (float(sy + sh) + nudge) / float(th);
  p_glUniform4f(s_prog.present_uv_rect, x0, flip ? top : bottom, x1, flip ? bottom : top);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  s_draw_calls += 1;
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

void present_target_quad(GLuint tex, int tw, int th, int sx, int sy, int sw, int sh, int linear, const GlRect &dst,
                         int flip) {
  quad_into(0, tex, tw, th, sx, sy, sw, sh, linear, dst, flip);
}

void draw_bezel_if_letterboxed(const GlRect &pic, int ww, int wh) {
  if (!s_bezel_tex || (pic.w >= ww && pic.h >= wh)) return;
  present_target_quad(s_bezel_tex, 1, 1, 0, 0, 1, 1, 1, GlRect{0, 0, ww, wh}, 1);
}

void ensure_hold_texture(int w, int h) {
  if (!s_hold_tex) {
    glGenTextures(1, &s_hold_tex);
    glBindTexture(GL_TEXTURE_2D, s_hold_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    s_hold_w = s_hold_h = 0;
  }
  glBindTexture(GL_TEXTURE_2D, s_hold_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (w != s_hold_w || h != s_hold_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_hold_w = w;
    s_hold_h = h;
  }
}

// The finished picture before the overlays, for presents while the guest is held.
void hold_capture_drawable() {
  int ww, wh;
  if (!window_size(&ww, &wh)) return;
  ensure_hold_texture(ww, wh);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, ww, wh);
  glBindTexture(GL_TEXTURE_2D, 0);
  s_hold_kind = 1;
}

// Keeps the picture a present is about to draw from an image (framebuffer fbo, texture size
// real_w x real_h texels, source rectangle in units of tw x th) into the window ww x wh as a held
// frame of kind 3.
void hold_defer_picture(GLuint fbo, int real_w, int real_h, int tw, int th, int sx, int sy, int sw, int sh, int linear,
                        const GlRect &pic, int ww, int wh, int bezel) {
  DeferredHold &d = s_deferred;
  if (!d.src) {
    glGenTextures(1, &d.src);
    glBindTexture(GL_TEXTURE_2D, d.src);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    d.src_w = d.src_h = 0;
  }
  glBindTexture(GL_TEXTURE_2D, d.src);
  if (d.src_w != real_w || d.src_h != real_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, real_w, real_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    d.src_w = real_w;
    d.src_h = real_h;
  }
  // The area and one texel around it (what a linear filter can reach), inside the image; past
  // its edges the picture samples the edge texels, which the clamp keeps. An area running past
  // the image's right or bottom edge carries on from the opposite edge, as the live picture
  // does: the whole image is kept and sampled with wrapping.
  const bool wraps = sx + sw > tw || sy + sh > th;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wraps ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wraps ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  const int kx = real_w / tw, ky = real_h / th;
  int x0 = sx * kx - 1 < 0 ? 0 : sx * kx - 1, y0 = sy * ky - 1 < 0 ? 0 : sy * ky - 1;
  int x1 = (sx + sw) * kx + 1 > real_w ? real_w : (sx + sw) * kx + 1;
  int y1 = (sy + sh) * ky + 1 > real_h ? real_h : (sy + sh) * ky + 1;
  if (wraps) {
    x0 = y0 = 0;
    x1 = real_w;
    y1 = real_h;
  }
  if (x0 < x1 && y0 < y1) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDisable(GL_SCISSOR_TEST);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  d.tw = tw;
  d.th = th;
  d.sx = sx;
  d.sy = sy;
  d.sw = sw;
  d.sh = sh;
  d.linear = linear;
  d.pic = pic;
  d.ww = ww;
  d.wh = wh;
  d.cleared = (pic.w < ww || pic.h < wh) ? 1 : 0;
  d.bezel = bezel;
  s_hold_kind = 3;
}

// Draws a kind 3 held frame as the window had it, into the hold texture: kind 1.
void hold_materialize() {
  if (s_hold_kind != 3) return;
  const DeferredHold &d = s_deferred;
  ensure_hold_texture(d.ww, d.wh);
  if (!s_hold_fbo) {
    p_glGenFramebuffers(1, &s_hold_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
  if (d.cleared) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (d.bezel && s_bezel_tex) quad_into(s_hold_fbo, s_bezel_tex, 1, 1, 0, 0, 1, 1, 1, GlRect{0, 0, d.ww, d.wh}, 1);
  quad_into(s_hold_fbo, d.src, d.tw, d.th, d.sx, d.sy, d.sw, d.sh, d.linear, d.pic, 1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  s_hold_kind = 1;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force43, int linear) {
  const int S = s_scale;
  ensure_hold_texture(w * S, h * S);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, w * S, h * S);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  s_hold_kind = 2;
  s_hold_force43 = force43;
  s_hold_linear = linear;
}

void clear_present_cells(int x, int y, int w, int h) {
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w - 1 > 1023 ? 1023 : x + w - 1, y1 = y + h - 1 > 511 ? 511 : y + h - 1;
  if (x0 > x1 || y0 > y1) return;
  for (int r = y0 >> 4; r <= (y1 >> 4); ++r)
    for (int c = x0 >> 4; c <= (x1 >> 4); ++c) s_present_dirty[r] &= ~(uint64_t(1) << c);
}

void use_forced_present() {
  if (s_force_present_remaining > 0) s_force_present_remaining -= 1;
}

GlRect picture_rect(int ww, int wh, int force43) { return gl_letterbox(ww, wh, s_aspect_num, s_aspect_den, force43); }

void draw_overlay(const uint32_t *px, int iw, int ih, int x, int y_top, int w, int h, int ww, int wh) {
  if (!px || iw <= 0 || ih <= 0 || w <= 0 || h <= 0) return;
  if (!s_osd_tex) {
    glGenTextures(1, &s_osd_tex);
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glBindTexture(GL_TEXTURE_2D, s_osd_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (iw != s_osd_w || ih != s_osd_h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
    s_osd_w = iw;
    s_osd_h = ih;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, px);
  }
  // Clip to the window; the whole image is scaled into what remains.
  int x0 = x < 0 ? 0 : x, y0 = y_top < 0 ? 0 : y_top;
  int x1 = x + w > ww ? ww : x + w, y1 = y_top + h > wh ? wh : y_top + h;
  if (x0 >= x1 || y0 >= y1) return;
  const GlRect dst{x0, wh - y1, x1 - x0, y1 - y0};
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  glViewport(dst.x, dst.y, dst.w, dst.h);
  p_glActiveTexture(GL_TEXTURE0);
  set_filter(s_osd_tex, 0);
  p_glUseProgram(s_prog.present);
  p_glUniform1i(s_prog.present_tex, 0);
  p_glUniform4f(s_prog.present_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

void serve_screenshot(int ww, int wh) {
  if (!s_hooks.shot_take) return;
  char path[512] = {};
  if (!s_hooks.shot_take(path, int(sizeof path)) || !path[0]) return;
  int ok = 0;
  if (ww > 0 && wh > 0 && s_hooks.write_png_rgb_file) {
    const size_t row = size_t(ww) * 3;
    std::vector<uint8_t> rgb(row * size_t(wh)), flipped(row * size_t(wh));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, ww, wh, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The window's rows come bottom-up; the file's go top-down.
    for (int y = 0; y < wh; ++y) std::memcpy(&flipped[size_t(y) * row], &rgb[size_t(wh - 1 - y) * row], row);
    ok = s_hooks.write_png_rgb_file(path, flipped.data(), ww, wh) ? 1 : 0;
  }
  if (s_hooks.shot_done) s_hooks.shot_done(ok);
}

// The host's overlays as a present draws them over the picture.
enum { OV_OSD, OV_VOLUME, OV_STRIP, OV_MENU, OV_COUNT };
struct Overlays {
  const uint32_t *px[OV_COUNT] = {};
  int w[OV_COUNT] = {}, h[OV_COUNT] = {};
  float slide = 0.0f;
};

Overlays gather_overlays() {
  Overlays o;
  auto take = [&o](int i, int (*image)(const uint32_t **, int *, int *)) {
    if (image && image(&o.px[i], &o.w[i], &o.h[i]) && o.px[i] && o.w[i] > 0 && o.h[i] > 0) return;
    o.px[i] = nullptr;
    o.w[i] = o.h[i] = 0;
  };
  take(OV_OSD, s_hooks.osd_image);
  take(OV_VOLUME, s_hooks.osd_volume_image);
  take(OV_STRIP, s_hooks.rewind_overlay_image);
  if (o.px[OV_STRIP]) o.slide = s_hooks.rewind_slide ? s_hooks.rewind_slide() : 1.0f;
  take(OV_MENU, s_hooks.savestate_menu_image);
  return o;
}

// What the overlays show, as one number: their sizes, their pixels and the strip's slide.
uint64_t overlays_digest(const Overlays &o) {
  uint64_t d = 0xCBF29CE484222325ull;
  auto mix = [&d](uint32_t v) { d = (d ^ v) * 0x100000001B3ull; };
  for (int i = 0; i < OV_COUNT; ++i) {
    mix(uint32_t(o.w[i]));
    mix(uint32_t(o.h[i]));
    const size_t n = size_t(o.w[i]) * size_t(o.h[i]);
    for (size_t p = 0; p < n; ++p) mix(o.px[i][p]);
  }
  uint32_t slide = 0;
  std::memcpy(&slide, &o.slide, sizeof slide);
  mix(slide);
  return d;
}

// The overlays over the last swapped frame. A skipped present leaves that frame on screen, and
// with it those overlays: a skip is right only while the overlays would be drawn the same (none
// appeared, changed or went away since), as a menu closed over a still picture must not stay.
uint64_t s_swapped_overlays = 0;

bool overlays_changed() { return overlays_digest(gather_overlays()) != s_swapped_overlays; }

}  // namespace

GlRect gl_letterbox(int ww, int wh, int a, int b, int force43) {
  GlRect r{0, 0, ww, wh};
  if (ww <= 0 || wh <= 0) return r;
  if (force43) {
    r.w = ww;
    r.h = ww * 3 / 4;
    if (wh < r.h) {
      r.h = wh;
      r.w = wh * 4 / 3;
    }
  } else {
    const int ideal = ww * b / a;
    if (wh < ideal) {
      r.w = a * wh / b;
      r.h = wh;
    } else {
      r.w = ww;
      r.h = ideal;
    }
  }
  r.x = (ww - r.w) / 2;
  r.y = (wh - r.h) / 2;
  return r;
}

void gl_hold_drop() { s_hold_kind = 0; }

void gl_present_reset() {
  SDL_DelEventWatch(note_window_event, nullptr);
  s_watched_window.store(s_win ? SDL_GetWindowID(s_win) : 0);
  s_window_exposed.store(0);
  s_last_ww = s_last_wh = 0;
  if (s_win) SDL_AddEventWatch(note_window_event, nullptr);
  s_last_present_path = -1;
  s_force_present_remaining = 0;
  s_hold_kind = 0;
  s_hold_tex = 0;
  s_hold_fbo = 0;
  s_hold_w = s_hold_h = 0;
  s_deferred = DeferredHold{};
  s_osd_tex = 0;
  s_osd_w = s_osd_h = 0;
  s_bezel_tex = 0;
}

void pres_record(int path, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
  GlPresentEvent &e = s_pres_ring[s_pres_seq & (PRES_RING - 1)];
  e = GlPresentEvent{};
  e.frame = gl_frame_now();
  e.time_ms = SDL_GetTicks();
  e.path = uint8_t(path);
  e.src_x = int16_t(sx);
  e.src_y = int16_t(sy);
  e.src_w = int16_t(sw);
  e.src_h = int16_t(sh);
  e.dst_x = int16_t(dx);
  e.dst_y = int16_t(dy);
  e.dst_w = int16_t(dw);
  e.dst_h = int16_t(dh);
  s_pres_seq += 1;
  if (s_probe_env < 0) {
    const char *v = std::getenv("PSX_GL_PRESENT_PROBE");
    s_probe_env = (v && v[0] == '1') ? 1 : 0;
  }
  if (!s_probe_env) return;
  e.gl_error = uint16_t(glGetError());
  uint8_t px[4] = {};
  if (dw > 0 && dh > 0) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    e.win_r = px[0];
    e.win_g = px[1];
    e.win_b = px[2];
  }
  if (path == 0 && sw > 0 && sh > 0) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels((sx + sw / 2) * s_scale, (sy + sh / 2) * s_scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    e.img_r = px[0];
    e.img_g = px[1];
    e.img_b = px[2];
    e.img_taken = 1;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void gl_swap_with_osd() {
  int ww, wh;
  if (s_prog.present && s_ctx && window_size(&ww, &wh)) {
    const int k = wh < 480 ? 1 : (wh / 480 > 8 ? 8 : wh / 480);
    const int m = 8 * k;
    const Overlays o = gather_overlays();
    if (o.px[OV_OSD]) draw_overlay(o.px[OV_OSD], o.w[OV_OSD], o.h[OV_OSD], m, m, o.w[OV_OSD] * k, o.h[OV_OSD] * k, ww, wh);
    if (o.px[OV_VOLUME]) {
      const int bw = o.w[OV_VOLUME] * k, bh = o.h[OV_VOLUME] * k;
      const int x = m + bw < ww ? ww - bw - m : m;
      const int y = bh < wh ? (wh - bh) / 2 : m;
      draw_overlay(o.px[OV_VOLUME], o.w[OV_VOLUME], o.h[OV_VOLUME], x, y, bw, bh, ww, wh);
    }
    if (o.px[OV_STRIP]) {
      const int ih = o.h[OV_STRIP];
      const int h = wh * ih < 3840 ? ih : ih * wh / 480;
      const int top = wh - int(o.slide * float(h) + 0.5f);
      draw_overlay(o.px[OV_STRIP], o.w[OV_STRIP], ih, 0, top, ww, h, ww, wh);
    }
    if (o.px[OV_MENU]) draw_overlay(o.px[OV_MENU], o.w[OV_MENU], o.h[OV_MENU], 0, 0, ww, wh, ww, wh);
    s_swapped_overlays = overlays_digest(o);
  } else {
    ww = wh = 0;
    s_swapped_overlays = overlays_digest(Overlays{});
  }
  if (s_hooks.osd_present_done) s_hooks.osd_present_done();
  serve_screenshot(ww, wh);
  if (s_win) SDL_GL_SwapWindow(s_win);
}

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force43) {
  if (!s_ctx || !s_raster_ok) return;
  flush_flat_batch();
  flush_tex_batch();
  if (up_count()) flush_cpu_upload();
  if (s_force_present_remaining == 0 && s_last_present_path == 0 && x == s_last_dx && y == s_last_dy &&
      w == s_last_dw && h == s_last_dh) {
    const bool unchanged = !gl_renderer_present_rect_dirty(x, y, w, h) && !window_needs_redraw();
    const bool osd = s_hooks.osd_needs_present && s_hooks.osd_needs_present();
    const bool vsync = s_hooks.vsync_owns_cadence && s_hooks.vsync_owns_cadence();
    const bool shot = s_hooks.shot_pending && s_hooks.shot_pending();
    if (unchanged && !osd && !vsync && !shot && !interp_active() && !overlays_changed()) {
      s_probe_skip += 1;
      wide_publish_backdrop_diag();
      return;
    }
  }
  wide_publish_backdrop_diag();
  int ww, wh;
  if (!window_size(&ww, &wh)) return;
  note_window_drawn(ww, wh);
  const GlRect pic = picture_rect(ww, wh, force43);
  const bool blend = interp_active() && w > 0 && h > 0;
  const bool letterboxed = pic.w < ww || pic.h < wh;
  if (!blend)
    hold_defer_picture(s_hr_fbo, s_scale * VRAM_W, s_scale * VRAM_H, VRAM_W, VRAM_H, x, y, w, h, smooth, pic, ww, wh,
                       s_bezel_tex && letterboxed ? 1 : 0);
  if (letterboxed) clear_window_black();
  if (blend) {
    interp_capture(s_hr_fbo, x, y, w, h, smooth, force43, 0);
    hold_capture_native_fbo(s_hr_fbo, x, y, w, h, force43, smooth);
    interp_present_source_interval();
  } else {
    draw_bezel_if_letterboxed(pic, ww, wh);
    // A display area past VRAM's right or bottom edge carries on from its left or top edge, as
    // the video output wraps its addresses; inside VRAM the edge texels are not blended with the
    // opposite side's.
    const GLint wrap = x + w > VRAM_W || y + h > VRAM_H ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    present_target_quad(s_hr_tex, VRAM_W, VRAM_H, x, y, w, h, smooth, pic, 1);
    pres_record(0, x, y, w, h, pic.x, pic.y, pic.w, pic.h);
    latency(2);
    gl_swap_with_osd();
    latency(3);
    s_probe_swap += 1;
    coh_record(GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
  }
  clear_present_cells(x, y, w, h);
  use_forced_present();
  s_last_dx = x;
  s_last_dy = y;
  s_last_dw = w;
  s_last_dh = h;
  s_last_present_path = 0;
}

int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth) {
  if (!s_ctx || !s_raster_ok || s_wide.w <= 0) return 0;
  const GLuint fbo = [&] {
    for (int i = 0; i < 4; ++i)
      if (s_wide.fbo[i] && s_wide.base[i] == base_x) return s_wide.fbo[i];
    return GLuint(0);
  }();
  if (!fbo) return 0;
  const GLuint tex = wide_texture_for(base_x);
  const int W = s_wide.w;
  flush_flat_batch();
  flush_tex_batch();
  if (up_count()) flush_cpu_upload();
  if (s_force_present_remaining == 0 && s_last_present_path == 1 && base_x == s_last_dx && y == s_last_dy &&
      W == s_last_dw && h == s_last_dh) {
    // The margins are drawn outside VRAM, so any change in the rows counts.
    bool unchanged = !window_needs_redraw();
    for (int r = (y < 0 ? 0 : y) >> 4; r <= ((y + h - 1 > 511 ? 511 : y + h - 1) >> 4) && r < 32; ++r)
      if (s_present_dirty[r]) unchanged = false;
    const bool osd = s_hooks.osd_needs_present && s_hooks.osd_needs_present();
    const bool vsync = s_hooks.vsync_owns_cadence && s_hooks.vsync_owns_cadence();
    const bool shot = s_hooks.shot_pending && s_hooks.shot_pending();
    if (unchanged && !osd && !vsync && !shot && !interp_active() && !overlays_changed()) {
      s_probe_skip += 1;
      return 1;
    }
  }
  wide_publish_backdrop_diag();
  int ww, wh;
  if (!window_size(&ww, &wh)) return 0;
  note_window_drawn(ww, wh);
  const GlRect pic = picture_rect(ww, wh, 0);
  wide_blit_center(fbo, base_x);
  const bool blend = interp_active() && h > 0;
  if (!blend) hold_defer_picture(fbo, W * s_scale, VRAM_H * s_scale, W, VRAM_H, 0, y, W, h, smooth, pic, ww, wh, 0);
  if (pic.w < ww || pic.h < wh) clear_window_black();
  if (blend) {
    interp_capture(fbo, 0, y, W, h, smooth, 0, 1);
    hold_capture_native_fbo(fbo, 0, y, W, h, 0, smooth);
    interp_present_source_interval();
  } else {
    present_target_quad(tex, W, VRAM_H, 0, y, W, h, smooth, pic, 1);
    pres_record(1, 0, y, W, h, pic.x, pic.y, pic.w, pic.h);
    latency(2);
    gl_swap_with_osd();
    latency(3);
    s_probe_swap += 1;
    coh_record(GL_COH_PRESENT, 0, y, W - 1, y + h - 1);
  }
  for (int r = (y < 0 ? 0 : y) >> 4; r <= ((y + h - 1 > 511 ? 511 : y + h - 1) >> 4) && r < 32 && h > 0; ++r)
    s_present_dirty[r] = 0;
  use_forced_present();
  s_last_dx = base_x;
  s_last_dy = y;
  s_last_dw = W;
  s_last_dh = h;
  s_last_present_path = 1;
  return 1;
}

void gl_renderer_present(const u32 *pixels, int w, int h, int smooth, int force43, int visible_w) {
  if (!s_ctx) return;
  interp_drop_history();
  int ww, wh;
  if (!window_size(&ww, &wh)) return;
  clear_window_black();
  GlRect pic = picture_rect(ww, wh, force43);
  // Short frames keep the proportions of a 240-line screen.
  if (h >= 1 && h <= 191) {
    int ph = pic.h * h / 240;
    ph = ph < 1 ? 1 : ph;
    pic.y += (pic.h - ph) / 2;
    pic.h = ph;
  }
  float right = 1.0f;
  if (visible_w > 0 && visible_w < w) {
    right = float(visible_w) / float(w);
    int pw = pic.w * visible_w / w;
    pic.w = pw < 1 ? 1 : pw;
  }
  if (!pixels || w <= 0 || h <= 0) return;
  p_glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, s_present_tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (w == s_present_w && h == s_present_h) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    s_present_w = w;
    s_present_h = h;
  }
  const int setting = s_fmv_filter_cfg;
  const int linear = smooth && setting >= 1 ? 1 : 0;
  const int sharp = smooth && (setting == 2 || setting == 3) ? setting - 1 : 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(pic.x, pic.y, pic.w, pic.h);
  set_filter(s_present_tex, linear);
  const GlPresentProgram &pp = s_prog.present_by[sharp];
  p_glUseProgram(pp.prog);
  p_glUniform1i(pp.tex, 0);
  if (sharp && pp.tex_size >= 0) p_glUniform2f(pp.tex_size, float(w), float(h));
  if (sharp && pp.sharp_scale >= 0) p_glUniform2f(pp.sharp_scale, float(pic.w) / float(w), float(pic.h) / float(h));
  p_glUniform4f(pp.uv_rect, 0.0f, 0.0f, right, 1.0f);
  p_glBindVertexArray(s_present_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  pres_record(2, 0, 0, w, h, pic.x, pic.y, pic.w, pic.h);
  hold_capture_drawable();
  latency(2);
  gl_swap_with_osd();
  latency(3);
  s_probe_swap += 1;
  use_forced_present();
  s_last_present_path = 2;
}

void gl_renderer_present_blank() {
  if (!s_ctx) return;
  interp_drop_history();
  clear_window_black();
  int ww, wh;
  window_size(&ww, &wh);
  pres_record(3, 0, 0, 0, 0, 0, 0, ww, wh);
  hold_capture_drawable();
  latency(2);
  gl_swap_with_osd();
  latency(3);
  s_probe_swap += 1;
  use_forced_present();
  s_last_present_path = 3;
}

int gl_renderer_present_hold_last() {
  int ww, wh;
  if (!s_ctx || !window_size(&ww, &wh)) return 0;
  hold_materialize();
  clear_window_black();
  if (s_hold_kind == 1 && s_hold_tex) {
    GlRect dst{0, 0, ww, wh};
    if (int64_t(ww) * s_hold_h != int64_t(wh) * s_hold_w) {
      // Fit the capture by its own aspect.
      if (int64_t(ww) * s_hold_h > int64_t(wh) * s_hold_w) {
        dst.w = wh * s_hold_w / s_hold_h;
        dst.w = dst.w < 1 ? 1 : dst.w;
      } else {
        dst.h = ww * s_hold_h / s_hold_w;
        dst.h = dst.h < 1 ? 1 : dst.h;
      }
      dst.x = (ww - dst.w) / 2;
      dst.y = (wh - dst.h) / 2;
    }
    present_target_quad(s_hold_tex, s_hold_w, s_hold_h, 0, 0, s_hold_w, s_hold_h, 0, dst, 0);
  } else if (s_hold_kind == 2 && s_hold_tex) {
    const GlRect pic = picture_rect(ww, wh, s_hold_force43);
    present_target_quad(s_hold_tex, s_hold_w, s_hold_h, 0, 0, s_hold_w, s_hold_h, s_hold_linear, pic, 1);
    hold_capture_drawable();
  }
  latency(2);
  gl_swap_with_osd();
  latency(3);
  s_probe_swap += 1;
  return 1;
}

void gl_renderer_invalidate_present() {
  s_last_present_path = -1;
  s_force_present_remaining = 8;
  s_hold_kind = 0;
  interp_drop_history();
  present_dirty_mark_all();
}

void gl_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  s_aspect_num = num;
  s_aspect_den = den;
}

void gl_renderer_display_aspect(int *num, int *den) {
  if (num) *num = s_aspect_num;
  if (den) *den = s_aspect_den;
}

void gl_renderer_set_fmv_filter(int mode) {
  if (mode >= 0 && mode <= 3) s_fmv_filter_cfg = mode;
}
int gl_renderer_fmv_filter() { return s_fmv_filter_cfg; }

int gl_renderer_set_bezel(const uint8_t *rgba, int w, int h) {
  // A held frame drawn over the old bezel keeps it.
  if (s_ctx && s_raster_ok) hold_materialize();
  if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
  s_bezel_tex = 0;
  if (w <= 0 || h <= 0 || !rgba) return 1;
  if (!s_ctx || !s_raster_ok) return 0;
  glGenTextures(1, &s_bezel_tex);
  if (!s_bezel_tex) return 0;
  glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex ? 1 : 0; }

void gl_renderer_present_probe_reset() {
  s_probe_skip = s_probe_swap = 0;
  s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(uint64_t *skips, uint64_t *swaps, uint64_t *marks, int *forced_left) {
  if (skips) *skips = s_probe_skip;
  if (swaps) *swaps = s_probe_swap;
  if (marks) *marks = s_probe_dirty_marks;
  if (forced_left) *forced_left = s_force_present_remaining;
  s_probe_skip = s_probe_swap = 0;
  s_probe_dirty_marks = 0;
}

uint64_t gl_renderer_pres_total() { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t index, GlPresentEvent *out) {
  if (!out || index >= s_pres_seq || s_pres_seq - index > uint64_t(PRES_RING)) return 0;
  *out = s_pres_ring[index & (PRES_RING - 1)];
  return 1;
}
