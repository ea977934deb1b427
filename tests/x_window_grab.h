#pragma once
// A window's pixels and place as the X server holds them: what a player sees of it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

struct XWindowPixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // 8 bits a channel, rows top to bottom
  const uint8_t *at(int x, int y) const { return rgb.data() + (size_t(y) * w + x) * 3; }
};

// Reads the whole window; false when the server refuses.
inline bool x_read_window(Display *dpy, Window win, XWindowPixels *g) {
  XSync(dpy, False);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, win, &a)) return false;
  XImage *img = XGetImage(dpy, win, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return false;
  g->w = a.width;
  g->h = a.height;
  g->rgb.assign(size_t(g->w) * g->h * 3, 0);
  for (int y = 0; y < g->h; ++y)
    for (int x = 0; x < g->w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      uint8_t *o = &g->rgb[(size_t(y) * g->w + x) * 3];
      o[0] = uint8_t((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
      o[1] = uint8_t((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
      o[2] = uint8_t((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
    }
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
