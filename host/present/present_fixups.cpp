// Fix-ups of CPU-composed frames: 24-bit margin and FMV cut-over blanking, the vertical display
// offset, the frame blend, and the once-per-period blank of a disabled display.
#include <cstring>

#include "gpu/gpu.h"
#include "host/present/present.h"

int g_force_present_after_load = 0;

namespace {

constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;

int s_cutover_blank = 0;
int s_saw_gap = 1;
int s_prev_mdec = 0;
int s_disabled_presented = 0;

uint32_t s_blend_history[PRESENT_BLEND_MAX_PIXELS];
int s_blend_count = 0;

void fill_black(uint32_t *px, size_t n) {
  for (size_t i = 0; i < n; ++i) px[i] = OPAQUE_BLACK;
}

}  // namespace

void present_depth24_track(int depth24, int mdec_3, int mdec_30) {
  if (!depth24) {
    s_prev_mdec = 0;
    s_cutover_blank = 0;
    s_saw_gap = 1;
    return;
  }
  int cut;
  if (mdec_30) {
    cut = mdec_3 && s_saw_gap;
  } else {
    // The decoder was quiet long enough: its next output starts a new movie.
    s_saw_gap = 1;
    cut = mdec_3;
  }
  if (cut && !s_prev_mdec) {
    // The first frames of a new movie still show the half-uploaded picture of the last one.
    s_cutover_blank = 2;
    s_saw_gap = 0;
  }
  s_prev_mdec = mdec_3 ? 1 : 0;
}

int present_depth24_cutover_pending() { return s_cutover_blank; }

void psx_display_shift_rows_argb(uint32_t *px, int width, int height, int shift) {
  if (!px || width <= 0 || shift == 0 || height <= 0) return;
  const size_t row = size_t(width);
  if ((shift > 0 ? shift : -shift) >= height) {
    fill_black(px, row * size_t(height));
    return;
  }
  if (shift > 0) {
    std::memmove(px + row * size_t(shift), px, row * size_t(height - shift) * 4);
    fill_black(px, row * size_t(shift));
  } else {
    const int s = -shift;
    std::memmove(px, px + row * size_t(s), row * size_t(height - s) * 4);
    fill_black(px + row * size_t(height - s), row * size_t(s));
  }
}

void depth24_fix_trailing_margin(uint32_t *px, int width, int height, int display_x) {
  if (width < 8 || height <= 0 || !px) return;
  if (s_cutover_blank > 0) {
    s_cutover_blank -= 1;
    fill_black(px, size_t(width) * size_t(height));
    return;
  }
  // The last columns of a 24-bit display read past what the decoder uploaded.
  int start = width - 8;
  const int limit = int(gpu_depth24_rgb_limit(u32(display_x), u32(width)));
  if (limit > 0 && limit < width && limit < start) start = limit;
  for (int y = 0; y < height; ++y) fill_black(px + size_t(y) * width + start, size_t(width - start));
}

// Games that flicker sprites on alternate frames show them half-transparent instead.
void present_frame_blend(uint32_t *px, int n) {
  if (!px || n <= 0 || n > PRESENT_BLEND_MAX_PIXELS) return;
  if (n != s_blend_count) {
    std::memcpy(s_blend_history, px, size_t(n) * 4);
    s_blend_count = n;
    return;
  }
  for (int i = 0; i < n; ++i) {
    const uint32_t cur = px[i];
    px[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7F) + ((s_blend_history[i] >> 1) & 0x7F7F7F));
    s_blend_history[i] = cur;
  }
}

int present_disabled_blank_due() {
  if (s_disabled_presented && !g_force_present_after_load) return 0;
  s_disabled_presented = 1;
  g_force_present_after_load = 0;
  return 1;
}

void present_display_enabled() {
  s_disabled_presented = 0;
  g_force_present_after_load = 0;
}
