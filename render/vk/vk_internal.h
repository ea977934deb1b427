#pragma once
// State and services shared by the files of the Vulkan back end. Everything runs on the emulation
// thread but the queue present, which has a thread of its own (vk_present_worker.cpp); the state
// is one file-level instance, as there is one window and one device.
#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include <cstdint>

#include "core/cpu_context.h"
#include "render/vk/vk_policy.h"
#include "render/vk/vk_upload_queue.h"

struct gr_backend_ops;

// Entry points taken with a null instance.
#define VK_GLOBAL_FUNCS(X) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)

// Entry points taken through the instance.
#define VK_INSTANCE_FUNCS(X)                                                                                       \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                              \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                               \
  X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                                   \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                             \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)     \
  X(vkGetPhysicalDeviceFeatures)

// Entry points taken through the device.
#define VK_DEVICE_FUNCS(X)                                                                                         \
  X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)             \
  X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)                \
  X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)    \
  X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) \
  X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)                       \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)                \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore)      \
  X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                     \
  X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage)         \
  X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass)       \
  X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                  \
  X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)    \
  X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)    \
  X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)              \
  X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                           \
  X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                   \
  X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

#define VK_DECLARE_FN(name) extern PFN_##name p_##name;
VK_GLOBAL_FUNCS(VK_DECLARE_FN)
VK_INSTANCE_FUNCS(VK_DECLARE_FN)
VK_DEVICE_FUNCS(VK_DECLARE_FN)
#undef VK_DECLARE_FN

constexpr int VK_STAGING_CACHE = 16;
constexpr int VK_PENDING_MAX = 1024;
constexpr int VK_BLIT_SETS = 64;
constexpr uint32_t VK_GEO_VERTS = 65536, VK_GEO_STRIDE = 120;
constexpr uint32_t VK_TEX_VERTS = 3 * 24576, VK_TEX_STRIDE = 172;
// The textured vertices of consecutive frames go to the buffer's thirds in turn: a frame's third
// was last read by the frame three before it, which the present before it has waited for, so a
// new frame does not wait for the card to start writing.
constexpr uint32_t VK_TEX_REGIONS = 3, VK_TEX_REGION_VERTS = VK_TEX_VERTS / VK_TEX_REGIONS;

constexpr int VK_WIDE_SLOTS = 4;

// The work done for one presented frame.
struct vk_perf_record {
  uint32_t f;
  unsigned long long qpc;
  uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
      tex, wide, wclr;
};

struct vk_staging_entry {
  VkBuffer buf;
  VkDeviceMemory mem;
  uint64_t size;
  void *map;
  int in_use;
};

struct vk_dirty_rect {
  int valid, x0, y0, x1, y1;
};

struct vk_state {
  SDL_Window *win;
  VkInstance instance;
  VkSurfaceKHR surface;
  VkPhysicalDevice phys;
  uint32_t qfam;
  VkDevice dev;
  VkQueue queue;
  VkPhysicalDeviceMemoryProperties memprops;
  uint32_t vp_max[2];  // the device's viewport limits
  float vp_bounds[2];
  float pass_guard = 1.0f;  // clip-space factor of the pass begun last (vk_viewport_guard)

  int ctx_ok, ready;
  int scale = 1;
  int present_mode_req = 1;
  int texfilter;
  u16 *vram;

  VkSwapchainKHR swapchain;
  VkFormat sc_format;
  VkExtent2D sc_extent;
  int sc_drawable_w, sc_drawable_h;  // the window's drawable size the swapchain was made for
  int sc_stale;                      // the driver called the swapchain out of date or suboptimal
  int sc_remade_for_driver;          // remade on the driver's word alone, with the window unchanged
  int aspect_num = 4, aspect_den = 3;  // the display's shape when the picture is not forced to 4:3
  VkImage sc_images[8];
  uint32_t sc_count;

  VkCommandPool cmd_pool, work_pool;
  VkCommandBuffer cmd[2];
  VkSemaphore sem_acquire[2], sem_render[2];
  VkFence fence[2];
  uint32_t frame_idx;

  VkCommandBuffer work_cb;
  int work_pending;

  VkImage vram_img, raw_img, ds_img, scratch_img, up_img;
  VkDeviceMemory vram_mem, raw_mem, ds_mem, scratch_mem, up_mem;
  VkImageView vram_view, raw_view, ds_view, scratch_view, up_view;
  VkImageLayout vram_layout, raw_layout, scratch_layout, up_layout;
  VkFormat ds_format;

  VkBuffer vbuf, tbuf;
  VkDeviceMemory vbuf_mem, tbuf_mem;
  void *vmap, *tmap;
  uint32_t vbase, vcount, tbase, tcount;
  uint32_t tex_region;  // the third of the textured vertex buffer the frame being recorded writes

  vk_staging_entry staging[VK_STAGING_CACHE];
  VkBuffer pending_buf[VK_PENDING_MAX];
  VkDeviceMemory pending_mem[VK_PENDING_MAX];
  int pending_n;

  VkRenderPass rpass;
  VkFramebuffer fbo;
  VkSampler samp;
  VkDescriptorSetLayout dsl_tex, dsl_blit, dsl_pack;
  VkDescriptorPool dpool;
  VkDescriptorSet ds_tex, ds_pack, ds_blit_ring[VK_BLIT_SETS];
  int ds_blit_idx;
  VkPipelineLayout pl_geo, pl_tex, pl_blit, pl_pack;
  VkShaderModule mod_geo_v, mod_geo_f, mod_tex_v, mod_tex_f, mod_blit_v, mod_blit_f;
  VkPipeline pipe_cache[VK_PIPE_CACHE_SIZE];
  VkPipeline pipe_pack;

  // Spent work command buffers, freed when the work pool is reset after the queue went idle.
  VkCommandBuffer spent_cb[64];
  int spent_n;

  // What the work handed to the queue at a present still uses, per frame slot: given back once
  // the slot's fence shows the card past that present (or at the next full synchronisation).
  struct retire_list {
    VkCommandBuffer cb[64];
    int cb_n;
    VkBuffer buf[VK_PENDING_MAX];
    VkDeviceMemory mem[VK_PENDING_MAX];
    int buf_n;
  } retire[2];

  vk_upload_queue up;
  vk_dirty_rect pack_dirty;
  // Pixels of the VRAM image whose stencil may miss the mask bit their alpha holds (see
  // vk_settle_stencil).
  vk_dirty_rect stencil_stale;
  int gpu_dirty;
  int depth24_skip_up;

  // Drawing state that transfers and copies honour.
  int mask_set, mask_check;
  int da_x1, da_y1, da_x2 = 1023, da_y2 = 511;

  // Presentation: one overlay staging buffer per frame slot, so a frame's overlay copies are
  // never overwritten while the card may still read them, and the CPU-made frame's image.
  VkBuffer osd_buf[2];
  VkDeviceMemory osd_mem[2];
  void *osd_map[2];
  uint64_t osd_cap[2];
  VkBuffer cpres_buf;
  VkDeviceMemory cpres_mem, cpres_imem;
  void *cpres_map;
  VkImage cpres_img;
  int cpres_w, cpres_h;
  VkImageLayout cpres_layout;
  int sc_quiet;  // a failed swapchain recreation has been reported once

  // Widescreen surfaces: per framebuffer base, an image S * wide_w x S * 512 whose column
  // X - base + wide_offset shows VRAM column X of that target. A slot with an image is taken.
  int wide_w, wide_offset;
  struct {
    VkImage img, ds_img;
    VkDeviceMemory mem, ds_mem;
    VkImageView view, ds_view;
    VkFramebuffer fb;
    VkImageLayout layout;
    int base;
  } wide[VK_WIDE_SLOTS];
  int wide_cur = -1, wide_cur_base;

  // Work counted since the context was made; every present closes the difference since the last
  // one into the performance ring.
  struct perf_counts {
    uint32_t alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo, tex, wide, wclr;
    uint32_t draw_calls, pipe_binds, presents;
    uint64_t wait_us, acquire_us, present_us;
  } perf, perf_base;
};

extern vk_state g_vk;

// Prints one "vulkan:" line on standard output.
void vk_say(const char *text);

// Resources (vk_resources.cpp).
int vk_create_render_targets();
void vk_destroy_render_targets();
int vk_make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                  VkImage *img, VkDeviceMemory *mem, VkImageView *view);
int vk_memory_type(uint32_t type_bits, VkMemoryPropertyFlags needed);
VkCommandBuffer vk_work_cb();  // the open work command buffer, null when none could be had
void vk_img_to(VkImage img, VkImageLayout *tracked, VkImageLayout target);
void vk_gpu_sync_internal();
// Hands the recorded work to the queue without waiting for it (the present's fence follows it).
void vk_submit_work();
// After the frame slot's fence: gives back what the slot's earlier frame used and makes the
// work submitted since then the slot's to give back.
void vk_retire_slot(int slot);
int vk_make_staging(uint64_t size, VkBuffer *buf, VkDeviceMemory *mem, void **map);
void vk_staging_release(VkBuffer buf, VkDeviceMemory mem);
void vk_staging_destroy(VkBuffer buf, VkDeviceMemory mem);
void vk_defer_release(VkBuffer buf, VkDeviceMemory mem);
void vk_settle_stencil();
// Clears of a 16-bit word: colour attachment 0 and the stencil aspect (its mask bit).
void vk_clear_word(u16 colour, VkClearAttachment att[2]);
VkPipeline vk_get_pipeline(int cls, int blend, int stencil, int colour_off, int filter = 0);

// The software back end bound by the machine's builder, or null.
const gr_backend_ops *vk_software_ops();

// Device (vk_device.cpp): makes the swapchain again after it went out of date; 0 when it could not.
int vk_create_swapchain();
// Presentation (vk_present.cpp): frees the overlay buffers and the CPU-made frame's objects.
void vk_present_free();
// The queue present on its own thread (vk_present_worker.cpp). Install replaces the device's
// queue and swapchain entry points by ones that first wait for a handed-over present; async hands
// one over; join waits for it and takes its result; stop also ends the thread.
void vk_present_worker_install();
void vk_present_async(VkSwapchainKHR swapchain, uint32_t index, VkSemaphore wait);
void vk_present_join();
void vk_present_stop();

// Transfers (vk_transfer.cpp).
void vk_flush_cpu_upload();
void vk_pack_flush();
void vk_refresh_cpu_copy();
void vk_begin_vram_pass(VkCommandBuffer cb);
// Begins the render pass on a colour image with its stencil image, after the barriers that order
// it behind the previous pass on the same images; sets the full viewport.
void vk_begin_pass(VkCommandBuffer cb, VkImage colour, VkImage ds, VkFramebuffer fb, uint32_t w, uint32_t h);

// Widescreen surfaces (vk_wide.cpp).
// Begins the pass on the current surface, viewport and scissor set (full width, the drawing
// area's rows); false when no surface is current or nothing could be recorded.
bool vk_wide_pass_begin(VkCommandBuffer cb);
void vk_wide_free_all();
// The surface slot of a base, -1 when widescreen is off or the base has none.
int vk_wide_find(int base);
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_target(int base);
void vkb_wide_disable_target();
void vkb_wide_clear(int base, int y, int h, u16 colour);
void vkb_wide_clear_margins(int base, int y, int h, u16 colour, u32 flags);
int vkb_render_wide_display(u32 *out, int pitch, int base, int y, int h);
// Closes the frame's performance record into the ring (vk_perf.cpp).
void vk_perf_close_record();
