#pragma once
// The launcher window's platform layer: an SDL2 window with an OpenGL 3.3 context, images and
// textures, and the launcher's view of the connected gamepads.
#include <cstdint>

#include "launcher/launcher_pad_id.h"

struct SDL_Window;

struct LauncherPlatformWindow {
  SDL_Window *window;
  void *gl_context;
  int width, height;            // screen units
  int pixel_width, pixel_height;
  float display_scale;
  int usable_w, usable_h;  // the display's usable area when the window opened, 0 if unknown
  uint8_t close_requested;
};

struct LauncherTexture {
  unsigned int id;
  int width, height;
};

struct LauncherPadInfo {
  LauncherPadId instance_id;
  char name[64];
  char guid[40];
  int gyro_valid;
  float gyro;
};

// The size the launcher's window asks for; a smaller display gets it shrunk by
// launcher_window_fit_size.
constexpr int kLauncherWindowWidth = 1100, kLauncherWindowHeight = 880;

// Shrinks a requested window size to a usable screen area (64 pixels off each side kept
// free). Pure; used by the window opening.
void launcher_window_fit_size(int req_w, int req_h, int usable_w, int usable_h, int *out_w, int *out_h);

bool launcher_platform_open(LauncherPlatformWindow *w, const char *title, int width, int height);
void launcher_platform_set_icon(LauncherPlatformWindow *w, const char *path);
void launcher_platform_refresh_metrics(LauncherPlatformWindow *w);
void launcher_platform_present(LauncherPlatformWindow *w);
// Whether the window can show a rectangle of its back buffer without swapping it, so that the
// back buffer keeps its picture between frames (Mesa's GLX on X11; LNG_PRESENT_SWAP=1 turns it
// off). Then launcher_platform_present_rect shows the rectangle (pixels, origin top left); false
// when it swapped the whole buffer instead (the window's size was changing), after which the
// back buffer's contents are undefined and the next frame must be drawn whole.
bool launcher_platform_can_present_rect(LauncherPlatformWindow *w);
bool launcher_platform_present_rect(LauncherPlatformWindow *w, int x, int y, int width, int height);
void launcher_platform_close(LauncherPlatformWindow *w);
void launcher_platform_set_quit_sdl(int flag);

unsigned char *launcher_image_load_rgba(const char *path, int *w, int *h);
void launcher_image_free(unsigned char *pixels);
LauncherTexture launcher_texture_load(const char *path);
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *t);
// Makes every pixel within `tolerance` of the top-left colour transparent (pure, on RGBA).
void launcher_apply_colorkey(unsigned char *rgba, int w, int h, int tolerance);

int launcher_input_poll(LauncherPadInfo *pads, int max, int want_gyro);
// A pad that is not open (kLauncherNoPad among them) is at rest and holds no button.
bool launcher_input_gamepad_at_rest(LauncherPadId pad);
uint32_t launcher_input_gamepad_button_mask(LauncherPadId pad);
void launcher_input_shutdown();
