#pragma once
// A picture read from the X server (XGetImage, ZPixmap) as tightly packed RGB bytes, rows top-down.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline void x_image_rgb(XImage *img, int *w, int *h, std::vector<uint8_t> *rgb) {
  *w = img->width;
  *h = img->height;
  rgb->assign(size_t(*w) * size_t(*h) * 3, 0);
  const int rs = __builtin_ctzl(img->red_mask), gs = __builtin_ctzl(img->green_mask), bs = __builtin_ctzl(img->blue_mask);
  // Read straight from the image where it holds 32-bit words: XGetPixel costs a call a pixel,
  // and a whole window is read a few times a second while a message is on screen.
  const bool words = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      unsigned long p = 0;
      if (words) {
        uint32_t v = 0;
        std::memcpy(&v, img->data + size_t(y) * size_t(img->bytes_per_line) + size_t(x) * 4, 4);
        p = v;
      } else {
        p = XGetPixel(img, x, y);
      }
      uint8_t *o = rgb->data() + (size_t(y) * size_t(*w) + size_t(x)) * 3;
      o[0] = uint8_t((p & img->red_mask) >> rs);
      o[1] = uint8_t((p & img->green_mask) >> gs);
      o[2] = uint8_t((p & img->blue_mask) >> bs);
    }
}
