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
