// SDL's idea of the window's size, made to agree with the X server's. Every layout goes by it:
// the SDL renderer's logical presentation, the OpenGL viewport and overlays, Vulkan's swapchain.
// A full-screen request is answered by SDL at once with the screen's size, whether or not the
// window is then given it; with no window manager to act on the request the window keeps its
// size, and SDL goes on believing the screen's size, also after windowed mode is asked for again,
// until the window is resized by other means. The picture is then laid out for a window it does
// not have: moved right and cut, or its top rows lost.
#include "host/present/window_size_sync.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "host/frame/host_globals.h"

namespace {

// Presents left that compare the two sizes. A window manager may carry a request out some frames
// later; the comparison goes on for a while after each request and after each correction.
constexpr int SYNC_CHECKS = 120;
int s_checks_left = 0;

}  // namespace

void host_window_note_fullscreen_request() { s_checks_left = SYNC_CHECKS; }

void host_window_sync_size() {
  if (s_checks_left <= 0 || !sdl_window) return;
  s_checks_left -= 1;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) {
    s_checks_left = 0;
    return;
  }
  Display *dpy = info.info.x11.display;
  const Window xw = info.info.x11.window;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, xw, &a) || a.width <= 0 || a.height <= 0) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl_window, &w, &h);
  if (w == a.width && h == a.height) return;
  // SDL learns a window's size from the server's configure notices, and takes one only when it
  // differs from the last notice it saw, which is the size the window still has. So the size is
  // told twice: first one pixel wider, then as it is; SDL passes on the last of the two.
  for (int wider = 1; wider >= 0; --wider) {
    XEvent ev{};
    ev.xconfigure.type = ConfigureNotify;
    ev.xconfigure.display = dpy;
    ev.xconfigure.event = xw;
    ev.xconfigure.window = xw;
    ev.xconfigure.x = a.x;
    ev.xconfigure.y = a.y;
    ev.xconfigure.width = a.width + wider;
    ev.xconfigure.height = a.height;
    ev.xconfigure.border_width = a.border_width;
    XSendEvent(dpy, xw, False, StructureNotifyMask, &ev);
  }
  XFlush(dpy);
  s_checks_left = SYNC_CHECKS;
}
