// The adaptive display aspect and the mod setters of the display aspect.
#include "host/frame/display_aspect.h"

#include <SDL.h>

#include <cstdio>
#include <numeric>

#include "host/frame/host_globals.h"
#include "host/startup/startup_neighbours.h"

// Chooses the picture's aspect, either held fixed by a mod or following the window between 4:3 and
// a widest limit. The setters check a ratio and store it in globals; while the adaptive flag is
// on, the frame step measures the window, works out a ratio and, when it differs from the current
// one, passes it to OpenGL and to the SDL renderer's logical size.
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 16;
int g_ws_adaptive_max_den = 9;

int host_adaptive_aspect_for(int w, int h, int max_num, int max_den, int *num, int *den) {
  if (w <= 0 || h <= 0) return 0;
  // One pixel of slack: an odd-sized window that is 4:3 within rounding stays 4:3.
  if (3LL * (w - 1) <= 4LL * h) {
    *num = 4;
    *den = 3;
    return 1;
  }
  // Cross-multiplied in 64 bits, so nothing is rounded or overflows. With a 16:9 limit, 1600x1000
  // gives 14400 < 16000 and reduces by 200 to 8:5; 2560x1080 gives 23040 against 17280 and takes
  // the limit.
  if (static_cast<long long>(w) * max_den < static_cast<long long>(h) * max_num) {
    const int g = std::gcd(w, h);
    *num = w / g;
    *den = h / g;
  } else {
    *num = max_num;
    *den = max_den;
  }
  return 1;
}

void host_frame_adaptive_display_aspect() {
  if (!g_ws_adaptive_view || !sdl_window) return;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(sdl_window, &w, &h);
  int num = 0, den = 0;
  if (!host_adaptive_aspect_for(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den)) return;
  if (num == g_video_aspect_num && den == g_video_aspect_den) return;
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  startup_gl_set_display_aspect(static_cast<float>(num) / static_cast<float>(den));
  if (sdl_renderer) {
    const int scale = host_present_scale();
    // Multiplying first keeps the fraction until the end: 16:9 at scale 1 gives 7680 / 9 = 853.
    g_logical_w = num * scale * 480 / den;
    // SDL2 letterboxes a logical presentation by default.
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, scale * 480);
  }
}

static bool aspect_in_range(unsigned num, unsigned den) {
  // The limits on the terms are tested first, so the products can't wrap. 32:9 just passes with
  // 288 <= 288, while 5:4 fails because 15 is below 16.
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 3 * num >= 4 * den && 9 * num <= 32 * den;
}

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
  if (!aspect_in_range(num, den)) {
    std::fprintf(stderr, "vantrel: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_video_aspect_num = static_cast<int>(num);
  g_video_aspect_den = static_cast<int>(den);
  g_ws_adaptive_view = 0;
  std::printf("vantrel: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den) {
  if (!aspect_in_range(max_num, max_den)) {
    std::fprintf(stderr, "vantrel: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    return 0;
  }
  g_ws_adaptive_max_num = static_cast<int>(max_num);
  g_ws_adaptive_max_den = static_cast<int>(max_den);
  g_ws_adaptive_view = 1;
  std::printf("vantrel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
              g_video_aspect_num, g_video_aspect_den, max_num, max_den);
  return 1;
}
