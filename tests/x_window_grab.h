#pragma once
// A window's pixels and place as the X server holds them: what a player sees of it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct XWindowPixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // 8 bits a channel, rows top to bottom
  const uint8_t *at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3; }
};

// A picture read from the X server (XGetImage, ZPixmap) as tightly packed RGB bytes.
inline void x_image_rgb(XImage *img, XWindowPixels *g) {
  g->w = img->width;
  g->h = img->height;
  g->rgb.assign(size_t(g->w) * size_t(g->h) * 3, 0);
  const int rs = __builtin_ctzl(img->red_mask), gs = __builtin_ctzl(img->green_mask), bs = __builtin_ctzl(img->blue_mask);
  // Read straight from the image where it holds 32-bit words: XGetPixel costs a call a pixel,
  // and a whole window is read a few times a second while a message is on screen.
  const bool words = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
  for (int y = 0; y < g->h; ++y)
    for (int x = 0; x < g->w; ++x) {
      unsigned long p = 0;
      if (words) {
        uint32_t v = 0;
        std::memcpy(&v, img->data + size_t(y) * size_t(img->bytes_per_line) + size_t(x) * 4, 4);
        p = v;
      } else {
        p = XGetPixel(img, x, y);
      }
      uint8_t *o = g->rgb.data() + (size_t(y) * size_t(g->w) + size_t(x)) * 3;
      o[0] = uint8_t((p & img->red_mask) >> rs);
      o[1] = uint8_t((p & img->green_mask) >> gs);
      o[2] = uint8_t((p & img->blue_mask) >> bs);
    }
}

// Reads the window, its top `rows` rows only when rows > 0; false while it is not on screen (not
// mapped yet) or when the server refuses.
inline bool x_read_window(Display *dpy, Window win, XWindowPixels *g, int rows = 0) {
  XSync(dpy, False);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, win, &a) || a.map_state != IsViewable) return false;
  const int h = rows > 0 && rows < a.height ? rows : a.height;
  XImage *img = XGetImage(dpy, win, 0, 0, unsigned(a.width), unsigned(h), AllPlanes, ZPixmap);
  if (!img) return false;
  x_image_rgb(img, g);
  XDestroyImage(img);
  return true;
}

// The window's place on its screen: its top left corner on the root window and its size.
struct XWindowPlace {
  int x = 0, y = 0, w = 0, h = 0, screen_w = 0, screen_h = 0;
};

inline bool x_window_place(Display *dpy, Window win, XWindowPlace *p) {
  XSync(dpy, False);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, win, &a)) return false;
  Window child = 0;
  if (!XTranslateCoordinates(dpy, win, a.root, 0, 0, &p->x, &p->y, &child)) return false;
  p->w = a.width;
  p->h = a.height;
  p->screen_w = WidthOfScreen(a.screen);
  p->screen_h = HeightOfScreen(a.screen);
  return true;
}

// The window pixels something covers, as the smallest box around them (edges included).
struct XPixelBox {
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};

// The box around the pixels whose RGB `covered` takes; empty when there is none.
template <typename F>
XPixelBox x_pixel_box(const XWindowPixels &g, F covered) {
  XPixelBox b;
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      if (!covered(g.at(x, y))) continue;
      b.x0 = std::min(b.x0, x);
      b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  return b;
}

// The picture's box: the window pixels that are not black (the demo's picture has no black
// border, so what surrounds it is the letterbox).
inline XPixelBox x_picture_box(const XWindowPixels &g) {
  return x_pixel_box(g, [](const uint8_t *p) { return p[0] + p[1] + p[2] > 24; });
}

inline std::string x_box_text(const XPixelBox &b) {
  if (b.empty()) return "nothing";
  return "x " + std::to_string(b.x0) + "-" + std::to_string(b.x1) + ", y " + std::to_string(b.y0) + "-" +
         std::to_string(b.y1);
}

// Whether two boxes lie within `tolerance` pixels of each other at every edge; two empty boxes
// agree (nothing covered in either window), an empty one and another do not.
inline bool x_boxes_near(const XPixelBox &a, const XPixelBox &b, int tolerance) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  return std::abs(a.x0 - b.x0) <= tolerance && std::abs(a.y0 - b.y0) <= tolerance &&
         std::abs(a.x1 - b.x1) <= tolerance && std::abs(a.y1 - b.y1) <= tolerance;
}

// What a window manager sends to a window when the user presses its close button.
inline void x_press_close_button(Display *d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

// Presses the close button of the display's top-level windows whose title `pick` takes (of the
// first only, when `first_only`); true when one was pressed.
inline bool x_close_windows_titled(const std::function<bool(const std::string &)> &pick, bool first_only) {
  Display *d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  bool sent = false;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !(sent && first_only); ++i) {
      char *name = nullptr;
      if (!XFetchName(d, kids[i], &name) || !name) continue;
      if (pick(name)) {
        x_press_close_button(d, kids[i]);
        sent = true;
      }
      XFree(name);
    }
    if (kids) XFree(kids);
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}
