/*
 * Connects the host to the Vulkan renderer, with g_vk_active telling the present step whether this
 * path is in use. Setup passes the overlay hooks, present mode and aspect before creating the
 * context, and returns to backend 0 if that fails. After that the functions mostly forward to the
 * renderer, either to show its own video memory or to hand over pixels composed on the CPU.
 */
#include "host/present/present_vk.h"

#include <SDL.h>

#include <cstdio>

#include "gpu/renderer_ops.h"
#include "host/frame/host_globals.h"
#include "host/frame/pacer.h"
#include "host/present/osd.h"
#include "render/vk/vk_renderer.h"

int host_vk_setup(SDL_Window *window) {
  if (gr_backend() != 2 || !window) return 0;
  vk_host_hooks hooks{};
  hooks.osd_image = host_osd_image;
  hooks.osd_volume_image = host_osd_volume_image;
  hooks.osd_present_done = host_osd_present_done;
  // The modal menus' pictures, when the menus are installed: the save-state panel and runtime
  // menu centred, the rewind strip at its slide.
  hooks.rewind_overlay_image = host_overlay_strip_image;
  hooks.rewind_slide = host_overlay_strip_slide;
  hooks.menu_overlay_image = host_overlay_menu_image;
  vk_renderer_set_host_hooks(hooks);
  vk_renderer_set_present_mode(int(present_effective_swap_interval()));
  vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
  if (!vk_renderer_init_context(window)) {
    gr_set_backend(0);
    g_vk_active = 0;
    return 0;
  }
  g_vk_active = 1;
  return 1;
}

int host_vk_present_frame(const gpu_display_info &d, int smooth, int pillarbox_43) {
  vk_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, smooth, pillarbox_43);
  return 1;
}

int host_vk_present_wide(int base, int y, int h, int smooth) { return vk_renderer_present_wide(base, y, h, smooth); }

void host_vk_present_cpu(const uint32_t *pixels, int w, int h) { vk_renderer_present_cpu(pixels, w, h, 0); }

void host_vk_present_blank() { vk_renderer_present_blank(); }

void host_vk_set_swap_interval(unsigned interval) {
  // Without a context the interval is dropped, not stored; setup reads the effective one itself.
  if (g_vk_active) vk_renderer_set_present_mode(int(interval));
}

void host_vk_shutdown(int keep_cpu_copy) {
  if (!g_vk_active) return;
  // The copy back must come before the backend switch and the shutdown, while the context still
  // exists. host_present_shutdown passes 0 and skips it.
  if (keep_cpu_copy) vk_renderer_sync_cpu();
  // The table leaves the Vulkan back end before its device goes away.
  gr_set_backend(0);
  vk_renderer_shutdown();
  g_vk_active = 0;
}
