// Temporal frame blending: when the host refreshes faster than the guest draws, each guest
// frame is shown as several presents, each a mix of the last two frames weighted by time.
#include <cstdio>
#include <cstdlib>

#include "render/gl/gl_internal.h"

namespace {

// Keeps the latest guest frames as textures and shows weighted mixes of them in the window.
// gl_renderer_set_interpolation picks the rates, interp_capture copies a finished picture into a
// texture, and interp_present_source_interval follows a schedule supplied by the host hooks,
// waiting for each due time, drawing and swapping. Capture and present share the slot indices and
// s_interp_valid, so nothing is drawn until a capture has been made. A change of size, source,
// rate or suspension empties the history, so that pictures from before and after it are not mixed.
int s_interp_enabled = 0;
int s_interp_suspended = 0;
// 0 means no capture, 1 a single one that both indices name, and 2 that two different frames are
// held.
int s_interp_valid = 0;
int s_interp_cur = 0, s_interp_prev = 0;
int s_interp_w = 0, s_interp_h = 0;
int s_interp_source_path = -1;
int s_interp_force43 = 0, s_interp_linear = 0;
double s_interp_host_hz = 0.0, s_interp_target_hz = 0.0, s_interp_source_hz = 0.0;
int s_interp_blend_mode = 0;
int s_interp_diag = 0;
uint64_t s_interp_captures = 0, s_interp_swaps = 0;
int s_cadence_started = 0;
uint64_t s_cadence_t0 = 0, s_cadence_captures0 = 0, s_cadence_swaps0 = 0;

// Waits until a performance-counter time: sleeps while more than a millisecond remains.
void wait_until(uint64_t when, uint64_t freq) {
  if (!when || !freq) return;
  for (;;) {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (now >= when) return;
    // With a 10 MHz counter and 50,000 ticks left this gives 5, so the thread sleeps 4 ms; the
    // last stretch is spun on the counter, because a sleep may overrun.
    const uint64_t ms = (when - now) * 1000 / freq;
    if (ms > 1 && s_hooks.sleep_ms) s_hooks.sleep_ms(uint32_t(ms - 1));
  }
}

}  // namespace

void interp_drop_history() {
  s_interp_valid = 0;
  // A zero size differs from that of the next real capture, which therefore reallocates the
  // textures and starts again at slot 0.
  s_interp_w = s_interp_h = 0;
  s_interp_source_path = -1;
  if (s_hooks.interp_reset) s_hooks.interp_reset();
}

int interp_active() { return s_ctx && s_interp_enabled && !s_interp_suspended; }

void gl_renderer_set_interpolation(int enabled, int blend_mode, double host_hz, double target_hz, double guest_hz) {
  double target = target_hz > 0.0 ? target_hz : host_hz;
  // Host 144, target 0 and guest 59.94 give a target of 144; an explicit target of 30 would be
  // raised to 59.94, so presents are not slower than guest frames.
  if (guest_hz > target) target = guest_hz;
  const int on = (enabled && guest_hz >= 1.0 && guest_hz <= 1000.0 && guest_hz <= target && target <= 1000.0) ? 1 : 0;
  const char *diag = std::getenv("PSX_GL_INTERP_DIAG");
  s_interp_diag = (diag && *diag && *diag != '0') ? 1 : 0;
  // Compared before the new values are stored below; repeating the same settings keeps the
  // history.
  if (on != s_interp_enabled || (on && (guest_hz != s_interp_source_hz || target != s_interp_target_hz)))
    interp_drop_history();
  s_interp_enabled = on;
  s_interp_host_hz = host_hz;
  s_interp_blend_mode = blend_mode == 1 ? 1 : 0;
  if (on) {
    s_interp_target_hz = target;
    s_interp_source_hz = guest_hz;
    std::printf("vantrel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render "
                "thread (%s blend; no motion vectors)\n",
                target, guest_hz, s_interp_blend_mode ? "change-adaptive" : "linear");
  } else {
    s_interp_target_hz = 0.0;
    s_interp_source_hz = 0.0;
    std::printf("vantrel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
  }
  std::fflush(stdout);
}

void gl_renderer_set_interpolation_suspended(int on) {
  on = on ? 1 : 0;
  if (on != s_interp_suspended) interp_drop_history();
  s_interp_suspended = on;
}

int gl_renderer_interpolation_owns_cadence() { return interp_active(); }

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    uint64_t *blended_swaps) {
  if (enabled) *enabled = s_interp_enabled;
  if (suspended) *suspended = s_interp_suspended;
  if (history) *history = s_interp_valid;
  if (host_hz) *host_hz = s_interp_host_hz;
  if (target_hz) *target_hz = s_interp_target_hz;
  if (blended_swaps) *blended_swaps = s_interp_swaps;
}

int interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force43, int source_path) {
  const int S = s_scale;
  const int hw = w * S, hh = h * S;
  // The linear flag is left out of the test, since it only selects a filter at present time and
  // needs no new storage.
  if (hw != s_interp_w || hh != s_interp_h || source_path != s_interp_source_path || force43 != s_interp_force43) {
    s_interp_w = hw;
    s_interp_h = hh;
    s_interp_source_path = source_path;
    s_interp_force43 = force43;
    s_interp_valid = 0;
    s_interp_cur = s_interp_prev = 0;
    for (GLuint t : s_interp_tex) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, hw, hh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
  }
  // The first capture goes to slot 0 and the second to slot 1; from then on the older slot is
  // overwritten, so the third lands in 0 and leaves prev at 1.
  const int target = s_interp_valid == 0 ? 0 : (s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev);
  glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // x and y are in VRAM units, so they are scaled like the size; the copy reads from the
  // framebuffer bound for reading above.
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, hw, hh);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (s_interp_valid) {
    s_interp_prev = s_interp_cur;
    s_interp_valid = 2;
  } else {
    s_interp_prev = target;  // a single capture blends with itself
    s_interp_valid = 1;
  }
  s_interp_cur = target;
  s_interp_linear = linear;
  s_interp_captures += 1;
  return 1;
}

void interp_present_source_interval() {
  const uint64_t freq = SDL_GetPerformanceFrequency();
  if (!s_hooks.interp_begin || !s_hooks.interp_next ||
      !s_hooks.interp_begin(SDL_GetPerformanceCounter(), freq, s_interp_source_hz, s_interp_target_hz))
    return;
  uint64_t when = 0;
  double alpha = 0.0;
  while (s_hooks.interp_next(SDL_GetPerformanceCounter(), &when, &alpha)) {
    wait_until(when, freq);
    if (s_hooks.latency_mark) s_hooks.latency_mark(2);
    int ww = 0, wh = 0;
    if (s_win) SDL_GL_GetDrawableSize(s_win, &ww, &wh);
    // Tested again for each present: a window with no drawable area skips the drawing, yet the
    // schedule and the latency marks still advance.
    if (interp_active() && s_interp_valid && ww > 0 && wh > 0) {
      int num = 4, den = 3;
      gl_renderer_display_aspect(&num, &den);
      const GlRect pic = gl_letterbox(ww, wh, num, den, s_interp_force43);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      // A scissor left on would limit the clear, and the bars around the picture would keep old
      // pixels.
      glDisable(GL_SCISSOR_TEST);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glViewport(pic.x, pic.y, pic.w, pic.h);
      const GLenum filter = s_interp_linear ? GL_LINEAR : GL_NEAREST;
      for (int unit = 0; unit < 2; ++unit) {
        p_glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[unit == 0 ? s_interp_prev : s_interp_cur]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
      }
      p_glUseProgram(s_prog.interp);
      p_glUniform1i(s_prog.interp_prev, 0);
      p_glUniform1i(s_prog.interp_curr, 1);
      p_glUniform1f(s_prog.interp_alpha, float(alpha));
      p_glUniform1i(s_prog.interp_mode, s_interp_blend_mode);
      // The captures are in VRAM row order: the first row belongs at the top.
      p_glUniform4f(s_prog.interp_uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
      p_glBindVertexArray(s_present_vao);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      p_glBindVertexArray(0);
      p_glUseProgram(0);
      // Unit 1 is emptied and unit 0 made active again, because later texture binds act on
      // whichever unit is active.
      p_glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, 0);
      p_glActiveTexture(GL_TEXTURE0);
      pres_record(4, 0, 0, s_interp_w, s_interp_h, pic.x, pic.y, pic.w, pic.h);
      gl_swap_with_osd();
      s_interp_swaps += 1;
    }
    if (s_hooks.latency_mark) s_hooks.latency_mark(3);
  }
  if (s_hooks.interp_end) wait_until(s_hooks.interp_end(), freq);
  const uint64_t now = SDL_GetPerformanceCounter();
  // The first call only sets the baseline; after that, 300 captures over 5 seconds print as 60.00
  // and the baseline moves on.
  if (!s_cadence_started) {
    s_cadence_started = 1;
    s_cadence_t0 = now;
    s_cadence_captures0 = s_interp_captures;
    s_cadence_swaps0 = s_interp_swaps;
  } else if (s_interp_diag && freq && now - s_cadence_t0 >= 5 * freq) {
    const double secs = double(now - s_cadence_t0) / double(freq);
    std::printf("vantrel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(s_interp_captures - s_cadence_captures0) / secs, double(s_interp_swaps - s_cadence_swaps0) / secs);
    std::fflush(stdout);
    s_cadence_t0 = now;
    s_cadence_captures0 = s_interp_captures;
    s_cadence_swaps0 = s_interp_swaps;
  }
}
