#pragma once
// The Vulkan presenter's place in the host: context creation with its fall-back to software, the
// overlays it draws, and the present branch.
#include "gpu/gpu.h"

struct SDL_Window;

// Makes the Vulkan context when the Vulkan table is selected on a window made with the Vulkan
// flag; 1 when it presents from now on. On failure the software table is selected again and 0
// returned (the table kept the CPU copy of VRAM, so nothing drawn is lost).
int host_vk_setup(SDL_Window *window);
// The present step while a Vulkan context presents: the display area from the card, or a frame
// composed on the CPU (24-bit movies) given as pixels.
int host_vk_present_frame(const gpu_display_info &d, int smooth, int pillarbox_43);
// A wide frame: rows [y, y + h) of the widescreen surface of a target base; 0 when the card holds
// no surface for it (the caller then shows the 4:3 picture).
int host_vk_present_wide(int base, int y, int h, int smooth);
void host_vk_present_cpu(const uint32_t *pixels, int w, int h);
void host_vk_present_blank();
// Presents with a new swap interval (0 immediate, else mailbox) from the next swapchain on.
void host_vk_set_swap_interval(unsigned interval);
// Keeps the CPU copy (when asked) and releases the context; the table goes back to software.
void host_vk_shutdown(int keep_cpu_copy);
