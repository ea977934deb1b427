// Presentation of the Vulkan back end: the display area of the scaled VRAM image, a CPU-made
// frame or black, copied into a swapchain image with the host overlays on top, two frames in
// flight; a widescreen surface is shown in place of the display area when the frame is wide.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <cstring>

#include "render/vk/vk_draw.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_policy.h"
#include "render/vk/vk_renderer.h"

namespace {

vk_host_hooks s_hooks{};

uint64_t now_us() { return SDL_GetPerformanceCounter() * 1000000ull / SDL_GetPerformanceFrequency(); }

void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
             VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

struct frame {
  VkCommandBuffer cb;
  VkImage img;
  uint32_t index;
  int slot;
};

// The swapchain no longer fits the window: its drawable size changed (a dragged corner, full
// screen), or the driver said so. A driver that keeps saying suboptimal about a swapchain made
// for the window as it is gets one remaking, not one every frame.
bool swapchain_stale() {
  int ww = 0, wh = 0;
  SDL_Vulkan_GetDrawableSize(g_vk.win, &ww, &wh);
  if (ww != g_vk.sc_drawable_w || wh != g_vk.sc_drawable_h) {
    g_vk.sc_remade_for_driver = 0;
    return ww > 0 && wh > 0;
  }
  if (!g_vk.sc_stale || g_vk.sc_remade_for_driver) return false;
  g_vk.sc_remade_for_driver = 1;
  return true;
}

void note_swapchain_result(VkResult r) {
  if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) g_vk.sc_stale = 1;
}

// Waits for the slot's previous frame, takes a swapchain image and opens the slot's command
// buffer. False when no image could be had; the slot is then not consumed.
bool acquire_present(frame *f) {
  if (g_vk.swapchain && swapchain_stale()) {
    p_vkDeviceWaitIdle(g_vk.dev);
    p_vkDestroySwapchainKHR(g_vk.dev, g_vk.swapchain, nullptr);
    g_vk.swapchain = VK_NULL_HANDLE;
  }
  if (!g_vk.swapchain) {
    // A recreation that failed (a minimised window) is tried again on every present.
    p_vkDeviceWaitIdle(g_vk.dev);
    if (!vk_create_swapchain()) return false;
  }
  f->slot = int(g_vk.frame_idx % 2);
  const uint64_t w0 = now_us();
  p_vkWaitForFences(g_vk.dev, 1, &g_vk.fence[f->slot], VK_TRUE, UINT64_MAX);
  g_vk.perf.wait_us += now_us() - w0;
  const uint64_t t0 = now_us();
  const VkResult r = p_vkAcquireNextImageKHR(g_vk.dev, g_vk.swapchain, UINT64_MAX, g_vk.sem_acquire[f->slot],
                                             VK_NULL_HANDLE, &f->index);
  g_vk.perf.acquire_us += now_us() - t0;
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    p_vkDeviceWaitIdle(g_vk.dev);
    p_vkDestroySwapchainKHR(g_vk.dev, g_vk.swapchain, nullptr);
    g_vk.swapchain = VK_NULL_HANDLE;
    vk_create_swapchain();
    return false;
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return false;
  // A suboptimal image still presents; the swapchain is remade before the next frame.
  note_swapchain_result(r);
  // The slot's fence is signalled again only by this frame's submission, which follows the work
  // handed over since the slot's last frame.
  vk_retire_slot(f->slot);
  p_vkResetFences(g_vk.dev, 1, &g_vk.fence[f->slot]);
  f->cb = g_vk.cmd[f->slot];
  f->img = g_vk.sc_images[f->index];
  p_vkResetCommandBuffer(f->cb, 0);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(f->cb, &bi);
  return true;
}

// The swapchain image, whatever it held, becomes a transfer destination. The barrier starts at
// the transfer stage, where the submission waits for the acquire, so the layout change happens
// after the presentation engine has let go of the image.
void take_image(const frame &f) {
  barrier(f.cb, f.img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// The same, black.
void clear_black(const frame &f) {
  take_image(f);
  VkClearColorValue black{};
  black.float32[3] = 1.0f;
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(f.cb, f.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
  // The blit or overlay copy that follows writes the same image after the clear.
  barrier(f.cb, f.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
}

void blit(const frame &f, VkImage src, int sx0, int sy0, int sx1, int sy1, const vk_box &dst, int smooth) {
  if (sx1 <= sx0 || sy1 <= sy0 || dst.x1 <= dst.x0 || dst.y1 <= dst.y0) return;
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[0] = {sx0, sy0, 0};
  region.srcOffsets[1] = {sx1, sy1, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[0] = {dst.x0, dst.y0, 0};
  region.dstOffsets[1] = {dst.x1, dst.y1, 1};
  p_vkCmdBlitImage(f.cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &region, smooth ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

struct overlay {
  const uint32_t *px;
  int w, h;
  vk_overlay_kind kind;
};

int gather_overlays(overlay *out) {
  int n = 0;
  auto take = [&](int (*fn)(const uint32_t **, int *, int *), vk_overlay_kind kind) {
    if (!fn) return;
    overlay o{nullptr, 0, 0, kind};
    if (fn(&o.px, &o.w, &o.h) && o.px && o.w > 0 && o.h > 0) out[n++] = o;
  };
  take(s_hooks.osd_image, VK_OVERLAY_OSD);
  take(s_hooks.osd_volume_image, VK_OVERLAY_VOLUME);
  take(s_hooks.rewind_overlay_image, VK_OVERLAY_REWIND);
  take(s_hooks.menu_overlay_image, VK_OVERLAY_MENU);
  return n;
}

// The overlays' bytes are B, G, R, A in memory: only a BGRA swapchain takes them unconverted.
bool overlay_format() {
  return g_vk.sc_format == VK_FORMAT_B8G8R8A8_UNORM || g_vk.sc_format == VK_FORMAT_B8G8R8A8_SRGB;
}

void draw_overlays(const frame &f) {
  overlay ov[4];
  const int n = gather_overlays(ov);
  if (n == 0 || !overlay_format()) return;
  uint64_t total = 0;
  for (int i = 0; i < n; i++) total += uint64_t(ov[i].w) * uint64_t(ov[i].h) * 4;
  const int s = f.slot;
  if (g_vk.osd_cap[s] < total) {
    // The slot's fence was waited for, but the buffer is replaced only with the queue idle.
    p_vkQueueWaitIdle(g_vk.queue);
    if (g_vk.osd_buf[s]) vk_staging_destroy(g_vk.osd_buf[s], g_vk.osd_mem[s]);
    g_vk.osd_buf[s] = VK_NULL_HANDLE;
    g_vk.osd_mem[s] = VK_NULL_HANDLE;
    g_vk.osd_map[s] = nullptr;
    g_vk.osd_cap[s] = 0;
    if (!vk_make_staging(total, &g_vk.osd_buf[s], &g_vk.osd_mem[s], &g_vk.osd_map[s])) {
      g_vk.osd_buf[s] = VK_NULL_HANDLE;
      g_vk.osd_mem[s] = VK_NULL_HANDLE;
      g_vk.osd_map[s] = nullptr;
      return;
    }
    g_vk.osd_cap[s] = total;
  }
  const int W = int(g_vk.sc_extent.width), H = int(g_vk.sc_extent.height);
  const float slide = s_hooks.rewind_slide ? s_hooks.rewind_slide() : 1.0f;
  uint64_t off = 0;
  for (int i = 0; i < n; i++) {
    const overlay &o = ov[i];
    const uint64_t bytes = uint64_t(o.w) * uint64_t(o.h) * 4;
    int x = 0, y = 0, cw = 0, ch = 0;
    vk_overlay_place(o.kind, W, H, o.w, o.h, slide, &x, &y);
    if (vk_overlay_extent(W, H, x, y, o.w, o.h, &cw, &ch)) {
      // Each overlay replaces pixels the blit or the overlay before it wrote (the menu panel
      // covers the message): its copy waits for theirs, so the last one drawn is the one shown.
      barrier(f.cb, f.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
      std::memcpy(static_cast<char *>(g_vk.osd_map[s]) + off, o.px, bytes);
      VkBufferImageCopy c{};
      c.bufferOffset = off;
      c.bufferRowLength = uint32_t(o.w);
      c.bufferImageHeight = uint32_t(o.h);
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c.imageOffset = {x, y, 0};
      c.imageExtent = {uint32_t(cw), uint32_t(ch), 1};
      p_vkCmdCopyBufferToImage(f.cb, g_vk.osd_buf[s], f.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
    off += bytes;
  }
}

void finish_present(const frame &f) {
  draw_overlays(f);
  if (s_hooks.osd_present_done) s_hooks.osd_present_done();
  barrier(f.cb, f.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
          VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  p_vkEndCommandBuffer(f.cb);
  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &g_vk.sem_acquire[f.slot];
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &f.cb;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &g_vk.sem_render[f.slot];
  p_vkQueueSubmit(g_vk.queue, 1, &si, g_vk.fence[f.slot]);
  g_vk.perf.submit++;
  // The present itself may wait for the card to finish the frame: the emulation goes on meanwhile.
  vk_present_async(g_vk.swapchain, f.index, g_vk.sem_render[f.slot]);
  g_vk.perf.presents++;
  g_vk.frame_idx++;
  // This present waited for the frame before last, the one that last wrote the next frame's third.
  if (g_vk.tcount == 0) {
    g_vk.tex_region = g_vk.frame_idx % VK_TEX_REGIONS;
    g_vk.tbase = g_vk.tex_region * VK_TEX_REGION_VERTS;
  }
  vk_perf_close_record();
}

// Everything drawn so far reaches the scaled image before it is shown. The CPU does not wait for
// it: the present is submitted behind it on the same queue, and the frame slot's fence tells
// when the card is past both, so the next frame's emulation overlaps this frame's drawing.
void settle(bool uploads) {
  if (uploads) vk_flush_cpu_upload();
  vk_flush_batches();
  vk_submit_work();
}

void free_cpu_frame() {
  VkDevice d = g_vk.dev;
  if (g_vk.cpres_buf) vk_staging_destroy(g_vk.cpres_buf, g_vk.cpres_mem);
  if (g_vk.cpres_img) p_vkDestroyImage(d, g_vk.cpres_img, nullptr);
  if (g_vk.cpres_imem) p_vkFreeMemory(d, g_vk.cpres_imem, nullptr);
  g_vk.cpres_buf = VK_NULL_HANDLE;
  g_vk.cpres_mem = g_vk.cpres_imem = VK_NULL_HANDLE;
  g_vk.cpres_map = nullptr;
  g_vk.cpres_img = VK_NULL_HANDLE;
  g_vk.cpres_w = g_vk.cpres_h = 0;
  g_vk.cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

bool make_cpu_frame(int w, int h) {
  if (!vk_make_staging(uint64_t(w) * uint64_t(h) * 4, &g_vk.cpres_buf, &g_vk.cpres_mem, &g_vk.cpres_map)) {
    g_vk.cpres_buf = VK_NULL_HANDLE;
    g_vk.cpres_mem = VK_NULL_HANDLE;
    return false;
  }
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_B8G8R8A8_UNORM;
  ii.extent = {uint32_t(w), uint32_t(h), 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(g_vk.dev, &ii, nullptr, &g_vk.cpres_img) != VK_SUCCESS) {
    g_vk.cpres_img = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(g_vk.dev, g_vk.cpres_img, &req);
  const int type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = uint32_t(type);
  if (type < 0 || p_vkAllocateMemory(g_vk.dev, &mai, nullptr, &g_vk.cpres_imem) != VK_SUCCESS) {
    g_vk.cpres_imem = VK_NULL_HANDLE;
    return false;
  }
  p_vkBindImageMemory(g_vk.dev, g_vk.cpres_img, g_vk.cpres_imem, 0);
  g_vk.cpres_w = w;
  g_vk.cpres_h = h;
  g_vk.cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

}  // namespace

void vk_renderer_set_host_hooks(const vk_host_hooks &hooks) { s_hooks = hooks; }

void vk_present_free() {
  if (!g_vk.dev) return;
  free_cpu_frame();
  for (int s = 0; s < 2; s++) {
    if (g_vk.osd_buf[s]) vk_staging_destroy(g_vk.osd_buf[s], g_vk.osd_mem[s]);
    g_vk.osd_buf[s] = VK_NULL_HANDLE;
    g_vk.osd_mem[s] = VK_NULL_HANDLE;
    g_vk.osd_map[s] = nullptr;
    g_vk.osd_cap[s] = 0;
  }
}

int vk_renderer_present_vram(int x, int y, int width, int height, int smooth, int force43) {
  if (!g_vk.ctx_ok) return 0;
  settle(true);
  frame f{};
  if (!acquire_present(&f)) return 1;
  const int S = g_vk.scale;
  const int W = int(g_vk.sc_extent.width), H = int(g_vk.sc_extent.height);
  const vk_box box = vk_letterbox(W, H, g_vk.aspect_num, g_vk.aspect_den, force43);
  // A display area past VRAM's right or bottom edge carries on from its left or top edge.
  vk_wrap_piece piece[4];
  const int n = vk_wrap_pieces(x, y, width, height, box, piece);
  // Black shows only around a picture that leaves part of the window uncovered.
  const bool covers = box.x0 <= 0 && box.y0 <= 0 && box.x1 >= W && box.y1 >= H && n > 0;
  if (covers) take_image(f);
  else clear_black(f);
  for (int i = 0; i < n; i++)
    blit(f, g_vk.vram_img, piece[i].sx0 * S, piece[i].sy0 * S, piece[i].sx1 * S, piece[i].sy1 * S, piece[i].dst,
         smooth);
  finish_present(f);
  return 1;
}

void vk_renderer_present_blank() {
  if (!g_vk.ctx_ok) return;
  settle(false);
  frame f{};
  if (!acquire_present(&f)) return;
  clear_black(f);
  finish_present(f);
}

void vk_renderer_present_cpu(const uint32_t *pixels, int width, int height, int smooth) {
  if (!g_vk.ctx_ok) return;
  if (!pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    vk_renderer_present_blank();
    return;
  }
  settle(false);
  if (width != g_vk.cpres_w || height != g_vk.cpres_h) {
    p_vkQueueWaitIdle(g_vk.queue);
    free_cpu_frame();
    if (!make_cpu_frame(width, height)) {
      free_cpu_frame();
      vk_renderer_present_blank();
      return;
    }
  }
  std::memcpy(g_vk.cpres_map, pixels, size_t(width) * size_t(height) * 4);
  frame f{};
  if (!acquire_present(&f)) return;
  barrier(f.cb, g_vk.cpres_img, g_vk.cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
          g_vk.cpres_layout == VK_IMAGE_LAYOUT_UNDEFINED ? 0 : VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {uint32_t(width), uint32_t(height), 1};
  p_vkCmdCopyBufferToImage(f.cb, g_vk.cpres_buf, g_vk.cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  barrier(f.cb, g_vk.cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT);
  g_vk.cpres_layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  clear_black(f);
  const vk_box box = vk_letterbox_43(int(g_vk.sc_extent.width), int(g_vk.sc_extent.height));
  blit(f, g_vk.cpres_img, 0, 0, width, height, vk_cpu_frame_box(box, height), smooth);
  finish_present(f);
  // The staging buffer is rewritten by the next frame.
  p_vkQueueWaitIdle(g_vk.queue);
}

int vk_renderer_present_wide(int base, int y, int height, int smooth) {
  if (!g_vk.ctx_ok || !g_vk.ready) return 0;
  const int i = vk_wide_find(base);
  if (i < 0) return 0;
  auto &w = g_vk.wide[i];
  // Whatever the surface did last, it is a colour attachment once the work is done.
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  settle(true);
  frame f{};
  if (!acquire_present(&f)) return 1;
  clear_black(f);
  barrier(f.cb, w.img, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  const int S = g_vk.scale;
  const int content = g_vk.wide_w - 2 * g_vk.wide_offset > 0 ? g_vk.wide_w - 2 * g_vk.wide_offset : g_vk.wide_w;
  const vk_box box = vk_wide_box(int(g_vk.sc_extent.width), int(g_vk.sc_extent.height), g_vk.wide_w, content);
  const int sy0 = y * S > 0 ? y * S : 0, sy1 = (y + height) * S < S * 512 ? (y + height) * S : S * 512;
  blit(f, w.img, 0, sy0, S * g_vk.wide_w, sy1, box, smooth);
  barrier(f.cb, w.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
          VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  finish_present(f);
  return 1;
}

vk_renderer_counts vk_renderer_counters() {
  return {g_vk.perf.draw_calls, g_vk.perf.pipe_binds, g_vk.perf.presents, g_vk.perf.submit};
}
