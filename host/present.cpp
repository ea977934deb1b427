// Software presentation and display fix-ups.
#include "host/present.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "debug/frame_counter.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "host/host_globals.h"
#include "host/netplay_hooks.h"
#include "host/osd.h"
#include "host/pacer.h"
#include "host/screenshot.h"
#include "host/sdl_compat.h"

// Shows the console's display in the window through an SDL renderer. host_present_frame reads the
// display state, logs its decision in a ring, converts the pixels into a shared staging buffer,
// and applies the 24-bit fix-ups or the optional blend; software_present then uploads and shows
// the result. ensure_sw_sdl_present creates renderer, texture and buffer on demand, so it must
// succeed before they are used. The texture outlives the frame, which lets rewind_pause_present
// show the last picture again.
int g_force_present_after_load = 0;

namespace {

constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr int BLEND_MAX_PIXELS = 640 * 512;
constexpr int BLACK_ROW_MAX = 2560;

PresentRingEntry s_ring[PRESENT_RING_SIZE];
uint64_t s_ring_total = 0;

int s_cutover_blank = 0;
int s_disabled_presented = 0;
int s_scale_mode = -1;  // unknown at start

struct HeldFrame {
  int valid;
  SDL_Rect src, dst;
};
HeldFrame s_held;

int s_blend_cache = -1;
uint32_t s_blend_history[BLEND_MAX_PIXELS];
int s_blend_count = 0;
uint32_t s_black_row[BLACK_ROW_MAX];
bool s_black_row_ready = false;

void ring_record(const gpu_display_info &d, int presented_w, int mode) {
  PresentRingEntry &e = s_ring[s_ring_total & (PRESENT_RING_SIZE - 1)];
  e = PresentRingEntry{};
  e.frame = uint32_t(s_frame_count);
  e.source_width = uint16_t(d.width);
  e.source_height = uint16_t(d.height);
  e.presented_width = uint16_t(presented_w);
  e.mode = uint8_t(mode);
  e.native43 = mode == 1 ? 1 : 0;
  e.frames_since_tag = 0x7FFFFFFF;
  s_ring_total += 1;
}

// Frame blend: each pixel the average of this frame and the last, for games that flicker
// sprites on alternate frames.
void frame_blend(uint32_t *px, int n) {
  if (!psx_env_flag("PSX_FRAME_BLEND", &s_blend_cache, PsxEnvRule::OnlyOne) || n > BLEND_MAX_PIXELS) return;
  // No history of this size yet: the frame goes out unblended and becomes the history.
  if (n != s_blend_count) {
    std::memcpy(s_blend_history, px, size_t(n) * 4);
    s_blend_count = n;
    return;
  }
  for (int i = 0; i < n; ++i) {
    const uint32_t cur = px[i];
    // Halving before adding keeps each 8-bit channel from carrying into the next, and the mask
    // drops the bit shifted in from the channel above. 0xFF with 0x01 gives 0x7F + 0x00 = 0x7F.
    px[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7F) + ((s_blend_history[i] >> 1) & 0x7F7F7F));
    // The unblended pixel is kept, so each output mixes two frames and older ones leave no trail.
    s_blend_history[i] = cur;
  }
}

void note_slow_present(uint64_t t0) {
  const uint64_t f = SDL_GetPerformanceFrequency();
  const uint64_t dt = SDL_GetPerformanceCounter() - t0;
  // At 10,000,000 ticks a second, 2,500,000 ticks is still in time and 2,500,001 is slow. Slow
  // presents add up; a quick one between them does not reset the count.
  if (f == 0 || dt * 1000 <= 250 * f || g_present_vsync_disabled) return;
  g_present_slow_count += 1;
  // Three presents blocked for a quarter second each: the driver's vsync is not to be trusted.
  if (g_present_slow_count >= 3 && SDL_SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
}

void present_blank_sw() {
  if (ensure_sw_sdl_present() != 0) return;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  host_osd_draw_sdl(sdl_renderer);
  present_shot_serve_sdl(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
  // The texture may still hold an older picture; without this a rewind pause would bring it back
  // instead of black.
  s_held.valid = 0;
}

void software_present(int width, int height, bool pillarbox, bool depth24, int display_h) {
  if (ensure_sw_sdl_present() != 0) return;
  const int t = host_present_scale();
  const uint32_t *px = reinterpret_cast<const uint32_t *>(sdl_pixel_buf);
  SDL_Rect up{0, 0, width, height};
  SDL_UpdateTexture(sdl_texture, &up, px, width * 4);
  if (height > 0 && height < t * 512) {
    // A black row under the picture keeps linear filtering from pulling in stale texels.
    if (!s_black_row_ready) {
      for (uint32_t &p : s_black_row) p = OPAQUE_BLACK;
      s_black_row_ready = true;
    }
    SDL_Rect row{0, height, width < BLACK_ROW_MAX ? width : BLACK_ROW_MAX, 1};
    SDL_UpdateTexture(sdl_texture, &row, s_black_row, row.w * 4);
  }
  const int lh = t * 480;
  SDL_Rect dst{0, 0, g_logical_w, lh};
  if (pillarbox) {
    dst.w = t * 640;
    dst.x = (g_logical_w - dst.w) / 2;
    // display_h is the unscaled line count, with 240 lines filling the height. At scale 1, 224
    // lines give 224 * 480 / 240 = 448 rows, placed 16 down.
    if (display_h < 240) {
      int hh = display_h * lh / 240;
      if (hh < 1) hh = 1;
      dst.h = hh;
      dst.y = (lh - hh) / 2;
    }
  }
  const SDL_Rect src{0, 0, width, height};
  const int mode = depth24 ? 0 : (g_video_aa ? 1 : 0);
  // The filter is set only on a change. s_scale_mode must match the texture, so
  // ensure_sw_sdl_present sets it again for a new one.
  if (mode != s_scale_mode) {
    SDL_SetTextureScaleMode(sdl_texture, mode ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    s_scale_mode = mode;
  }
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
  host_osd_draw_sdl(sdl_renderer);
  present_shot_serve_sdl(sdl_renderer);
  s_held = HeldFrame{1, src, dst};
  const uint64_t t0 = SDL_GetPerformanceCounter();
  SDL_RenderPresent(sdl_renderer);
  note_slow_present(t0);
}

}  // namespace

uint64_t present_ring_total() { return s_ring_total; }

int present_ring_get(uint64_t index, PresentRingEntry *out) {
  // index counts from the first entry ever recorded, not from the oldest kept. With a total of
  // 5000, indexes 904 to 4999 can be read; 903 shared its slot with 4999 and is gone.
  if (!out || index >= s_ring_total || s_ring_total - index > PRESENT_RING_SIZE) return 0;
  *out = s_ring[index & (PRESENT_RING_SIZE - 1)];
  return 1;
}

void psx_display_shift_rows_argb(uint32_t *px, int width, int height, int shift) {
  if (!px || width <= 0 || shift == 0 || height <= 0) return;
  const size_t row = size_t(width);
  // A shift of the full height or more leaves no picture row. Handling it here also keeps height -
  // shift from going negative and turning into a huge size below.
  if ((shift > 0 ? shift : -shift) >= height) {
    for (size_t i = 0; i < row * size_t(height); ++i) px[i] = OPAQUE_BLACK;
    return;
  }
  if (shift > 0) {
    // The ranges can overlap, hence memmove, and the freed rows are blackened only after it. With
    // 240 rows and shift 8, rows 0 to 231 go to 8 to 239, then 0 to 7 turn black.
    std::memmove(px + row * size_t(shift), px, row * size_t(height - shift) * 4);
    for (size_t i = 0; i < row * size_t(shift); ++i) px[i] = OPAQUE_BLACK;
  } else {
    const int s = -shift;
    std::memmove(px, px + row * size_t(s), row * size_t(height - s) * 4);
    for (size_t i = row * size_t(height - s); i < row * size_t(height); ++i) px[i] = OPAQUE_BLACK;
  }
}

void depth24_fix_trailing_margin(uint32_t *px, int width, int height, int display_x) {
  if (width < 8 || height <= 0 || !px) return;
  if (s_cutover_blank > 0) {
    s_cutover_blank -= 1;
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) px[i] = OPAQUE_BLACK;
    return;
  }
  // At least the last eight columns turn black; a smaller positive limit widens the margin. For
  // width 320 the start is 312: a limit of 300 moves it to 300, one of 316 changes nothing.
  int start = width - 8;
  const int limit = int(gpu_depth24_rgb_limit(u32(display_x), u32(width)));
  if (limit > 0 && limit < width && limit < start) start = limit;
  for (int y = 0; y < height; ++y)
    for (int x = start; x < width; ++x) px[size_t(y) * width + x] = OPAQUE_BLACK;
}

// Each object is made only if absent, so a call after a partial failure resumes with the missing
// one. Returns 0 when all three exist, -1 otherwise.
int ensure_sw_sdl_present() {
  if (!sdl_window) return -1;
  const int t = host_present_scale();
  if (!sdl_renderer) {
    const bool want_vsync = !g_netplay_vsync_forced_off && !psx_netplay_active() && !g_frame_interpolation &&
                            g_frame_period_ms > 0.0 && present_vsync_owns_cadence() && g_video_vsync;
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, want_vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
      std::fprintf(stderr, "vantrel: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return -1;
    }
    // The logical width follows the chosen aspect at t * 480 lines: 16:9 at scale 1 gives 16 * 480
    // / 9 = 853.
    g_logical_w = g_video_aspect_den > 0 ? t * g_video_aspect_num * 480 / g_video_aspect_den : 0;
    if (g_logical_w <= 0) g_logical_w = 640;
    SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, t * 480);
  }
  if (!sdl_texture) {
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * t, 512 * t);
    if (!sdl_texture) {
      std::fprintf(stderr, "vantrel: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
      return -1;
    }
    SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    s_scale_mode = g_video_aa ? 1 : 0;
  }
  if (!sdl_pixel_buf) {
    // 640 * 512 pixels of 4 bytes are 1310720, grown by t in both directions to match the texture;
    // scale 2 takes 5242880 bytes.
    sdl_pixel_buf = static_cast<uint8_t *>(std::malloc(size_t(1310720) * size_t(t) * size_t(t)));
    if (!sdl_pixel_buf) {
      std::fprintf(stderr, "vantrel: netplay SW present: staging alloc failed\n");
      return -1;
    }
  }
  return 0;
}

int host_present_frame() {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  if (!d.depth24) s_cutover_blank = 0;

  if (d.disabled || d.width <= 0 || d.height <= 0) {
    ring_record(d, 0, 0);
    // A blank goes out once per run of disabled frames; later ones leave the window alone unless
    // g_force_present_after_load asks for one more.
    if (!s_disabled_presented || g_force_present_after_load) {
      s_disabled_presented = 1;
      g_force_present_after_load = 0;
      present_blank_sw();
    }
    return 1;
  }
  s_disabled_presented = 0;
  g_force_present_after_load = 0;

  // No widescreen engine is engaged: every enabled frame is plain 4:3.
  const int w = d.width, h = d.height;
  ring_record(d, w, 1);
  if (ensure_sw_sdl_present() != 0) return 0;
  const int s = (g_video_scale < 2 || d.depth24) ? 1 : host_present_scale();
  uint32_t *buf = reinterpret_cast<uint32_t *>(sdl_pixel_buf);
  const int ow = w * s, oh = h * s;
  // Must come before any row is written: a larger picture would not fit the staging buffer and the
  // texture.
  if (ow > 640 * host_present_scale() || oh > 512 * host_present_scale()) return 0;
  if (s == 1) {
    if (d.depth24) {
      for (int y = 0; y < h; ++y) gpu_depth24_present_row(&d, u32(y), buf + size_t(y) * w, u32(w));
      depth24_fix_trailing_margin(buf, w, h, d.display_x);
      psx_display_shift_rows_argb(buf, w, h, d.screen_offset_y);
    } else {
      for (int y = 0; y < h; ++y) {
        uint32_t *row = buf + size_t(y) * w;
        for (int x = 0; x < w; ++x) row[x] = gpu_display_pixel_argb(&d, u32(x), u32(y));
      }
    }
  } else {
    gr_render_display_hires(buf, ow * 4, d.display_x, d.display_y, w, h);
  }
  if (!d.depth24 && s == 1) frame_blend(buf, ow * oh);
  software_present(ow, oh, true, d.depth24 != 0, h);
  return 1;
}

int rewind_pause_present() {
  if (!sdl_renderer) return 0;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  if (s_held.valid && sdl_texture) SDL_RenderCopy(sdl_renderer, sdl_texture, &s_held.src, &s_held.dst);
  host_osd_draw_sdl(sdl_renderer);
  SDL_RenderPresent(sdl_renderer);
  return 0;
}

void host_present_shutdown() {
  // Destroying an SDL renderer also frees its textures, so the texture has to go first. The null
  // pointers make the next ensure_sw_sdl_present build everything anew.
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  std::free(sdl_pixel_buf);
  sdl_texture = nullptr;
  sdl_renderer = nullptr;
  sdl_pixel_buf = nullptr;
  s_held.valid = 0;
}
