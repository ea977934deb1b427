// Keeps the CPU copy of VRAM, the scaled image on the card and the raw mirror in step: CPU writes
// are queued and uploaded, drawn pixels are packed back into exact words and read back on demand.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_draw.h"
#include "render/vk/vk_policy.h"
#include "render/vram_copy.h"

// Half a scaled pixel, measured in VRAM pixels, less 1/64: scale 1 gives 0.484375 and scale 4
// gives 0.109375. It stays above zero for scales below 32.
static float bias() { return 0.5f / float(g_vk.scale) - 0.015625f; }

// Opens the render pass after a barrier that makes earlier attachment writes visible to it.
// Neither layout changes, so both images must already be in their attachment layouts. The viewport
// is set here but the scissor is not, so callers that draw set their own.
void vk_begin_pass(VkCommandBuffer cb, VkImage colour, VkImage ds, VkFramebuffer fb, uint32_t w, uint32_t h) {
  VkImageMemoryBarrier b[2] = {};
  for (auto &x : b) {
    x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  }
  b[0].image = ds;
  b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[1].image = colour;
  b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  // One call for both: a software driver finishes the work before each barrier it is given.
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         0, 0, nullptr, 0, nullptr, 2, b);
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = g_vk.rpass;
  rbi.framebuffer = fb;
  rbi.renderArea = {{0, 0}, {w, h}};
  p_vkCmdBeginRenderPass(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  // Kept in g_vk because draw_blit pushes the same guard to the shaders, which has to match this
  // pass's viewport.
  g_vk.pass_guard = vk_viewport_guard(w, h, g_vk.vp_max, g_vk.vp_bounds);
  const VkViewport vp = vk_guard_viewport(w, h, g_vk.pass_guard);
  p_vkCmdSetViewport(cb, 0, 1, &vp);
}

void vk_begin_vram_pass(VkCommandBuffer cb) {
  const uint32_t S = uint32_t(g_vk.scale);
  vk_begin_pass(cb, g_vk.vram_img, g_vk.ds_img, g_vk.fbo, 1024 * S, 512 * S);
}

// Takes the next descriptor set of the ring and points it at the view. Once the ring is used up it
// syncs first, as a set must not be rewritten while pending work uses it, and relies on that sync
// to restart the index. Callers must fetch the command buffer again afterwards.
static VkDescriptorSet next_blit_set(VkImageView view) {
  if (g_vk.ds_blit_idx > VK_BLIT_SETS - 1) vk_gpu_sync_internal();
  VkDescriptorSet set = g_vk.ds_blit_ring[g_vk.ds_blit_idx++];
  VkDescriptorImageInfo ii{g_vk.samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  p_vkUpdateDescriptorSets(g_vk.dev, 1, &w, 0, nullptr);
  return set;
}

// Push constants of the blit pipeline. src_div is the scale for the unscaled upload image and 1
// for the scaled scratch image, src_off is in scaled pixels, and rect is the half-open target in
// VRAM pixels. pad puts rect at byte 32.
struct blit_push {
  float bias;
  int32_t pass, set_mask, src_div, src_off[2];
  float guard;
  int32_t pad, rect[4];
};
static_assert(sizeof(blit_push) == 48);

// Takes a half-open rectangle in VRAM pixels and clips it to VRAM, since Vulkan forbids negative
// scissor offsets. At scale 2, columns -8 to 1030 become offset 0 and width 2048; a rectangle with
// nothing left gets size 0.
static void scissor(VkCommandBuffer cb, int x0, int y0, int x1_excl, int y1_excl) {
  const int S = g_vk.scale;
  const int x = x0 < 0 ? 0 : x0, y = y0 < 0 ? 0 : y0;
  int w = (x1_excl > 1024 ? 1024 : x1_excl) - x, h = (y1_excl > 512 ? 512 : y1_excl) - y;
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  const VkRect2D r{{x * S, y * S}, {uint32_t(w * S), uint32_t(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &r);
}

// Draws one blit pass; the render pass, descriptor set and scissor must already be in place. push
// is taken by value so the current pass's guard can replace the 1.0 callers put there. Without a
// pipeline nothing is drawn.
static void draw_blit(VkCommandBuffer cb, int stencil_mode, uint32_t reference, blit_push push) {
  VkPipeline p = vk_get_pipeline(2, 0, stencil_mode, 0);
  if (!p) return;
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
  g_vk.perf.pipe_binds++;
  p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
  push.guard = g_vk.pass_guard;
  p_vkCmdPushConstants(cb, g_vk.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                       &push);
  p_vkCmdDraw(cb, 6, 1, 0, 0);
  g_vk.perf.draw_calls++;
}





// Sends queued CPU writes to the card in two forms: exact words to raw_img, and RGBA bytes to
// up_img, which blits then enlarge into vram_img. As the raw mirror gets its words directly,
// uploads need no pack pass.
void vk_flush_cpu_upload() {
  if (g_vk.up.count == 0 || !g_vk.ready || !g_vk.vram) return;
  vk_upload_queue list = g_vk.up;
  // The queue is emptied before other work runs, so a nested call finds count 0 and returns.
  // Batches are drawn next, so the uploaded pixels land on top of them.
  g_vk.up.count = 0;
  vk_flush_batches();
  g_vk.perf.upload++;
  uint64_t pixels = 0;
  for (int i = 0; i < list.count; i++) {
    const vk_up_rect &r = list.rects[i];
    // Rounded up to an even pixel count so the next rectangle's 16-bit words start on a 4-byte
    // boundary: 3 by 3 pixels take 10 places, and the next begins at byte 20. The offset step in
    // the loop below must round the same way.
    pixels += (uint64_t(r.x1 - r.x0 + 1) * uint64_t(r.y1 - r.y0 + 1) + 1) & ~uint64_t(1);
  }
  VkBuffer a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
  VkDeviceMemory am = VK_NULL_HANDLE, bm = VK_NULL_HANDLE;
  void *amap = nullptr, *bmap = nullptr;
  if (pixels == 0 || !vk_make_staging(pixels * 2, &a, &am, &amap)) return;
  if (!vk_make_staging(pixels * 4, &b, &bm, &bmap)) {
    vk_defer_release(a, am);
    return;
  }
  VkBufferImageCopy ra[VK_UPLOAD_MAX_RECTS] = {}, rb[VK_UPLOAD_MAX_RECTS] = {};
  bool masked[VK_UPLOAD_MAX_RECTS] = {};  // some word of the rectangle has bit 15 set
  uint64_t offset = 0;
  for (int i = 0; i < list.count; i++) {
    const vk_up_rect &r = list.rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    u16 *words = static_cast<u16 *>(amap) + offset;
    uint8_t *rgba = static_cast<uint8_t *>(bmap) + offset * 4;
    u16 any = 0;
    for (int y = 0; y < h; y++) {
      const u16 *src = g_vk.vram + (size_t(r.y0 + y) << 10) + r.x0;
      std::memcpy(words + size_t(y) * w, src, size_t(w) * 2);
      for (int x = 0; x < w; x++) {
        const u16 v = src[x];
        any |= v;
        uint8_t *o = rgba + (size_t(y) * w + x) * 4;
        // Five-bit channels become multiples of 8 and bit 15 becomes full alpha: 0x801F gives 248,
        // 0, 0, 255.
        o[0] = uint8_t((v & 31) << 3);
        o[1] = uint8_t(((v >> 5) & 31) << 3);
        o[2] = uint8_t(((v >> 10) & 31) << 3);
        o[3] = (v & 0x8000) ? 255 : 0;
      }
    }
    masked[i] = (any & 0x8000) != 0;
    // Both copies go to the same unscaled place. The row length left at zero tells Vulkan that the
    // buffer rows are tightly packed, as written above.
    for (VkBufferImageCopy *c : {&ra[i], &rb[i]}) {
      c->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c->imageOffset = {r.x0, r.y0, 0};
      c->imageExtent = {uint32_t(w), uint32_t(h), 1};
    }
    ra[i].bufferOffset = offset * 2;
    rb[i].bufferOffset = offset * 4;
    offset += (uint64_t(w) * uint64_t(h) + 1) & ~uint64_t(1);
  }
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) {
    vk_defer_release(a, am);
    vk_defer_release(b, bm);
    return;
  }
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, a, g_vk.raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(list.count), ra);
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vk_img_to(g_vk.up_img, &g_vk.up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  p_vkCmdCopyBufferToImage(cb, b, g_vk.up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(list.count), rb);
  g_vk.work_pending = 1;
  // The recorded copies still read these buffers, so their release is deferred.
  vk_defer_release(a, am);
  vk_defer_release(b, bm);

  VkDescriptorSet set = next_blit_set(g_vk.up_view);
  cb = vk_work_cb();  // a full blit ring may have synchronised and closed the buffer
  if (!cb) return;
  vk_img_to(g_vk.up_img, &g_vk.up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  vk_begin_vram_pass(cb);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_blit, 0, 1, &set, 0, nullptr);
  for (int i = 0; i < list.count; i++) {
    const vk_up_rect &r = list.rects[i];
    scissor(cb, r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    g_vk.perf.blit++;
    // src_div is the scale because one up_img texel covers scale by scale target pixels. The first
    // pass puts stencil 0 over the rectangle, which removes old marks before the second pass sets
    // new ones.
    blit_push push{bias(), 1, 0, g_vk.scale, {0, 0}, 1.0f, 0, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
    draw_blit(cb, 0, 0, push);
    // The second pass marks the words with bit 15 set: none, nothing to mark.
    if (!masked[i]) continue;
    push.pass = 2;
    draw_blit(cb, 0, 1, push);
  }
  p_vkCmdEndRenderPass(cb);
  // The functions here leave vram_img in this layout when they finish, and move it again before
  // they draw to it or sample it.
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  g_vk.work_pending = 1;
  g_vk.gpu_dirty = 1;
}

// Grows the one box of pixels whose raw words are out of date. Corners are inclusive, and distant
// rectangles also take in what lies between: (0,0)-(15,15) and (100,100)-(115,115) give
// (0,0)-(115,115).
static void grow_pack_dirty(int x0, int y0, int x1, int y1) {
  vk_dirty_rect &d = g_vk.pack_dirty;
  if (!d.valid) {
    d = {1, x0, y0, x1, y1};
    return;
  }
  if (x0 < d.x0) d.x0 = x0;
  if (y0 < d.y0) d.y0 = y0;
  if (x1 > d.x1) d.x1 = x1;
  if (y1 > d.y1) d.y1 = y1;
}

// Rewrites the raw words of the dirty box from vram_img with the compute pipeline. It does not
// flush batches, so a caller that needs their pixels must draw them first.
void vk_pack_flush() {
  if (!g_vk.ready || !g_vk.pack_dirty.valid) return;
  const vk_dirty_rect r = g_vk.pack_dirty;
  g_vk.pack_dirty.valid = 0;
  g_vk.perf.pack++;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) return;
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_GENERAL);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.pipe_pack);
  g_vk.perf.pipe_binds++;
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_vk.pl_pack, 0, 1, &g_vk.ds_pack, 0, nullptr);
  const int32_t push[3] = {g_vk.scale, r.x0, r.y0};
  p_vkCmdPushConstants(cb, g_vk.pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
  // One group per 8 pixels each way, rounded up: 8 columns give (7 + 8) / 8 = 1 group and 9 give
  // 2. Only the scale and origin are pushed, so the box's size reaches the shader through these
  // counts alone.
  p_vkCmdDispatch(cb, uint32_t((r.x1 - r.x0 + 8) / 8), uint32_t((r.y1 - r.y0 + 8) / 8), 1);
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  g_vk.work_pending = 1;
}

// Reads all of VRAM back into the CPU copy when the card may hold newer pixels. If staging memory
// or a command buffer cannot be had, gpu_dirty stays set and the next call tries again.
void vk_refresh_cpu_copy() {
  if (!g_vk.ready || !g_vk.gpu_dirty || !g_vk.vram) return;
  // Queued words must reach the card first, or the full read-back would overwrite them with older
  // ones. With an empty queue this call returns without drawing batches, so they are flushed
  // separately.
  vk_flush_cpu_upload();
  vk_flush_batches();
  g_vk.pack_dirty = {1, 0, 0, 1023, 511};
  vk_pack_flush();
  VkBuffer buf;
  VkDeviceMemory mem;
  void *map;
  if (!vk_make_staging(1024 * 512 * 2, &buf, &mem, &map)) return;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) {
    vk_staging_release(buf, mem);
    return;
  }
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {1024, 512, 1};
  p_vkCmdCopyImageToBuffer(cb, g_vk.raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  g_vk.work_pending = 1;
  // The copy must finish on the card before the mapped memory is read. After that no work uses the
  // buffer, so it is released without deferral.
  vk_gpu_sync_internal();
  std::memcpy(g_vk.vram, map, 1024 * 512 * 2);
  vk_staging_release(buf, mem);
  g_vk.gpu_dirty = 0;
}

// Builds the colour and stencil clears for one word, with bit 15 going to both alpha and stencil.
// 0xFC1F gives red and blue 248/255, green 0, alpha 1 and stencil 1. Depth is left alone, as only
// the stencil aspect is named.
void vk_clear_word(u16 colour, VkClearAttachment att[2]) {
  att[0] = VkClearAttachment{};
  att[1] = VkClearAttachment{};
  att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  att[0].colorAttachment = 0;
  // The 5-bit channels times 8, on the grid drawn and uploaded pixels take.
  att[0].clearValue.color.float32[0] = float((colour & 31) << 3) / 255.0f;
  att[0].clearValue.color.float32[1] = float(((colour >> 5) & 31) << 3) / 255.0f;
  att[0].clearValue.color.float32[2] = float(((colour >> 10) & 31) << 3) / 255.0f;
  att[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
  att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  att[1].clearValue.depthStencil = {0.0f, uint32_t(colour >> 15)};
}

// A fill on the card, in order after everything queued or batched before it: the VRAM image's
// pixels and their stencil are cleared in place, as the console's fill writes the words, and the
// raw mirror takes the words from the pack pass. The rectangle wraps at column 1024 and row 512
// as the CPU copy's fill does.
void vk_fill_card(int x, int y, int w, int h, u16 colour) {
  if (!g_vk.ready || w <= 0 || h <= 0) return;
  vk_flush_cpu_upload();
  vk_flush_batches();
  // The masks also bring negative positions into range: -8 & 1023 is 1016. With the sizes capped
  // below, each axis wraps at most once.
  const int xs = x & 1023, ys = y & 511;
  w = w > 1024 ? 1024 : w;
  h = h > 512 ? 512 : h;
  const int right = xs + w, bottom = ys + h;
  // Inclusive rectangles in VRAM pixels: the part in place, then what wraps.
  int parts[4][4], n = 0;
  auto part = [&](int x0, int y0, int x1, int y1) {
    parts[n][0] = x0;
    parts[n][1] = y0;
    parts[n][2] = x1;
    parts[n][3] = y1;
    n++;
  };
  // For x 1000 and w 100, right is 1100: this part covers columns 1000 to 1023 and the wrapped one
  // 0 to 75, which is 1100 - 1025. Rows split the same way, and the last part is the corner where
  // both wrap.
  part(xs, ys, (right < 1024 ? right : 1024) - 1, (bottom < 512 ? bottom : 512) - 1);
  if (right > 1024) part(0, ys, right - 1025, (bottom < 512 ? bottom : 512) - 1);
  if (bottom > 512) part(xs, 0, (right < 1024 ? right : 1024) - 1, bottom - 513);
  if (right > 1024 && bottom > 512) part(0, 0, right - 1025, bottom - 513);
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) return;
  g_vk.perf.upload++;
  const int S = g_vk.scale;
  VkClearAttachment att[2];
  vk_clear_word(colour, att);
  VkClearRect rects[4] = {};
  for (int i = 0; i < n; i++) {
    rects[i].rect = {{parts[i][0] * S, parts[i][1] * S},
                     {uint32_t((parts[i][2] - parts[i][0] + 1) * S), uint32_t((parts[i][3] - parts[i][1] + 1) * S)}};
    rects[i].baseArrayLayer = 0;
    rects[i].layerCount = 1;
  }
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  vk_begin_vram_pass(cb);
  // This clear ignores the scissor and needs no pipeline, so the rectangles alone bound it.
  p_vkCmdClearAttachments(cb, 2, att, uint32_t(n), rects);
  p_vkCmdEndRenderPass(cb);
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  g_vk.work_pending = 1;
  for (int i = 0; i < n; i++) grow_pack_dirty(parts[i][0], parts[i][1], parts[i][2], parts[i][3]);
  g_vk.gpu_dirty = 1;
}

// Snapshots rectangles of the VRAM image (x, y, w, h in VRAM pixels, scaled) into the same places
// of the scratch image, then begins a VRAM pass that reads the snapshot through the blit pipeline;
// the caller sets the scissor. Null when no command buffer could be had.
static VkCommandBuffer begin_scratch_blit(const int (*rects)[4], int n) {
  const int S = g_vk.scale;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) return VK_NULL_HANDLE;
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vk_img_to(g_vk.scratch_img, &g_vk.scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageCopy ic[render_copy::kMaxPieces] = {};
  n = n < render_copy::kMaxPieces ? n : render_copy::kMaxPieces;
  for (int i = 0; i < n; i++) {
    ic[i].srcSubresource = ic[i].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    ic[i].srcOffset = ic[i].dstOffset = {rects[i][0] * S, rects[i][1] * S, 0};
    ic[i].extent = {uint32_t(rects[i][2] * S), uint32_t(rects[i][3] * S), 1};
  }
  // The pass that follows writes vram_img and cannot sample it as well, so the source pixels are
  // read from this snapshot.
  p_vkCmdCopyImage(cb, g_vk.vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_vk.scratch_img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), ic);
  g_vk.work_pending = 1;
  g_vk.perf.blit++;
  VkDescriptorSet set = next_blit_set(g_vk.scratch_view);
  cb = vk_work_cb();
  if (!cb) return VK_NULL_HANDLE;
  vk_img_to(g_vk.scratch_img, &g_vk.scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // The pass is left open: the caller ends it and moves vram_img back to the transfer-source
  // layout. After a null return there is no pass to end.
  vk_begin_vram_pass(cb);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_vk.pl_blit, 0, 1, &set, 0, nullptr);
  return cb;
}

// Marks the stencil of every pixel whose alpha holds the mask bit, over the pixels opaque
// textured batches covered without marking their bit-15 texels: a snapshot of them in the
// scratch image, copied back by the second blit pass (masked texels only, stencil 1, colour as
// it was).
void vk_settle_stencil() {
  if (!g_vk.ready || !g_vk.stencil_stale.valid) return;
  const vk_dirty_rect r = g_vk.stencil_stale;
  g_vk.stencil_stale.valid = 0;
  const int rect[1][4] = {{r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1}};
  VkCommandBuffer cb = begin_scratch_blit(rect, 1);
  if (!cb) return;
  scissor(cb, r.x0, r.y0, r.x1 + 1, r.y1 + 1);
  const blit_push push{bias(), 2, 0, 1, {0, 0}, 1.0f, 0, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
  // The colour does not change, so the raw mirror stays right and the pack box is not grown.
  draw_blit(cb, 0, 1, push);
  p_vkCmdEndRenderPass(cb);
  vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  g_vk.work_pending = 1;
}

// VRAM-to-VRAM copy on the card through the scratch snapshot, in the pieces and steps that keep
// the console's wrapping and row order; the CPU copy is repeated word for word so both agree until
// the next read-back replaces the CPU copy anyway.
void vk_copy_rect_card(int sx, int sy, int dx, int dy, int w, int h) {
  if (!g_vk.ready || w <= 0 || h <= 0) return;
  vk_flush_cpu_upload();
  vk_flush_batches();
  if (g_vk.mask_check) vk_settle_stencil();
  const int S = g_vk.scale;
  g_vk.perf.copy++;
  // Each step takes its own snapshot, so a later step reads what earlier steps wrote.
  render_copy::for_each_step(sx, sy, dx, dy, w, h, [S](const render_copy::Piece *p, int n) {
    int rects[render_copy::kMaxPieces][4];
    for (int i = 0; i < n; i++) {
      rects[i][0] = p[i].sx;
      rects[i][1] = p[i].sy;
      rects[i][2] = p[i].w;
      rects[i][3] = p[i].h;
    }
    VkCommandBuffer cb = begin_scratch_blit(rects, n);
    if (!cb) return;
    for (int i = 0; i < n; i++) {
      const render_copy::Piece &c = p[i];
      scissor(cb, c.dx, c.dy, c.dx + c.w, c.dy + c.h);
      // src_off leads from a target pixel back to its source: at scale 2, copying column 100 to
      // 300 gives -400, so scaled column 600 reads 200.
      blit_push push{bias(), 1, g_vk.mask_set, 1, {(c.sx - c.dx) * S, (c.sy - c.dy) * S}, 1.0f, 0,
                     {c.dx, c.dy, c.dx + c.w, c.dy + c.h}};
      // Same rule as the CPU loop below: with the mask check on, pixels whose bit 15 is set are
      // kept, so the draws use modes 1 and 2 with reference 0. With it off, mode 0 writes the
      // reference: mask_set for the whole piece, then 1 for masked texels.
      if (g_vk.mask_check) {
        draw_blit(cb, g_vk.mask_set ? 2 : 1, 0, push);
        push.pass = 2;
        draw_blit(cb, 2, 0, push);
      } else {
        draw_blit(cb, 0, uint32_t(g_vk.mask_set), push);
        push.pass = 2;
        draw_blit(cb, 0, 1, push);
      }
      grow_pack_dirty(c.dx, c.dy, c.dx + c.w - 1, c.dy + c.h - 1);
    }
    // Image copies are not allowed inside a render pass, so it ends before the next step takes its
    // snapshot.
    p_vkCmdEndRenderPass(cb);
    vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g_vk.work_pending = 1;
  });
  g_vk.gpu_dirty = 1;
  if (!g_vk.vram) return;
  const int cols = w > 1024 ? 1024 : w, rows = h > 512 ? 512 : h;
  const u16 set = g_vk.mask_set ? 0x8000 : 0;
  // A row is read whole before it is written, so an overlap within the row cannot feed on itself.
  // Rows still go from top to bottom: with no mask bits in play, copying three rows from row 0 to
  // row 1 puts row 0 into rows 1, 2 and 3.
  u16 line[1024];
  for (int r = 0; r < rows; r++) {
    const u16 *src = g_vk.vram + (size_t((sy + r) & 511) << 10);
    u16 *dst = g_vk.vram + (size_t((dy + r) & 511) << 10);
    for (int i = 0; i < cols; i++) line[i] = src[(sx + i) & 1023];
    for (int i = 0; i < cols; i++) {
      u16 &d = dst[(dx + i) & 1023];
      if (!g_vk.mask_check || !(d & 0x8000)) d = u16(line[i] | set);
    }
  }
}
