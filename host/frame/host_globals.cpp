// Host settings and presentation objects with their built-in defaults.
#include "host/frame/host_globals.h"

int g_headless = 0;
int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_aa = 0;
int g_video_vsync = 1;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
int g_video_win_w = 0;
int g_video_win_w_explicit = 0;
int g_fullscreen = 0;
int g_low_latency_input = 1;
double g_frame_period_ms = 1000.0 / 59.94;
int g_audio_freq = 44100;
int g_gl_fbo_present = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_netplay_vsync_forced_off = 0;
int g_mod_native_vblank_rate = 0;
int g_offline_pad_count = 2;
uint8_t g_controller_ports_swapped = 0;

SDL_Window *sdl_window = nullptr;
SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
uint8_t *sdl_pixel_buf = nullptr;
int g_logical_w = 640;
double g_host_refresh_hz = 0.0;
int g_gl_active = 0;
int g_vk_active = 0;

// No netplay layer exists, so no netplay lock ever pins the scale.
int host_present_scale() {
  int s = g_video_scale;
  if (s < 1) s = 1;
  if (s > 4) s = 4;
  return s;
}
