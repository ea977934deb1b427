// Frame pacer, present cadence and host clock.
#include "host/frame/pacer.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/env.h"
#include "debug/phase_sampler.h"
#include "gpu/gpu.h"
#include "host/frame/host_globals.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/present_vk.h"
#include "host/present/sdl_compat.h"

FramePacer s_frame_pacer = {0};
int g_present_vsync_disabled = 0;
int g_present_slow_count = 0;

static uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
static uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
// The phase sampler is told how long the emulation thread will sleep, so it can sleep too.
static void host_sleep(uint32_t ms) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
    debug_phase_sampler_note_idle(uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec) + uint64_t(ms) * 1000000u);
  psx_host_sleep_ms(ms);
}
static const PacerClock kSdlClock = {sdl_counter, sdl_frequency, host_sleep};
static const PacerClock *s_clock = &kSdlClock;

void frame_pacer_set_clock(const PacerClock *clock) { s_clock = clock ? clock : &kSdlClock; }

unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
  if (now >= deadline || frequency == 0) return 0;
  uint64_t d = deadline - now;
  if (d > cap) d = cap;
  const uint64_t m = d * 1000 / frequency;
  return m >= 2 ? unsigned(m - 1) : 0;
}

void frame_pacer_wait(FramePacer *pacer, double period_ms) {
  const uint64_t f = s_clock->frequency();
  const uint64_t c = uint64_t(double(f) * (period_ms / 1000.0));
  uint64_t now = s_clock->counter();
  // Twelve periods behind (a breakpoint, a load, a paused menu): start over instead of running
  // fast to catch up.
  if (pacer->deadline == 0 || now >= pacer->deadline + 12 * c) {
    pacer->deadline = now + c;
    return;
  }
  if (now >= pacer->deadline) {
    pacer->deadline += c;
    return;
  }
  // Sleep to one millisecond short of the deadline, then spin the rest.
  while (f != 0 && now < pacer->deadline) {
    const unsigned m = frame_pacing_sleep_ms(now, pacer->deadline, f, c);
    if (m == 0) break;
    s_clock->sleep_ms(m);
    now = s_clock->counter();
  }
  while (now < pacer->deadline) now = s_clock->counter();
  pacer->deadline += c;
}

double host_frame_pacing_period_ms() {
  if (g_mod_native_vblank_rate) return g_frame_period_ms;
  return gpu_video_standard_is_pal() ? 20.0 : g_frame_period_ms;
}

int host_driver_vsync_unreliable() {
  FILE *f = std::fopen("/proc/version", "rb");
  if (!f) return 0;
  char text[512];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  return std::strstr(text, "Microsoft") || std::strstr(text, "microsoft") || std::strstr(text, "WSL") ||
                 std::strstr(text, "wsl")
             ? 1
             : 0;
}

static int s_vsync_trust = -1;  // -1 unknown, 0 trusted, 1 unreliable
static int s_trust_env = -1;

int host_driver_vsync_trusted() {
  if (s_vsync_trust < 0) {
    if (psx_env_flag("PSX_TRUST_DRIVER_VSYNC", &s_trust_env)) {
      s_vsync_trust = 0;
    } else if (psx_env_get("WSL_INTEROP") || psx_env_get("WSL_DISTRO_NAME")) {
      s_vsync_trust = 1;
    } else {
      s_vsync_trust = host_driver_vsync_unreliable();
    }
  }
  return s_vsync_trust == 0;
}

int present_vsync_owns_cadence() {
  if (!g_video_vsync || g_present_vsync_disabled || !host_driver_vsync_trusted()) return 0;
  if (!(g_frame_period_ms > 0.0) || g_frame_interpolation) return 0;
  if (g_netplay_vsync_forced_off || psx_netplay_active()) return 0;
  const double hz = g_host_refresh_hz;
  if (!(hz > 0.0)) return 0;
  if (!g_mod_native_vblank_rate && gpu_video_standard_is_pal()) return std::fabs(hz - 50.0) <= 1.0;
  const double rate = 1000.0 / g_frame_period_ms;
  return std::fabs(hz - rate) <= 0.02 * rate;
}

extern "C" int psx_present_vsync_owns_cadence() { return present_vsync_owns_cadence(); }

unsigned present_effective_swap_interval() {
  if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation) return 0;
  if (!(g_frame_period_ms > 0.0)) return 0;
  return present_vsync_owns_cadence() ? unsigned(g_video_vsync) : 0;
}

void apply_present_cadence() {
  const unsigned interval = present_effective_swap_interval();
  // The OpenGL back end takes its own swap interval once it exists.
  if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, interval != 0);
  host_vk_set_swap_interval(interval);
}

static int s_last_pal = -1;

void present_track_video_standard() {
  const int pal = gpu_video_standard_is_pal() ? 1 : 0;
  if (pal == s_last_pal) return;
  const bool first = s_last_pal < 0;
  apply_present_cadence();
  std::printf("vantrel: video standard %s%s; present cadence %s (%.4f ms/frame)\n", first ? "" : "now ",
              pal ? "PAL (50 Hz)" : "NTSC (59.94 Hz)",
              present_vsync_owns_cadence() ? "driver vsync" : "wall-clock pacer", host_frame_pacing_period_ms());
  s_last_pal = pal;
}

void present_cadence_reset_cache() {
  s_last_pal = -1;
  s_vsync_trust = -1;
  s_trust_env = -1;
}

int64_t psx_host_mono_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return int64_t(std::time(nullptr)) * 1000;
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

static void sleep_timespec(timespec req) {
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void psx_host_sleep_ms(uint32_t ms) {
  if (ms == 0) return;
  if (ms > 1000000) ms = 1000000;
  sleep_timespec(timespec{time_t(ms / 1000), long(ms % 1000) * 1000000L});
}

void psx_host_sleep_micros(uint64_t us) {
  if (us == 0) return;
  sleep_timespec(timespec{time_t(us / 1000000), long(us % 1000000) * 1000L});
}

extern "C" int psx_smooth_60fps_set(int on) {
  g_smooth_60fps = on != 0;
  return g_smooth_60fps;
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s) {
  if (s) *s = FrameInterpolationSchedule{0, 0, 0, 0, 0};
}

FrameInterpolationBegin frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now,
                                                           uint64_t frequency, double guest_fps,
                                                           double present_fps) {
  if (!s) return {0, guest_fps};
  if (frequency == 0 || !std::isfinite(guest_fps) || !std::isfinite(present_fps) || guest_fps < 1.0 ||
      guest_fps > present_fps || guest_fps > 1000.0 || present_fps > 1000.0) {
    frame_interpolation_schedule_reset(s);
    return {0, 0};
  }
  const double g = double(frequency) / guest_fps;
  const double p = double(frequency) / present_fps;
  if (g < 1.0 || p < 1.0) {
    frame_interpolation_schedule_reset(s);
    return {0, 0};
  }
  const double t = double(now);
  if (!(s->next_guest_frame > 0.0) || s->next_guest_frame > t + g || t > s->next_guest_frame + 4.0 * g) {
    s->window_start = t;
    s->window_end = t + g;
    s->next_present = t + p;
  } else {
    s->window_start = s->window_end;
    s->window_end = s->window_start + g;
  }
  s->next_guest_frame = s->window_end;
  s->present_period = p;
  if (t >= s->next_present + p) s->next_present += std::floor((t - s->next_present) / p) * p;
  return {1, p};
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *out_time,
                                      double *out_blend) {
  if (!s || !(s->present_period > 0.0) || s->next_present > s->window_end + 0.5) return 0;
  double t = s->next_present;
  if (t < double(now)) t = double(now);
  if (t > s->window_end) t = s->window_end;
  s->next_present += s->present_period;
  const double span = s->window_end - s->window_start;
  double blend = span > 0.0 ? (t - s->window_start) / span : 1.0;
  if (blend < 0.0) blend = 0.0;
  if (blend > 1.0) blend = 1.0;
  if (out_blend) *out_blend = blend;
  if (out_time) *out_time = uint64_t(std::llround(t));
  return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s) {
  if (!s || !(s->window_end > 0.0)) return 0;
  return uint64_t(std::llround(s->window_end));
}
