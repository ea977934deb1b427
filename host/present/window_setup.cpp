// Host window, audio and presentation set-up.
#include "host/present/window_setup.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "host/audio/audio_out.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "host/frame/latency_ring.h"
#include "host/startup/host_paths.h"
#include "host/input/input_map.h"
#include "host/input/keybinds.h"
#include "host/frame/pacer.h"
#include "host/input/pad_sampling.h"
#include "host/present/present_gl.h"
#include "host/present/present_vk.h"
#include "host/present/sdl_compat.h"
#include "host/present/window_size_sync.h"

// Brings up everything a windowed run needs and chooses who presents. The set-up runs in a fixed
// order: SDL hints, SDL itself, pad mapping, audio, the window, the display's refresh rate, then
// an OpenGL or Vulkan context or, failing both, an SDL renderer with its texture. Later steps use
// what earlier ones left in the host globals, above all the window, the frame period and the
// selected renderer table. The pad files may be read ahead of this, and the set-up then skips
// them.
void host_window_size(int cw, int uw, int uh, int num, int den, int *out_w, int *out_h) {
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  int w;
  if (uw > 0 && uh > 0) {
    w = cw > 0 ? cw : uw;
    if (w < 640) w = 640;
    // The usable width is applied after the minimum of 640, so a narrower screen still wins over
    // it.
    if (w > uw) w = uw;
    // Too tall for the screen: the width is derived from the height instead. At 4:3 on 1920x1040,
    // a width of 1920 would need 1440 rows, so it becomes 4 * 1040 / 3 = 1386 and the height 1039.
    if (den * w / num > uh) w = num * uh / den;
  } else {
    w = cw > 0 ? (cw < 640 ? 640 : cw) : 1280;
  }
  *out_w = w;
  *out_h = den * w / num;
}

static void set_player_device(const char *text, int pad_mode) {
  PlayerInput &p = g_players[0];
  std::string t = text ? text : "";
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  // Cleared first, so that a GUID from an earlier setting cannot outlive a change to another
  // device.
  p.guid[0] = 0;
  if (t.empty() || strcasecmp(t.c_str(), "none") == 0) {
    p.device_kind = 0;
  } else if (strcasecmp(t.c_str(), "keyboard") == 0) {
    p.device_kind = 1;
  } else {
    p.device_kind = 2;
    // Any text that is not one of the known words is taken as a GUID. The generic words leave it
    // empty, which stands for no particular gamepad.
    if (strcasecmp(t.c_str(), "auto") != 0 && strcasecmp(t.c_str(), "gamepad") != 0 &&
        strcasecmp(t.c_str(), "controller") != 0)
      std::snprintf(p.guid, sizeof p.guid, "%s", t.c_str());
  }
  // Every value other than 2 falls back to mode 1.
  p.pad_mode = pad_mode == 2 ? 2 : 1;
}

// Set once the start has read the pad's files off its thread: the window's set-up does not read
// them again on its own.
static bool s_input_files_read = false;

void host_input_read_files(const char *argv0, const std::function<void(const std::string &path)> &at) {
  char path[4096];
  host_path_beside_exe(argv0, "input.ini", path, int(sizeof path));
  if (at) at(path);
  controller_load_input_ini(path);
  host_path_beside_exe(argv0, "keybinds.ini", path, int(sizeof path));
  if (at) at(path);
  psx_keybinds_init(argv0);
  // Its look beside the program is kept: the window asks for the icon again without a look.
  host_path_beside_exe(argv0, "assets", path, int(sizeof path));
  if (at) at(path);
  psx_window_icon_path(argv0);
  s_input_files_read = true;
}

void host_input_load(const char *argv0, int global_dz, int p1_dz, const char *device, int pad_mode) {
  if (!s_input_files_read) host_input_read_files(argv0, {});
  controller_settle_deadzones(global_dz, p1_dz);
  set_player_device(device, pad_mode);
  refresh_player_devices();
}

void present_cadence_report(char *buf, int size) {
  const double period = g_frame_period_ms;
  // The branches run from the strongest cause to the weakest, and the first match names the
  // reason. The wall-clock line without a reason covers vsync switched off by the setting, by
  // frame interpolation or by netplay.
  if (present_vsync_owns_cadence()) {
    std::snprintf(buf, size_t(size), "vantrel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)",
                  g_host_refresh_hz, period);
  } else if (period > 0.0) {
    if (!g_video_vsync || g_frame_interpolation || g_netplay_vsync_forced_off) {
      std::snprintf(buf, size_t(size), "vantrel: present cadence: wall-clock pacer (%.4f ms/frame)", period);
    } else if (!host_driver_vsync_trusted()) {
      std::snprintf(buf, size_t(size), "vantrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off under WSL",
                    period);
    } else if (g_host_refresh_hz > 0.0) {
      std::snprintf(buf, size_t(size), "vantrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel",
                    period, g_host_refresh_hz);
    } else {
      std::snprintf(buf, size_t(size),
                    "vantrel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)", period);
    }
  } else {
    std::snprintf(buf, size_t(size), "vantrel: present cadence: uncapped (no pacer, no vsync)");
  }
}

static void adopt_display_refresh() {
  int index = SDL_GetWindowDisplayIndex(sdl_window);
  if (index < 0) index = 0;
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(index, &mode) != 0 || mode.refresh_rate <= 0) return;
  // Stored even when the panel turns out not to match, since the cadence report prints it.
  g_host_refresh_hz = mode.refresh_rate;
  const double nominal = (gpu_video_standard_is_pal() && !g_mod_native_vblank_rate)
                             ? 50.0
                             : (g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0);
  // Within two percent the panel's own rate replaces the guest's. A period of 16.683 ms is 59.94
  // Hz; a 60 Hz panel is 0.06 away, under the limit of about 1.2, so the period becomes 16.667 ms.
  // A 144 Hz panel leaves it alone, and so does a nominal rate of 0.
  if (nominal > 0.0 && std::fabs(g_host_refresh_hz - nominal) <= 0.02 * nominal) {
    g_frame_period_ms = 1000.0 / g_host_refresh_hz;
    std::printf("vantrel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", g_host_refresh_hz,
                g_frame_period_ms);
  } else {
    std::printf("vantrel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", g_host_refresh_hz,
                g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0);
  }
}

bool host_video_reaches_a_display() {
  const char *driver = SDL_GetCurrentVideoDriver();
  const char *asked = std::getenv("SDL_VIDEODRIVER");
  // A driver named in the environment is a deliberate choice, even one that draws nowhere.
  if (!driver || (asked && asked[0])) return true;
  if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
  const char *x11 = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  std::fprintf(stderr,
               "vantrel: no display could be opened (%s), so there is nowhere to show a window.\n"
               "Start the program from a desktop session, or run the game without a window with --headless.\n",
               (x11 && x11[0]) || (wayland && wayland[0]) ? "the display named by DISPLAY or WAYLAND_DISPLAY refused"
                                                           : "neither DISPLAY nor WAYLAND_DISPLAY is set");
  return false;
}

int host_window_setup(const char *title, const char *argv0, int global_dz, int p1_dz, const char *device,
                      int pad_mode) {
  // Hints come before SDL starts and before any texture exists, because SDL reads them at those
  // moments.
  SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
  // Override priority makes this hold even against an environment variable of the same name, which
  // a plain SDL_SetHint would yield to.
  SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
  // Buttons by position (south, east, ...), not by the printed label.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
      std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
      return 1;
    }
  } else {
    SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
  }
  // The driver's name is known only once video is up, so this cannot move before the
  // initialisation.
  if (!host_video_reaches_a_display()) return 1;

  host_input_load(argv0, global_dz, p1_dz, device, pad_mode);
  host_audio_open(g_audio_freq, 0);

  Uint32 flags = SDL_WINDOW_RESIZABLE;
  // 1 keeps the desktop's resolution, 2 asks for a real full-screen mode.
  if (g_fullscreen == 1) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (g_fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
  if (gr_backend() == 1) flags |= SDL_WINDOW_OPENGL;
  if (gr_backend() == 2) flags |= SDL_WINDOW_VULKAN;
  SDL_Rect usable{};
  int uw = 0, uh = 0;
  // When the query fails both sizes stay 0, which the size calculation takes as unknown.
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    uw = usable.w;
    uh = usable.h;
  }
  // 0 means that no width was configured; a window that is not full-screen is then also maximised
  // below.
  const int cw = g_video_win_w_explicit ? g_video_win_w : 0;
  int w = 0, h = 0;
  host_window_size(cw, uw, uh, g_video_aspect_num, g_video_aspect_den, &w, &h);
  sdl_window = SDL_CreateWindow(title ? title : "Castavel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!sdl_window && (flags & SDL_WINDOW_VULKAN)) {
    // A Vulkan window loads the Vulkan library first: without a driver the window cannot be
    // made, and the software renderer shows the game in a plain one instead.
    std::printf("vantrel: vulkan: %s\n", "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    // The table must leave Vulkan together with the window flag, as the context set-up further
    // down goes by the table.
    gr_set_backend(0);
    flags &= ~Uint32(SDL_WINDOW_VULKAN);
    sdl_window = SDL_CreateWindow(title ? title : "Castavel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  }
  if (!sdl_window) {
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
    return 1;
  }
  psx_apply_window_icon(sdl_window, argv0);
  if (g_fullscreen) host_window_note_fullscreen_request();
  if (!g_fullscreen && !cw) SDL_MaximizeWindow(sdl_window);
  // Needs the window, to know which display it is on, and comes before the cadence report, which
  // prints the adjusted period.
  adopt_display_refresh();

  // Vulkan is tried only when OpenGL did not take the window. The backend's name is recorded
  // afterwards, so it tells what really presents after a fall-back.
  const bool card = host_gl_setup(sdl_window) || host_vk_setup(sdl_window);
  latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
  latency_ring_set_present_mode(int(present_effective_swap_interval()));
  // The OpenGL renderer's scale takes effect with its context, and a renderer that could not be
  // brought up hands the drawing to the software one at its own scale.
  g_video_scale = gr_scale();
  if (card) {
    // The card presents; the staging buffer only composes 24-bit movie frames.
    sdl_pixel_buf = static_cast<uint8_t *>(std::malloc(1310720u));
    if (!sdl_pixel_buf) {
      std::fprintf(stderr, "failed to allocate the staging buffer\n");
      return 1;
    }
    char line[256];
    present_cadence_report(line, int(sizeof line));
    std::printf("%s\n", line);
    return 0;
  }
  // The software presenter.
  const int s = host_present_scale();
  const unsigned interval = present_effective_swap_interval();
  sdl_renderer = SDL_CreateRenderer(sdl_window, -1, interval ? SDL_RENDERER_PRESENTVSYNC : 0);
  // Recorded before the retry below: if the first renderer was refused, the second is made without
  // vsync, so the mode is 0.
  latency_ring_set_present_mode(sdl_renderer ? static_cast<int>(interval) : 0);
  if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
  if (!sdl_renderer) {
    std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
    return 1;
  }
  const int num = g_video_aspect_num > 0 ? g_video_aspect_num : 4;
  const int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
  // Multiplying before dividing keeps the precision: at scale 1, 16:9 gives 16 * 480 / 9 = 853,
  // and 4:3 gives 640.
  g_logical_w = s * num * 480 / den;
  SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, s * 480);
  // Sized for the texture below: 640 * 512 pixels of 4 bytes are 1310720, times the scale in both
  // directions. Scale 2 takes 5242880 bytes.
  sdl_pixel_buf = static_cast<uint8_t *>(std::malloc(size_t(s) * size_t(s) * 1310720u));
  if (!sdl_pixel_buf) {
    std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
    return 1;
  }
  sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * s, 512 * s);
  if (!sdl_texture) {
    std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  char line[256];
  present_cadence_report(line, int(sizeof line));
  std::printf("%s\n", line);
  return 0;
}

void host_headless_setup() { host_audio_open(g_audio_freq, 1); }

// From here on the GPU's vblank drives the host's present step.
void host_frame_install() { gpu_set_vblank_callback(sdl_vblank_present); }
