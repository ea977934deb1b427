/*
 * Connects the host to the OpenGL renderer. Setup hands over a table of callbacks, the display
 * aspect and the swap interval, then creates the context and raises g_gl_active only if that
 * worked; the present step picks this path by that flag. Presenting and blanking forward to the
 * renderer, which reaches overlays, screenshots and interpolation timing through the table.
 */
#include "host/present/present_gl.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "core/shown_text.h"
#include "core/frame_counter.h"
#include "gpu/renderer_ops.h"
#include "core/regular_file.h"
#include "host/frame/host_globals.h"
#include "host/frame/latency_ring.h"
#include "host/frame/mod_setters.h"
#include "host/startup/startup_settings.h"
#include "host/frame/pacer.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "debug/png_write.h"
#include "host/present/screenshot.h"
#include "render/gl/gl_renderer.h"

#include <stb/stb_image.h>

#include <vector>

namespace {

// The four interpolation hooks capture nothing, so the schedule they share has to live at file
// scope, where it keeps its state between calls.
FrameInterpolationSchedule s_schedule;

uint64_t frame_now() { return s_frame_count; }

GlHostHooks host_hooks() {
  GlHostHooks h{};
  h.osd_needs_present = host_osd_needs_present;
  h.osd_image = host_osd_image;
  h.osd_volume_image = host_osd_volume_image;
  h.osd_present_done = host_osd_present_done;
  // The modal menus' pictures, when the menus are installed.
  h.rewind_overlay_image = host_overlay_strip_image;
  h.rewind_slide = host_overlay_strip_slide;
  h.savestate_menu_image = host_overlay_menu_image;
  h.shot_pending = present_shot_pending;
  h.shot_take = present_shot_take;
  h.shot_done = present_shot_done;
  h.latency_mark = latency_ring_mark;
  h.write_png_rgb_file = [](const char *path, const uint8_t *rgb, int w, int h) {
    return png_write_rgb_file(path, rgb, static_cast<u32>(w), static_cast<u32>(h));
  };
  h.vsync_owns_cadence = present_vsync_owns_cadence;
  h.netplay_active = psx_netplay_active;
  h.frame_count = frame_now;
  h.interp_begin = [](uint64_t now, uint64_t freq, double guest, double target) {
    return frame_interpolation_schedule_begin(&s_schedule, now, freq, guest, target).ok;
  };
  h.interp_next = [](uint64_t now, uint64_t *when, double *alpha) {
    return frame_interpolation_schedule_next(&s_schedule, now, when, alpha);
  };
  h.interp_end = [] { return frame_interpolation_schedule_end(&s_schedule); };
  h.interp_reset = [] { frame_interpolation_schedule_reset(&s_schedule); };
  h.sleep_ms = psx_host_sleep_ms;
  return h;
}

// The picture a mod chose to frame the game with; a file that cannot be read or decoded leaves
// the window without one.
void load_bezel_artwork() {
  if (g_mod_bezel_artwork.empty()) return;
  // Artwork for a window border: anything far larger is not one.
  constexpr std::uint64_t kBezelFileLimit = 64ull * 1024 * 1024;
  const char *path = g_mod_bezel_artwork.c_str();
  std::vector<unsigned char> data;
  int w = 0, h = 0, n = 0;
  unsigned char *px = nullptr;
  // Asking for 4 channels gives four bytes per pixel whatever the file holds; n only receives the
  // file's own channel count.
  if (psx_read_regular_file(path, kBezelFileLimit, &data) == PsxFileStatus::Ok && !data.empty())
    px = stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &n, 4);
  // The decoded pixels stay owned here and are freed on success and failure alike; a null px
  // covers a failed read as well as a failed decode.
  if (!px || w <= 0 || h <= 0 || !gl_renderer_set_bezel(px, w, h)) {
    if (px) stbi_image_free(px);
    std::printf("vantrel: bezel artwork not loaded: %s\n", psx_shown_text(path).c_str());
    return;
  }
  stbi_image_free(px);
  std::printf("vantrel: bezel artwork %dx%d from %s\n", w, h, psx_shown_text(path).c_str());
}

}  // namespace

int host_gl_setup(SDL_Window *window) {
  if (gr_backend() != 1 || !window) return 0;
  gl_renderer_set_host_hooks(host_hooks());
  gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  gl_renderer_set_swap_interval(int(present_effective_swap_interval()));
  if (!gl_renderer_init_context(window)) {
    gr_set_backend(0);
    g_gl_active = 0;
    return 0;
  }
  g_gl_active = 1;
  gl_renderer_set_fmv_filter(g_video_fmv_filter);
  load_bezel_artwork();
  if (g_frame_interpolation) {
    // Turns the frame period in milliseconds into a rate: 20.0 ms gives 50.0 frames per second. A
    // period of zero gives 0.0 instead of a division by zero.
    const double guest = g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0;
    gl_renderer_set_interpolation(1, 0, g_host_refresh_hz, 0.0, guest);
  }
  return 1;
}

int host_gl_present_frame(const gpu_display_info &d, int smooth, int pillarbox_43) {
  // Pending CPU uploads go first, because the picture is then drawn from the renderer's video
  // memory and would lack them.
  gl_renderer_flush_cpu_uploads();
  gl_renderer_set_interpolation_suspended(0);
  gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, smooth, pillarbox_43);
  return 1;
}

void host_gl_present_blank() { gl_renderer_present_blank(); }

void host_gl_shutdown() {
  // host_present_shutdown calls this whichever presenter ran, so the flag turns it into a no-op
  // without a context or on a second call.
  if (!g_gl_active) return;
  gl_renderer_shutdown();
  g_gl_active = 0;
}
