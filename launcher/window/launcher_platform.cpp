// SDL2 window with an OpenGL 3.3 core context, stb_image decoding into textures, and up to
// eight opened game controllers.
#include "launcher/window/launcher_platform.h"

#include <GL/glx.h>
#include <GL/glxext.h>
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/startup/boot_timing.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

// Set unless a caller clears it; every path that ends a window consults it through maybe_quit_sdl,
// so clearing it before the close is what keeps SDL up for a window that follows.
static bool g_quit_sdl = true;

void launcher_platform_set_quit_sdl(int flag) { g_quit_sdl = flag != 0; }

static void maybe_quit_sdl() {
  if (g_quit_sdl) SDL_Quit();
}

// Shrinks a requested size to the usable area less 64 in each direction, and never enlarges one
// that already fits. With unknown bounds (0 by 0) the room is negative and the request passes
// through. 1280x720 on 1024x768 usable leaves 960x704, so the scale is 0.75 and gives 960x540; the
// height is then raised to 600, so the result is 960x600 and the aspect ratio is not kept.
void launcher_window_fit_size(int req_w, int req_h, int usable_w, int usable_h, int *out_w, int *out_h) {
  int w = req_w, h = req_h;
  const int rw = usable_w - 64, rh = usable_h - 64;
  if (req_w > 0 && req_h > 0 && rw > 0 && rh > 0 && (req_w > rw || req_h > rh)) {
    const float sx = float(rw) / float(req_w), sy = float(rh) / float(req_h);
    // The smaller ratio decides, so that both sides fit.
    const float s = sx < sy ? sx : sy;
    if (s > 0 && s < 1) {
      int nw = int(float(req_w) * s);
      // The width is held to at least 820 where the room allows it. 1280x800 with room for
      // 1536x500 scales by 0.625 to 800x500; the width becomes 820, while the height stays 500
      // because there is no room for 600.
      if (nw < 820 && rw > 819) nw = 820;
      if (nw > rw) nw = rw;
      int nh = int(float(req_h) * s);
      if (nh < 600) {
        if (rh > 599) nh = 600;
        else if (nh > rh) nh = rh;
      }
      if (nw > 0) w = nw;
      if (nh > 0) h = nh;
    }
  }
  *out_w = w;
  *out_h = h;
}

// Brings up SDL, the window and its context in that order, and undoes what was made if a later
// step fails. On success the context is current and the metrics are filled, so the caller can draw
// at once. Width and height that are not both positive skip the fitting and leave the usable size
// at 0.
bool launcher_platform_open(LauncherPlatformWindow *w, const char *title, int width, int height) {
  if (!w) return false;
  std::memset(w, 0, sizeof *w);
  launcher_boot_timing_mark("oui:platform_open:begin");
  // SDL is told that the program has its own main; the hints after it must be set before SDL_Init
  // brings up the controller drivers that read them.
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  // With labels off, buttons are reported by their position, so the same place on a pad gives the
  // same button whatever is printed on it.
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  // SDL reads these attributes while creating the window and the context, so they have to come
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  if (width > 0 && height > 0) {
    int uw = 0, uh = 0;
    // A value such as "1280x720" stands in for the display's bounds; one that does not parse to
    // two positive numbers is ignored and the first display is asked.
    const char *force = std::getenv("LNG_FORCE_USABLE_BOUNDS");
    if (!force || std::sscanf(force, "%dx%d", &uw, &uh) != 2 || uw <= 0 || uh <= 0) {
      SDL_Rect r;
      if (SDL_GetDisplayUsableBounds(0, &r) == 0) {
        uw = r.w;
        uh = r.h;
      } else {
        // A partial parse may have left a number behind; both go to zero so that the fitting
        // leaves the request alone.
        uw = uh = 0;
      }
    }
    w->usable_w = uw;
    w->usable_h = uh;
    launcher_window_fit_size(width, height, uw, uh, &width, &height);
  }
  w->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    maybe_quit_sdl();
    return false;
  }
  w->gl_context = SDL_GL_CreateContext(w->window);
  if (!w->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(w->window);
    w->window = nullptr;
    maybe_quit_sdl();
    return false;
  }
  SDL_GL_MakeCurrent(w->window, w->gl_context);
  // Asks that a swap wait for the display's refresh, which paces a loop that presents every frame.
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(w);
  launcher_boot_timing_mark("oui:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_set_icon(LauncherPlatformWindow *w, const char *path) {
  if (!w || !w->window || !path || !path[0]) return;
  int iw = 0, ih = 0;
  unsigned char *px = launcher_image_load_rgba(path, &iw, &ih);
  if (!px) return;
  // The surface borrows the pixels rather than copying them, so they are freed only after the
  // surface is. SDL keeps its own copy for the icon.
  SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px, iw, ih, 32, 4 * iw, SDL_PIXELFORMAT_RGBA32);
  if (s) {
    SDL_SetWindowIcon(w->window, s);
    SDL_FreeSurface(s);
  }
  launcher_image_free(px);
}

// Window size is in the units of mouse coordinates, drawable size in real pixels; they differ on
// high-DPI displays. The scale takes 96 DPI as 1, so 144 DPI gives 1.5, and a display that reports
// none gives 1.
void launcher_platform_refresh_metrics(LauncherPlatformWindow *w) {
  if (!w || !w->window) return;
  SDL_GetWindowSize(w->window, &w->width, &w->height);
  SDL_GL_GetDrawableSize(w->window, &w->pixel_width, &w->pixel_height);
  float ddpi = 0;
  float scale = 1.0f;
  if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(w->window), &ddpi, nullptr, nullptr) == 0 && ddpi > 0)
    scale = ddpi / 96.0f;
  w->display_scale = scale > 0 ? scale : 1.0f;
}

void launcher_platform_present(LauncherPlatformWindow *w) {
  if (w && w->window) SDL_GL_SwapWindow(w->window);
}

namespace {

// GLX_MESA_copy_sub_buffer shows a rectangle of the back buffer without a swap, so the back
// buffer keeps its picture (after a swap its contents are undefined). Only with SDL's X11 driver
// over GLX (not EGL).
PFNGLXCOPYSUBBUFFERMESAPROC copy_sub_buffer() {
  const char *driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return nullptr;
  // GLX has no current display or context when SDL made the context through EGL, which rules the
  // extension out.
  Display *dpy = glXGetCurrentDisplay();
  if (!dpy || !glXGetCurrentContext()) return nullptr;
  const char *ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
  if (!ext) return nullptr;
  const char *at = std::strstr(ext, "GLX_MESA_copy_sub_buffer");
  const size_t n = std::strlen("GLX_MESA_copy_sub_buffer");
  // The name must end here: a longer extension name that merely begins with it is not a match.
  if (!at || (at[n] != ' ' && at[n] != 0)) return nullptr;
  // The extension string is checked first because glXGetProcAddressARB may return a non-null
  // pointer even for a function the driver does not support.
  return reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte *>("glXCopySubBufferMESA")));
}

bool g_copy_failed = false;

// Replaces Xlib's default handler only around the copy; it records the error and lets the process
// go on.
int on_copy_error(Display *, XErrorEvent *) {
  g_copy_failed = true;
  return 0;
}

}  // namespace

// Needs the window's GL context to be current, since the lookup asks GLX about the current one.
// LNG_PRESENT_SWAP starting with "1" forces whole swaps.
bool launcher_platform_can_present_rect(LauncherPlatformWindow *w) {
  if (!w || !w->window || !w->gl_context) return false;
  const char *off = std::getenv("LNG_PRESENT_SWAP");
  if (off && off[0] == '1') return false;
  return copy_sub_buffer() != nullptr;
}

// True means the back buffer still holds its picture and the next frame may redraw only what
// changed. False means the buffer was swapped, or there is no window, and the contents cannot be
// relied on. The rectangle is in drawable pixels, from the top left.
bool launcher_platform_present_rect(LauncherPlatformWindow *w, int x, int y, int width, int height) {
  // Looked up once, on the first call, and kept for the life of the process.
  static const PFNGLXCOPYSUBBUFFERMESAPROC copy = copy_sub_buffer();
  if (!w || !w->window) return false;
  Display *dpy = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  unsigned int dw = 0, dh = 0;
  if (copy && dpy && drawable) {
    glXQueryDrawable(dpy, drawable, GLX_WIDTH, &dw);
    glXQueryDrawable(dpy, drawable, GLX_HEIGHT, &dh);
  }
  // A window whose size is still settling may hold a back buffer of another size than the frame
  // drawn: then the whole buffer is swapped, and the caller draws the next frame whole.
  if (!copy || !dpy || !drawable || int(dw) != w->pixel_width || int(dh) != w->pixel_height) {
    SDL_GL_SwapWindow(w->window);
    return false;
  }
  // The rectangle is clipped to the drawable; if nothing remains there is nothing to show and the
  // back buffer is untouched.
  const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  const int x1 = x + width > int(dw) ? int(dw) : x + width, y1 = y + height > int(dh) ? int(dh) : y + height;
  if (x1 <= x0 || y1 <= y0) return true;
  // The copy is checked at once: a size change that lands between the query and the copy must
  // not reach Xlib's default handler, which ends the process.
  XSync(dpy, False);
  // The sync just before has already delivered errors from earlier requests to the handler then in
  // place, so the flag speaks for the copy alone.
  g_copy_failed = false;
  XErrorHandler previous = XSetErrorHandler(on_copy_error);
  // GLX counts y from the bottom. In a 720-high drawable, rows 100 to 150 from the top start at
  // 720 - 150 = 570, with height 50.
  copy(dpy, drawable, x0, int(dh) - y1, x1 - x0, y1 - y0);
  // X errors arrive asynchronously; without this wait one could come after the old handler is
  // back.
  XSync(dpy, False);
  XSetErrorHandler(previous);
  if (g_copy_failed) {
    SDL_GL_SwapWindow(w->window);
    return false;
  }
  return true;
}

// The context goes before the window it was made for. Handles are cleared, but the sizes stay as
// last measured.
void launcher_platform_close(LauncherPlatformWindow *w) {
  if (!w) return;
  if (w->gl_context) {
    SDL_GL_DeleteContext(w->gl_context);
    w->gl_context = nullptr;
  }
  if (w->window) {
    SDL_DestroyWindow(w->window);
    w->window = nullptr;
  }
  maybe_quit_sdl();
}

// Decodes to four bytes a pixel whatever the file holds. The caller releases the block with
// launcher_image_free; the sizes are written only on success.
unsigned char *launcher_image_load_rgba(const char *path, int *w, int *h) {
  if (!path || !path[0]) return nullptr;
  int iw = 0, ih = 0, comp = 0;
  unsigned char *px = stbi_load(path, &iw, &ih, &comp, 4);
  if (!px) return nullptr;
  if (iw <= 0 || ih <= 0) {
    stbi_image_free(px);
    return nullptr;
  }
  if (w) *w = iw;
  if (h) *h = ih;
  return px;
}

void launcher_image_free(unsigned char *pixels) { stbi_image_free(pixels); }

// The top-left pixel is the key, and a pixel whose largest channel difference is within the
// tolerance turns transparent; its colour is kept. With key (255,0,255) and tolerance 10,
// (250,8,255) differs by at most 8 and is cleared, while (240,0,255) differs by 15 and stays.
void launcher_apply_colorkey(unsigned char *px, int w, int h, int tolerance) {
  if (!px || w <= 0 || h <= 0) return;
  const int t = tolerance < 0 ? 0 : tolerance;
  const int r0 = px[0], g0 = px[1], b0 = px[2];
  for (long i = 0; i < long(w) * h; ++i) {
    unsigned char *p = px + 4 * i;
    int d = std::abs(p[0] - r0);
    const int dg = std::abs(p[1] - g0), db = std::abs(p[2] - b0);
    if (dg > d) d = dg;
    if (db > d) d = db;
    if (d <= t) p[3] = 0;
  }
}

// Needs a current GL context. GL copies the pixels during the call, so the caller may free them
// straight after.
static LauncherTexture upload(unsigned char *px, int w, int h) {
  LauncherTexture t{};
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Only level 0 is uploaded; GL's default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  t.id = id;
  t.width = w;
  t.height = h;
  return t;
}

LauncherTexture launcher_texture_load(const char *path) {
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return LauncherTexture{};
  LauncherTexture t = upload(px, w, h);
  launcher_image_free(px);
  return t;
}

// The key is applied before the upload, as the texture takes the alpha as it stands then. A failed
// load gives id 0, which launcher_texture_free ignores.
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance) {
  int w = 0, h = 0;
  unsigned char *px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return LauncherTexture{};
  launcher_apply_colorkey(px, w, h, tolerance);
  LauncherTexture t = upload(px, w, h);
  launcher_image_free(px);
  return t;
}

void launcher_texture_free(LauncherTexture *t) {
  if (!t || !t->id) return;
  GLuint id = t->id;
  glDeleteTextures(1, &id);
  t->id = 0;
}

// --- gamepads ---

namespace {
// A slot is free when its pad is null, whatever its id says; gyro_on records that the sensor was
// switched on here and must be switched off again.
struct PadSlot {
  SDL_JoystickID id;
  SDL_GameController *pad;
  bool gyro_on;
};
PadSlot g_pads[8];
}  // namespace

static PadSlot *slot_for(LauncherPadId id) {
  if (!id.present()) return nullptr;
  for (PadSlot &s : g_pads)
    if (s.pad && s.id == id.value) return &s;
  return nullptr;
}

static void close_slot(PadSlot &s) {
  if (s.pad) {
    if (s.gyro_on) SDL_GameControllerSetSensorEnabled(s.pad, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(s.pad);
  }
  s = PadSlot{};
}

// Lists the connected controllers and brings the open slots in line with them: new ones are
// opened, known ones reused, and those not listed closed. Returns how many entries were filled, at
// most 8. The other calls on a pad find it only once a poll has opened it.
int launcher_input_poll(LauncherPadInfo *pads, int max, int want_gyro) {
  if (!pads || max <= 0) return 0;
  const int cap = max < 8 ? max : 8;
  std::memset(pads, 0, sizeof *pads * size_t(cap));
  int n = 0;
  SDL_JoystickID seen[8];
  const int joys = SDL_NumJoysticks();
  for (int j = 0; j < joys && n < cap; ++j) {
    if (!SDL_IsGameController(j)) continue;
    // The index j shifts as devices come and go; the instance id stays with a device while it is
    // connected, so slots are matched by it.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(j);
    LauncherPadInfo &info = pads[n];
    info.instance_id = launcher_pad_id(id);
    const char *name = SDL_GameControllerNameForIndex(j);
    std::snprintf(info.name, sizeof info.name, "%s", name ? name : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(j), info.guid, sizeof info.guid);
    // Counted before it is opened, so a controller that cannot be opened is still listed, without
    // gyro data.
    seen[n++] = id;
    PadSlot *s = slot_for(launcher_pad_id(id));
    if (!s)
      for (PadSlot &free_slot : g_pads)
        if (!free_slot.pad) {
          free_slot.pad = SDL_GameControllerOpen(j);
          free_slot.id = id;
          // A failed open leaves the slot's pad null, so the slot remains free and the next poll
          // tries again.
          s = free_slot.pad ? &free_slot : nullptr;
          break;
        }
    if (!s) continue;
    if (want_gyro) {
      if (!s->gyro_on && SDL_GameControllerHasSensor(s->pad, SDL_SENSOR_GYRO))
        s->gyro_on = SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
      float v[3];
      if (s->gyro_on && SDL_GameControllerGetSensorData(s->pad, SDL_SENSOR_GYRO, v, 3) == 0) {
        info.gyro_valid = 1;
        // The third value is the turning rate about the z axis, in radians per second.
        info.gyro = v[2];
      }
    } else if (s->gyro_on) {
      SDL_GameControllerSetSensorEnabled(s->pad, SDL_SENSOR_GYRO, SDL_FALSE);
      s->gyro_on = false;
    }
  }
  // Only pads listed in this pass count as present, so a smaller max also closes the pads beyond
  // it.
  for (PadSlot &s : g_pads) {
    if (!s.pad) continue;
    bool present = false;
    for (int i = 0; i < n; ++i) present = present || seen[i] == s.id;
    if (!present) close_slot(s);
  }
  return n;
}

// A pad that is not open counts as at rest, so a wait for release ends if it is unplugged.
bool launcher_input_gamepad_at_rest(LauncherPadId pad) {
  PadSlot *s = slot_for(pad);
  if (!s) return true;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) return false;
  for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
    const int v = SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
    // Sticks and triggers may drift up to about a quarter of the 32767 range: 7999 is still rest,
    // 8000 is not.
    if (v < -7999 || v > 7999) return false;
  }
  return true;
}

// Bit b is SDL's button number b, so A (0) and B (1) held together give 3. A pad that is not open
// gives 0.
uint32_t launcher_input_gamepad_button_mask(LauncherPadId pad) {
  PadSlot *s = slot_for(pad);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 26; ++b)
    if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
  return mask;
}

// Slots end up empty, so a later poll opens whatever is still connected afresh.
void launcher_input_shutdown() {
  for (PadSlot &s : g_pads) close_slot(s);
}
