// The present step: decide how the frame is shown, record the decision, compose the frame on
// the CPU and draw it through the SDL renderer.
#include "host/present/present.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/frame_counter.h"
#include "devices/mdec/mdec.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "gpu/ws_diag.h"
#include "host/frame/savestate_hooks.h"
#include "host/startup/startup_settings.h"
#include "host/frame/host_globals.h"
#include "host/netplay/netplay_hooks.h"
#include "host/netplay/netplay_present.h"
#include "host/present/osd.h"
#include "host/present/present_gl.h"
#include "host/present/present_vk.h"
#include "render/gl/gl_renderer.h"
#include "host/frame/pacer.h"
#include "host/present/present_smooth.h"
#include "host/present/screenshot.h"
#include "host/present/sdl_compat.h"
#include "host/present/window_size_sync.h"
#include "host/frame/latency_ring.h"

namespace {

constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;
constexpr int BLACK_ROW_MAX = 2560;

PresentRingEntry s_ring[PRESENT_RING_SIZE];
uint64_t s_ring_total = 0;

int s_scale_mode = -1;  // unknown at start
int s_staging_scale = 0;  // the scale the texture and staging buffer were sized for

struct HeldFrame {
  int valid;
  SDL_Rect src, dst;
};
HeldFrame s_held;

int s_blend_cache = -1;
uint32_t s_black_row[BLACK_ROW_MAX];
bool s_black_row_ready = false;

int mdec_decoded_within(int hundredths) { return mdec_recently_active(hundredths); }

int any_netplay_lock() { return g_netplay_sw_gpu_locked || g_netplay_gl_present || g_netplay_sim_native_scale; }

// The scale of the SDL presentation and texture.
int present_texture_scale() { return any_netplay_lock() ? 1 : host_present_scale(); }

// The scale of the CPU composition.
int compose_scale(int depth24) {
  if (g_netplay_sw_gpu_locked && !g_netplay_gl_present) return 1;
  // No OpenGL framebuffer present or dual raster exists to serve a scaled netplay image.
  if (g_netplay_gl_present) return 1;
  if (g_netplay_sim_native_scale) return 1;
  if (g_video_scale < 2 || depth24) return 1;
  return host_present_scale();
}

void ring_record(const gpu_display_info &d, int presented_w, int mode, int fallback) {
  PresentRingEntry &e = s_ring[s_ring_total & (PRESENT_RING_SIZE - 1)];
  e = PresentRingEntry{};
  e.frame = uint32_t(s_frame_count);
  e.source_width = uint16_t(d.width);
  e.source_height = uint16_t(d.height);
  e.presented_width = uint16_t(presented_w);
  e.mode = uint8_t(mode);
  e.fallback = uint8_t(fallback);
  e.native43 = uint8_t(gpu_ws_present_native_43());
  gpu_ws_debug_info info;
  gpu_ws_get_debug(&info);
  e.gameplay = uint8_t(info.game_mode ? 1 : 0);
  e.native_wide_extra = uint16_t(mode == PRESENT_MODE_WIDE ? ws_nw_extra() : 0);
  e.frames_since_tag = int32_t(uint32_t(s_frame_count) - info.last_tag_frame);
  e.gte_vertices = uint16_t(info.gte_verts > 0xFFFF ? 0xFFFF : info.gte_verts);  s_ring_total += 1;
}

void note_slow_present(uint64_t t0) {
  const uint64_t f = SDL_GetPerformanceFrequency();
  const uint64_t dt = SDL_GetPerformanceCounter() - t0;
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
  latency_ring_mark(LATENCY_SWAP_BEGIN);
  SDL_RenderPresent(sdl_renderer);
  latency_ring_mark(LATENCY_SWAP_END);
  s_held.valid = 0;
}

void software_present(int width, int height, bool pillarbox, bool depth24, int display_h) {
  if (ensure_sw_sdl_present() != 0) return;
  const int t = present_texture_scale();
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
  const SDL_Rect dst = present_pillar_rect(pillarbox ? 1 : 0, g_logical_w, t, display_h);
  const SDL_Rect src{0, 0, width, height};
  const int mode = depth24 ? 0 : (g_video_aa ? 1 : 0);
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
  latency_ring_mark(LATENCY_SWAP_BEGIN);
  SDL_RenderPresent(sdl_renderer);
  latency_ring_mark(LATENCY_SWAP_END);
  netplay_note_present();
  note_slow_present(t0);
}

// Composes the display area into the staging buffer at scale s.
void compose_cpu(const gpu_display_info &d, uint32_t *buf, int w, int h, int s) {
  if (s > 1 && !any_netplay_lock()) {
    gr_render_display_hires(buf, w * s * 4, d.display_x, d.display_y, w, h);
    return;
  }
  if (d.depth24) {
    for (int y = 0; y < h; ++y) gpu_depth24_present_row(&d, u32(y), buf + size_t(y) * w, u32(w));
    depth24_fix_trailing_margin(buf, w, h, d.display_x);
    psx_display_shift_rows_argb(buf, w, h, d.screen_offset_y);
    return;
  }
  for (int y = 0; y < h; ++y) gpu_display_row_argb(&d, u32(y), buf + size_t(y) * w, u32(w));
}

}  // namespace

uint64_t present_ring_total() { return s_ring_total; }

int present_ring_get(uint64_t index, PresentRingEntry *out) {
  if (!out || index >= s_ring_total || s_ring_total - index > PRESENT_RING_SIZE) return 0;
  *out = s_ring[index & (PRESENT_RING_SIZE - 1)];
  return 1;
}

SDL_Rect present_pillar_rect(int pillarbox, int logical_w, int t, int display_h) {
  const int lh = t * 480;
  SDL_Rect dst{0, 0, logical_w, lh};
  if (!pillarbox) return dst;
  dst.w = t * 640;
  dst.x = (logical_w - dst.w) / 2;
  if (display_h < 240) {
    // A short display keeps its line aspect: 224 lines fill 448 of 480 units, centred.
    int hh = display_h * lh / 240;
    if (hh < 1) hh = 1;
    dst.h = hh;
    dst.y = (lh - hh) / 2;
  }
  return dst;
}

int ensure_sw_sdl_present() {
  if (!sdl_window) return -1;
  const int t = present_texture_scale();
  if (!sdl_renderer) {
    const bool want_vsync = !g_netplay_vsync_forced_off && !psx_netplay_active() && !g_frame_interpolation &&
                            g_frame_period_ms > 0.0 && present_vsync_owns_cadence() && g_video_vsync;
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, want_vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
      std::fprintf(stderr, "vantrel: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
      return -1;
    }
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
    sdl_pixel_buf = static_cast<uint8_t *>(std::malloc(size_t(1310720) * size_t(t) * size_t(t)));
    if (!sdl_pixel_buf) {
      std::fprintf(stderr, "vantrel: netplay SW present: staging alloc failed\n");
      return -1;
    }
    s_staging_scale = t;
  }
  // A buffer made by the window set-up is sized for the scale of that moment.
  if (s_staging_scale == 0) s_staging_scale = t;
  return 0;
}

int host_present_frame() {
  host_window_sync_size();
  gpu_display_info d{};
  gpu_get_display_info(&d);
  present_depth24_track(d.depth24, d.depth24 ? mdec_decoded_within(3) : 0, d.depth24 ? mdec_decoded_within(30) : 0);

  if (d.disabled || d.width <= 0 || d.height <= 0) {
    smooth_60_present(nullptr, 0, 0, 0);
    ring_record(d, 0, PRESENT_MODE_BLANK, 0);
    // One black frame per disabled period, and more while the overlays drawn over it change (a
    // message shows or runs out, a menu closed): they are all the window shows then.
    if (present_disabled_blank_due() || host_osd_needs_present()) {
      if (g_gl_active) host_gl_present_blank();
      else if (g_vk_active) host_vk_present_blank();
      else present_blank_sw();
    }
    return 1;
  }
  present_display_enabled();

  const int w = d.width, h = d.height;
  // Plain 4:3: a 24-bit movie, widescreen not engaged, or the engine asks for the 4:3 picture.
  const bool plain43 = d.depth24 || !g_ws_engaged || gpu_ws_present_native_43();
  // The local half of a netplay split screen.
  int slot = -1;
  if (g_netplay_local_viewport == 1 && psx_netplay_active() && gpu_last_frame_vertical_split_screen()) {
    const int ls = psx_netplay_local_slot();
    if (ls == 0 || ls == 1) slot = ls;
  }
  const bool wide_split = slot >= 0 && g_ws_engaged && ws_native_wide_active() && gr_wide_supported() &&
                          gpu_ws_netplay_local_viewport_width() > 0;
  int mode = PRESENT_MODE_NATIVE43, presented_w = w;
  if (!plain43) {
    if (ws_native_wide_active() && gr_wide_supported() && (slot < 0 || wide_split)) {
      mode = PRESENT_MODE_WIDE;
      presented_w = wide_split ? gpu_ws_netplay_local_viewport_width() : w + ws_nw_extra();
    } else {
      mode = PRESENT_MODE_CANONICAL;
    }
  }
  // A natively wide game's 4:3 frames are shown as a centred 4:3 picture inside the wide output.
  bool pillarbox = g_ws_engaged && g_ws_native_wide;

  // The OpenGL context shows the display area straight from the card; 24-bit movies are
  // composed on the CPU like the software renderer's frames.
  if (g_gl_active && !d.depth24) {
    if (mode == PRESENT_MODE_WIDE) {
      if (gl_renderer_present_wide_fbo(d.display_x, d.display_y, h, g_video_aa)) {
        ring_record(d, presented_w, mode, 0);
        return 1;
      }
      // No wide surface on the card: the 4:3 picture, pillarboxed.
      ring_record(d, w, PRESENT_MODE_CANONICAL, 1);
      return host_gl_present_frame(d, g_video_aa, 1);
    }
    ring_record(d, presented_w, mode, 0);
    return host_gl_present_frame(d, g_video_aa, mode == PRESENT_MODE_NATIVE43 || pillarbox ? 1 : 0);
  }
  if (g_gl_active) {
    ring_record(d, w, mode, 0);
    if (!sdl_pixel_buf) return 0;
    uint32_t *frame = reinterpret_cast<uint32_t *>(sdl_pixel_buf);
    compose_cpu(d, frame, w, h, 1);
    // The movie filter applies to these CPU-made frames only, and only while smoothing is on.
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    gl_renderer_present(frame, w, h, g_video_aa, 1, 0);
    return 1;
  }
  // The Vulkan context shows the display area, or a wide frame's surface, from the card; 24-bit
  // movies are composed on the CPU and handed over as pixels.
  if (g_vk_active && !d.depth24) {
    if (mode == PRESENT_MODE_WIDE) {
      const int base = slot >= 0 ? gpu_ws_netplay_local_viewport_base_x() : d.display_x;
      if (host_vk_present_wide(base, d.display_y, h, g_video_aa)) {
        ring_record(d, presented_w, mode, 0);
        return 1;
      }
      // No wide surface on the card: the 4:3 picture.
      ring_record(d, w, PRESENT_MODE_CANONICAL, 1);
      return host_vk_present_frame(d, g_video_aa, 1);
    }
    ring_record(d, w, mode, 0);
    // As the other renderers: a squashed wide picture fills the display's shape.
    return host_vk_present_frame(d, g_video_aa, mode == PRESENT_MODE_NATIVE43 || pillarbox ? 1 : 0);
  }
  if (g_vk_active) {
    ring_record(d, w, mode, 0);
    if (!sdl_pixel_buf) return 0;
    uint32_t *frame = reinterpret_cast<uint32_t *>(sdl_pixel_buf);
    compose_cpu(d, frame, w, h, 1);
    host_vk_present_cpu(frame, w, h);
    return 1;
  }
  if (ensure_sw_sdl_present() != 0) {
    ring_record(d, presented_w, mode, 0);
    return 0;
  }
  uint32_t *buf = reinterpret_cast<uint32_t *>(sdl_pixel_buf);
  int s = compose_scale(d.depth24);
  int ow = w * s, oh = h * s;
  bool composed = false, fell_back = false;
  if (mode == PRESENT_MODE_WIDE) {
    int ww = 0, wh = 0;
    const int base = slot >= 0 ? gpu_ws_netplay_local_viewport_base_x() : d.display_x;
    if (present_compose_wide(d, base, presented_w, buf, 640 * s_staging_scale, 512 * s_staging_scale, &ww, &wh)) {
      ow = ww;
      oh = wh;
      composed = true;
      pillarbox = false;
    } else {
      // No surface to show: the frame falls back to the 4:3 picture.
      mode = PRESENT_MODE_CANONICAL;
      presented_w = w;
      fell_back = true;
    }
  }
  ring_record(d, presented_w, mode, fell_back ? 1 : 0);
  if (!composed) {
    // The staging buffer was sized for the scale at its creation; a larger frame would overrun it.
    if (ow > 640 * s_staging_scale || oh > 512 * s_staging_scale) return 0;
    compose_cpu(d, buf, w, h, s);
    // Mode 1 and 24-bit frames are always shown as a centred 4:3 picture.
    if (mode == PRESENT_MODE_NATIVE43 || d.depth24) pillarbox = true;
    if (slot >= 0) {
      // Only the local half of the split screen is shown.
      const int half = ow / 2, start = slot == 1 ? ow - half : 0;
      for (int y = 0; y < oh; ++y) std::memmove(buf + size_t(y) * half, buf + size_t(y) * ow + start, size_t(half) * 4);
      ow = half;
      pillarbox = false;
    }
  }

  const bool smooth = !d.depth24 && !plain43;
  smooth_60_present(buf, ow, oh, smooth ? 1 : 0);
  if (psx_env_flag("PSX_FRAME_BLEND", &s_blend_cache, PsxEnvRule::OnlyOne) && !d.depth24 && s == 1 && !smooth &&
      mode != PRESENT_MODE_WIDE)
    present_frame_blend(buf, ow * oh);
  software_present(ow, oh, pillarbox, d.depth24 != 0, h);
  return 1;
}

int present_compose_wide(const gpu_display_info &d, int base_x, int presented_w, uint32_t *buf, int cap_w, int cap_h,
                         int *out_w, int *out_h) {
  const int s = gr_scale();
  const int ow = presented_w * s, oh = d.height * s;
  // The surface is read whole: a picture wider or taller than the buffer is not composed here.
  if (presented_w <= 0 || ow > cap_w || oh > cap_h) return 0;
  if (gr_render_wide_display(buf, ow * 4, base_x, d.display_y, d.height) < 1) return 0;
  *out_w = ow;
  *out_h = oh;
  return 1;
}

int rewind_pause_present() {
  // The menu's Display item switches full screen while the game is held.
  host_window_sync_size();
  if (g_gl_active) {
    gl_renderer_present_hold_last();
    return 0;
  }
  if (g_vk_active) {
    host_vk_present_blank();
    return 0;
  }
  if (!sdl_renderer) return 0;
  SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_renderer);
  if (s_held.valid && sdl_texture) SDL_RenderCopy(sdl_renderer, sdl_texture, &s_held.src, &s_held.dst);
  host_osd_draw_sdl(sdl_renderer);
  // A screenshot asked for while a menu holds the game paused shows the menu.
  present_shot_serve_sdl(sdl_renderer);
  latency_ring_mark(LATENCY_SWAP_BEGIN);
  SDL_RenderPresent(sdl_renderer);
  latency_ring_mark(LATENCY_SWAP_END);
  return 0;
}

void host_present_shutdown() {
  host_gl_shutdown();
  host_vk_shutdown(0);
  if (sdl_texture) SDL_DestroyTexture(sdl_texture);
  if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
  std::free(sdl_pixel_buf);
  sdl_texture = nullptr;
  sdl_renderer = nullptr;
  sdl_pixel_buf = nullptr;
  s_staging_scale = 0;
  s_held.valid = 0;
}
