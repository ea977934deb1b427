#pragma once
// Host interface of the Vulkan back end.
#include <SDL2/SDL.h>

#include "core/cpu_context.h"

struct gr_backend_ops;
// The Vulkan operation table ("vulkan"); every slot but wide_dump_full is filled.
extern const gr_backend_ops VK_BACKEND;

// 0 asks for immediate presentation, anything else for mailbox; applies to the next swapchain.
void vk_renderer_set_present_mode(int mode);
// Builds instance, device, swapchain and render targets on a window made with SDL_WINDOW_VULKAN.
// 1 on success; 0 after printing one "vulkan:" line, with everything made so far released.
int vk_renderer_init_context(SDL_Window *window);
// Releases everything; does nothing when no context exists.
void vk_renderer_shutdown();
// Brings the CPU copy of VRAM up to date from the card.
void vk_renderer_sync_cpu();
// Re-uploads the whole CPU copy after a state load replaced it.
void vk_renderer_restage_vram_after_savestate();
// 1 while a context exists and the back end can draw.
int vk_renderer_ready();

// What the back end needs from the GPU above it: the software back end, which keeps the CPU copy
// of VRAM and runs every CPU-side write first, and the display state that decides whether a
// transfer is a video frame. Bound by whoever builds the machine, before the table is selected.
struct vk_software_services {
  const gr_backend_ops *sw;
  int (*display_is_depth24)();
  void (*depth24_upload_span_reset)();
  // The displayed area: VRAM position, width and height.
  void (*display_area)(int *x, int *y, int *w, int *h);
};
void vk_renderer_bind_software(const vk_software_services &services);

// The host overlays drawn over every presented frame, as 0xAARRGGBB pixels; each function returns
// nonzero and sets its pixels when its overlay is to be shown. Any may be null.
struct vk_host_hooks {
  int (*osd_image)(const uint32_t **pixels, int *w, int *h);
  int (*osd_volume_image)(const uint32_t **pixels, int *w, int *h);
  int (*rewind_overlay_image)(const uint32_t **pixels, int *w, int *h);
  float (*rewind_slide)();
  int (*menu_overlay_image)(const uint32_t **pixels, int *w, int *h);
  int (*osd_present_done)();
};
void vk_renderer_set_host_hooks(const vk_host_hooks &hooks);

// Shows the VRAM rectangle (the display area) letterboxed to 4:3 (force43) or to the display's
// shape, linear-filtered when smooth. 0 without a context, else 1 (also when no swapchain image
// could be had).
int vk_renderer_present_vram(int x, int y, int width, int height, int smooth, int force43 = 1);
// The display's shape (width : height) for pictures not forced to 4:3.
void vk_renderer_set_display_aspect(int num, int den);
// Shows rows of the widescreen surface of a drawing target; 0 while widescreen is off or no
// surface has that base (the caller then shows the VRAM area).
int vk_renderer_present_wide(int base, int y, int height, int smooth);
// Shows a CPU-made frame of 0xAARRGGBB pixels, rows packed; black for bad arguments.
void vk_renderer_present_cpu(const uint32_t *pixels, int width, int height, int smooth);
// Shows black.
void vk_renderer_present_blank();

// Work counted since the context was made: draw calls and pipeline binds recorded, presents.
struct vk_renderer_counts {
  uint32_t draw_calls, pipe_binds, presents, submits;
};
vk_renderer_counts vk_renderer_counters();

// The last count (at most 256) presents' work as a JSON array of records {"f", "qpc", "wait_us",
// "acquire_us", "present_us", "alloc", "alloc_kb", "oneshot", "submit", "sync", "pack", "blit",
// "upload", "copy", "geo", "tex", "wide", "wclr"}, oldest first, cut short rather than overrun
// size. Returns the characters written, "]" included.
int vk_perf_json(char *buf, int size, int count);
