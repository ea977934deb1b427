// The game's window taken off the screen as the stop begins.
#include "host/startup/window_down.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdio>

#include "core/fatal.h"
#include "host/frame/host_globals.h"

void (*g_startup_game_window_up)() = nullptr;

void startup_note_window_connection() {
  if (!sdl_window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl_window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display)
    psx_soft_exit_set_display_fd(ConnectionNumber(info.info.x11.display));
}

void startup_take_window_down(const char *why) {
  static bool down = false;
  if (down || !sdl_window) return;
  down = true;
  SDL_HideWindow(sdl_window);
  // Hidden is enough: the window is the renderer's until the end, which may draw no more.
  SDL_PumpEvents();
  std::fprintf(stderr, "vantrel: the window is closed (%s)\n", why);
  std::fflush(stderr);
}
