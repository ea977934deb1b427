// Widescreen surfaces of the Vulkan back end: per framebuffer base, an image as tall as VRAM and as
// wide as the configured surface, whose middle shows the 4:3 target and whose margins get what the
// game draws past its edges. Every flushed batch is drawn a second time into the current surface.
#include "gpu/renderer_ops.h"
#include "render/vk/vk_draw.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace {

bool taken(int i) { return g_vk.wide[i].img != VK_NULL_HANDLE; }

void free_slot(int i) {
  VkDevice d = g_vk.dev;
  auto &w = g_vk.wide[i];
  if (w.fb) p_vkDestroyFramebuffer(d, w.fb, nullptr);
  if (w.view) p_vkDestroyImageView(d, w.view, nullptr);
  if (w.ds_view) p_vkDestroyImageView(d, w.ds_view, nullptr);
  if (w.img) p_vkDestroyImage(d, w.img, nullptr);
  if (w.ds_img) p_vkDestroyImage(d, w.ds_img, nullptr);
  if (w.mem) p_vkFreeMemory(d, w.mem, nullptr);
  if (w.ds_mem) p_vkFreeMemory(d, w.ds_mem, nullptr);
  w = {};
  w.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  w.base = -1;
}

bool make_surface(int i) {
  const uint32_t S = uint32_t(g_vk.scale), W = S * uint32_t(g_vk.wide_w), H = S * 512;
  auto &w = g_vk.wide[i];
  if (!vk_make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT, &w.img, &w.mem, &w.view))
    return false;
  if (!vk_make_image(g_vk.ds_format, W, H, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                     VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &w.ds_img, &w.ds_mem, &w.ds_view))
    return false;
  VkImageView views[2] = {w.view, w.ds_view};
  VkFramebufferCreateInfo fbi{};
  fbi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fbi.renderPass = g_vk.rpass;
  fbi.attachmentCount = 2;
  fbi.pAttachments = views;
  fbi.width = W;
  fbi.height = H;
  fbi.layers = 1;
  if (p_vkCreateFramebuffer(g_vk.dev, &fbi, nullptr, &w.fb) != VK_SUCCESS) {
    w.fb = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// The surface of a base, made (black, stencil clear) when the base has none yet; -1 when
// widescreen is off, all four slots are taken by other bases, or the surface cannot be made.
int surf_for(int base) {
  if (g_vk.wide_w <= 0 || !g_vk.ready) return -1;
  for (int i = 0; i < VK_WIDE_SLOTS; i++)
    if (taken(i) && g_vk.wide[i].base == base) return i;
  int i = 0;
  while (i < VK_WIDE_SLOTS && taken(i)) i++;
  if (i == VK_WIDE_SLOTS) return -1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (!make_surface(i) || !(cb = vk_work_cb())) {
    free_slot(i);
    return -1;
  }
  auto &w = g_vk.wide[i];
  w.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue zero{};
  const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, w.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  const VkImageSubresourceRange ds{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = w.ds_img;
  b.subresourceRange = ds;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
  const VkClearDepthStencilValue zero_ds{0.0f, 0};
  p_vkCmdClearDepthStencilImage(cb, w.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero_ds, 1, &ds);
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  // The next pass's own barrier waits at the late tests, so this one hands over at both.
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
  g_vk.work_pending = 1;
  w.base = base;
  return i;
}

// Clears rectangles of a surface to a 15-bit colour, its bit 15 going to the stencil.
void clear_rects(int i, const VkClearRect *rects, uint32_t n, u16 colour) {
  VkCommandBuffer cb = vk_work_cb();
  if (!cb || n == 0) return;
  auto &w = g_vk.wide[i];
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  const uint32_t S = uint32_t(g_vk.scale);
  vk_begin_pass(cb, w.img, w.ds_img, w.fb, S * uint32_t(g_vk.wide_w), S * 512);
  VkClearAttachment att[2];
  vk_clear_word(colour, att);
  p_vkCmdClearAttachments(cb, 2, att, n, rects);
  p_vkCmdEndRenderPass(cb);
  g_vk.work_pending = 1;
}

// Scaled rows [y0, y1) of a clear, limited to the surface.
bool clear_rows(int y, int h, uint32_t *y0, uint32_t *y1) {
  const int S = g_vk.scale;
  const int a = y * S < 0 ? 0 : y * S, b = (y + h) * S < S * 512 ? (y + h) * S : S * 512;
  if (a >= b) return false;
  *y0 = uint32_t(a);
  *y1 = uint32_t(b);
  return true;
}

}  // namespace

int vk_wide_find(int base) {
  if (g_vk.wide_w <= 0 || !g_vk.ready) return -1;
  for (int i = 0; i < VK_WIDE_SLOTS; i++)
    if (taken(i) && g_vk.wide[i].base == base) return i;
  return -1;
}

void vk_wide_free_all() {
  bool any = false;
  for (int i = 0; i < VK_WIDE_SLOTS; i++) any = any || taken(i);
  // Work already recorded may still draw into the surfaces, and a present may still read one:
  // both are submitted and finished first.
  if (any && g_vk.dev) {
    vk_gpu_sync_internal();
    p_vkQueueWaitIdle(g_vk.queue);
  }
  for (int i = 0; i < VK_WIDE_SLOTS; i++) free_slot(i);
  g_vk.wide_cur = -1;
}

bool vk_wide_pass_begin(VkCommandBuffer cb) {
  if (g_vk.wide_cur < 0 || !cb) return false;
  auto &w = g_vk.wide[g_vk.wide_cur];
  g_vk.perf.wide++;
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  const int S = g_vk.scale;
  vk_begin_pass(cb, w.img, w.ds_img, w.fb, uint32_t(S * g_vk.wide_w), uint32_t(S * 512));
  // The drawing area's rows limit the surface; its columns do not, the margins lie outside them.
  const int y1 = g_vk.da_y1 > 0 ? g_vk.da_y1 : 0;
  int h = (g_vk.da_y2 < 511 ? g_vk.da_y2 : 511) - y1 + 1;
  if (h < 0) h = 0;
  const VkRect2D r{{0, y1 * S}, {uint32_t(S * g_vk.wide_w), uint32_t(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &r);
  return true;
}

void vkb_wide_configure(int width, int offset) {
  if (!g_vk.ready || (width == g_vk.wide_w && offset == g_vk.wide_offset)) return;
  vk_flush_batches();
  if (width <= 0) {
    vk_wide_free_all();
    g_vk.wide_w = g_vk.wide_offset = 0;
    return;
  }
  // A new offset alone keeps the surfaces and what their margins hold.
  if (width != g_vk.wide_w) vk_wide_free_all();
  g_vk.wide_w = width;
  g_vk.wide_offset = offset;
}

void vkb_wide_set_target(int base) {
  if (!g_vk.ready) {
    g_vk.wide_cur = -1;
    return;
  }
  if (g_vk.wide_cur < 0 || g_vk.wide[g_vk.wide_cur].base != base) {
    // Batched primitives belong to the target that was current when they were drawn.
    vk_flush_batches();
    g_vk.wide_cur = surf_for(base);
  }
  g_vk.wide_cur_base = base;
}

void vkb_wide_disable_target() {
  if (g_vk.wide_cur < 0) return;
  vk_flush_batches();
  g_vk.wide_cur = -1;
}

void vkb_wide_clear(int base, int y, int h, u16 colour) {
  if (!g_vk.ready || g_vk.wide_w <= 0) return;
  vk_flush_batches();
  const int i = surf_for(base);
  if (i < 0) return;
  g_vk.perf.wclr++;
  uint32_t y0, y1;
  if (!clear_rows(y, h, &y0, &y1)) return;
  const VkClearRect r{{{0, int32_t(y0)}, {uint32_t(g_vk.scale * g_vk.wide_w), y1 - y0}}, 0, 1};
  clear_rects(i, &r, 1, colour);
}

void vkb_wide_clear_margins(int base, int y, int h, u16 colour, u32 flags) {
  if (!g_vk.ready || g_vk.wide_w <= 0 || g_vk.wide_offset <= 0) return;
  vk_flush_batches();
  const int i = surf_for(base);
  if (i < 0) return;
  g_vk.perf.wclr++;
  uint32_t y0, y1;
  if (!clear_rows(y, h, &y0, &y1)) return;
  const int Wd = g_vk.scale * g_vk.wide_w, O = g_vk.scale * g_vk.wide_offset;
  if (2 * O >= Wd) return;
  VkClearRect r[2];
  uint32_t n = 0;
  if (flags & 1) r[n++] = {{{0, int32_t(y0)}, {uint32_t(O), y1 - y0}}, 0, 1};
  if (flags & 2) r[n++] = {{{Wd - O, int32_t(y0)}, {uint32_t(O), y1 - y0}}, 0, 1};
  clear_rects(i, r, n, colour);
}

int vkb_render_wide_display(u32 *out, int pitch, int base, int y, int h) {
  if (!out || !g_vk.ready || g_vk.wide_w <= 0) return 0;
  const int i = vk_wide_find(base);
  if (i < 0) return 0;
  vk_flush_cpu_upload();
  vk_flush_batches();
  const int S = g_vk.scale;
  const int y0 = y * S < 0 ? 0 : y * S;
  int count = S * h;
  if (count > S * 512 - y0) count = S * 512 - y0;
  if (count <= 0) return 0;
  const int W = S * g_vk.wide_w;
  VkBuffer buf;
  VkDeviceMemory mem;
  void *map;
  if (!vk_make_staging(uint64_t(count) * uint64_t(W) * 4, &buf, &mem, &map)) return 0;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) {
    vk_staging_release(buf, mem);
    return 0;
  }
  auto &w = g_vk.wide[i];
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {0, y0, 0};
  c.imageExtent = {uint32_t(W), uint32_t(count), 1};
  p_vkCmdCopyImageToBuffer(cb, w.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  vk_img_to(w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  g_vk.work_pending = 1;
  vk_gpu_sync_internal();
  const uint8_t *src = static_cast<const uint8_t *>(map);
  for (int r = 0; r < count; r++) {
    u32 *row = reinterpret_cast<u32 *>(reinterpret_cast<uint8_t *>(out) + size_t(r) * size_t(pitch));
    for (int x = 0; x < W; x++) {
      const uint8_t *p = src + (size_t(r) * size_t(W) + size_t(x)) * 4;
      row[x] = 0xFF000000u | u32(p[0]) << 16 | u32(p[1]) << 8 | u32(p[2]);
    }
  }
  vk_staging_release(buf, mem);
  return count * W;
}
