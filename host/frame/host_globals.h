#pragma once
// Host settings and presentation objects shared by start-up and the host frame. Start-up fills
// the settings from game.toml, settings.toml, the environment and the command line before the
// first host frame; the window, renderer and audio objects are created by the window set-up.
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// Settings (built-in defaults in brackets).
extern int g_headless;                  // [0] no window, renderer or audio device
extern int g_video_renderer;            // [1] 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_scale;               // [1] supersampling factor, 1..4
extern int g_video_aa;                  // [0] linear filtering of the presented picture
extern int g_video_vsync;               // [1] 1 on, 0 off, -1 adaptive
extern int g_video_aspect_num;          // [4]
extern int g_video_aspect_den;          // [3]
extern int g_video_win_w;               // [0] requested window width
extern int g_video_win_w_explicit;      // [0] the width came from configuration
extern int g_fullscreen;                // [0] 0 windowed, 1 borderless, 2 exclusive
extern int g_low_latency_input;         // [1] re-sample the pads after pacing
extern double g_frame_period_ms;        // [1000/59.94] wall-clock pacer period (NTSC)
extern int g_audio_freq;                // [44100] output rate asked of the device
extern int g_gl_fbo_present;            // [1]
extern int g_frame_interpolation;       // [0]
extern int g_frame_interpolation_fps;   // [0]
extern int g_netplay_vsync_forced_off;  // [0]
extern int g_mod_native_vblank_rate;    // [0] a mod pins pacing to g_frame_period_ms
extern int g_offline_pad_count;         // [2]
extern uint8_t g_controller_ports_swapped;  // [0] host controller 1 drives console port 2

// Presentation objects.
extern SDL_Window *sdl_window;
extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture;
extern uint8_t *sdl_pixel_buf;          // staging, 640*s x 512*s ARGB8888
extern int g_logical_w;                 // [640] logical width of the SDL presentation
extern double g_host_refresh_hz;        // [0] refresh of the window's display
extern int g_gl_active;                 // [0] an OpenGL context presents
extern int g_vk_active;                 // [0] a Vulkan context presents

// The present scale s: 1 while a netplay lock pins it, else g_video_scale (at least 1).
int host_present_scale();
