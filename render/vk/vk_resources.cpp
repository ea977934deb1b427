// Render targets, buffers, descriptors, pipelines, the work command buffer, staging buffers and
// GPU synchronisation of the Vulkan back end.
#include <cstring>
#include <initializer_list>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_policy.h"
#include "render/vk/vk_shaders.h"

// Picks the first memory type that satisfies both sides: its bit must be set in type_bits, and its
// properties must contain every flag in needed, extra flags being accepted. With type_bits 0b0110,
// type 0 is skipped even if its flags fit, and types 1 and 2 are tried in that order. Gives -1
// when nothing matches, which callers must test before using it as an index.
int vk_memory_type(uint32_t type_bits, VkMemoryPropertyFlags needed) {
  for (uint32_t i = 0; i < g_vk.memprops.memoryTypeCount; i++)
    if ((type_bits & (1u << i)) && (g_vk.memprops.memoryTypes[i].propertyFlags & needed) == needed) return int(i);
  return -1;
}

// Makes a single-mip, single-layer 2D image, binds device-local memory to it and adds a view over
// the given aspects. It releases nothing on failure: the handle whose creation failed is set to
// null and the earlier ones stay in the caller's fields, so that vk_destroy_render_targets can
// release what exists and skip the rest.
int vk_make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                  VkImage *img, VkDeviceMemory *mem, VkImageView *view) {
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {w, h, 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(g_vk.dev, &ii, nullptr, img) != VK_SUCCESS) {
    *img = VK_NULL_HANDLE;
    vk_say("image create failed");
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(g_vk.dev, *img, &req);
  // A result of -1 is converted to a huge index below, but the type < 0 test comes first in the
  // condition, so the allocation is not attempted with it.
  const int type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = uint32_t(type);
  if (type < 0 || p_vkAllocateMemory(g_vk.dev, &mai, nullptr, mem) != VK_SUCCESS) {
    *mem = VK_NULL_HANDLE;
    vk_say("image memory alloc failed");
    return 0;
  }
  p_vkBindImageMemory(g_vk.dev, *img, *mem, 0);
  // A null view pointer asks for image and memory alone; mem is still required.
  if (!view) return 1;
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = *img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {aspect, 0, 1, 0, 1};
  if (p_vkCreateImageView(g_vk.dev, &vi, nullptr, view) != VK_SUCCESS) {
    *view = VK_NULL_HANDLE;
    vk_say("image view failed");
    return 0;
  }
  return 1;
}

// Makes a vertex buffer that stays mapped for its whole life, so vertices are written straight
// through the returned pointer. As in vk_make_image, a failure leaves the earlier handles in place
// for the teardown.
static int create_buffer_mapped(VkDeviceSize size, VkBuffer *buf, VkDeviceMemory *mem, void **map) {
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (p_vkCreateBuffer(g_vk.dev, &bi, nullptr, buf) != VK_SUCCESS) {
    *buf = VK_NULL_HANDLE;
    vk_say("vertex buffer failed");
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetBufferMemoryRequirements(g_vk.dev, *buf, &req);
  // Coherent memory makes CPU writes visible to the card without explicit flushes; a merely
  // host-visible type would need a vkFlushMappedMemoryRanges after each write.
  const int type =
      vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = uint32_t(type);
  if (type < 0 || p_vkAllocateMemory(g_vk.dev, &mai, nullptr, mem) != VK_SUCCESS) {
    *mem = VK_NULL_HANDLE;
    vk_say("vertex buffer memory failed");
    return 0;
  }
  p_vkBindBufferMemory(g_vk.dev, *buf, *mem, 0);
  if (p_vkMapMemory(g_vk.dev, *mem, 0, VK_WHOLE_SIZE, 0, map) != VK_SUCCESS) {
    *map = nullptr;
    vk_say("vertex buffer memory failed");
    return 0;
  }
  return 1;
}

// Returns the command buffer that is open for recording, allocating and beginning one on the first
// call after a submit. Callers thus append to one stream and their commands run in recording
// order. The result is null when there is no pool or the allocation fails, so it has to be tested
// before recording.
VkCommandBuffer vk_work_cb() {
  if (g_vk.work_cb) return g_vk.work_cb;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = g_vk.work_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  if (!g_vk.work_pool || p_vkAllocateCommandBuffers(g_vk.dev, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(cb, &bi);
  // Stored once recording has begun, so a non-null work_cb means an open buffer that
  // vk_submit_work may end.
  g_vk.work_cb = cb;
  g_vk.perf.oneshot++;
  return cb;
}

// Derives the first half of a barrier from the layout an image is leaving: which accesses must be
// finished and in which stages they may have happened. Shader layouts name all commands because
// both fragment and compute shaders read these images. The default, which covers an undefined
// layout, has nothing to wait for.
static void src_of(VkImageLayout l, VkAccessFlags *access, VkPipelineStageFlags *stage) {
  switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
      *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      return;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      return;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      *access = VK_ACCESS_SHADER_READ_BIT;
      *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      return;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      *access = VK_ACCESS_TRANSFER_READ_BIT;
      *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      return;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      *access = VK_ACCESS_TRANSFER_WRITE_BIT;
      *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      return;
    default:
      *access = 0;
      *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  }
}

// Records a layout change for a colour image and notes the new layout in *tracked. The note is
// made at recording time, not when the card runs the barrier, so it is right only while work is
// submitted in the order it was recorded. If no command buffer can be had, *tracked keeps the old
// layout and the next call tries again.
void vk_img_to(VkImage img, VkImageLayout *tracked, VkImageLayout target) {
  // An image already in the target layout gets no barrier, so this call orders nothing between two
  // uses in the same layout.
  if (*tracked == target) return;
  VkCommandBuffer cb = vk_work_cb();
  if (!cb) return;
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.oldLayout = *tracked;
  b.newLayout = target;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = img;
  // Colour aspect only: the depth-stencil image cannot go through here, and
  // vk_create_render_targets writes its barriers by hand.
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkPipelineStageFlags src_stage, dst_stage;
  src_of(*tracked, &b.srcAccessMask, &src_stage);
  switch (target) {
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      dst_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      dst_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      dst_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      break;
    case VK_IMAGE_LAYOUT_GENERAL:
      // The pack pass writes the raw mirror from the compute stage.
      b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      dst_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      break;
    // Other targets are treated as being read by shaders, which is what the shader-read-only
    // layout needs.
    default:
      b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
      dst_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  }
  p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
  *tracked = target;
}

// Ends the open command buffer and queues it without a fence. Completion is learned later, either
// from an idle queue in vk_gpu_sync_internal or from the caller of vk_retire_slot, so the buffer
// goes on the spent list instead of being freed while the card may still run it.
void vk_submit_work() {
  if (!g_vk.dev || !g_vk.work_cb) return;
  p_vkEndCommandBuffer(g_vk.work_cb);
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &g_vk.work_cb;
  p_vkQueueSubmit(g_vk.queue, 1, &si, VK_NULL_HANDLE);
  g_vk.perf.submit++;
  if (g_vk.spent_n < 64) g_vk.spent_cb[g_vk.spent_n++] = g_vk.work_cb;
  // Clearing work_cb makes the next vk_work_cb call open a fresh buffer, while work_pending tells
  // vk_gpu_sync_internal that there is something to wait for.
  g_vk.work_cb = VK_NULL_HANDLE;
  g_vk.work_pending = 1;
}

// Frees a list's command buffers and hands its staging buffers back to the cache. The card must
// have finished with all of them, since the next vk_make_staging may give the same memory to a new
// writer. The count is tested first because Vulkan does not accept freeing zero command buffers.
static void give_back(vk_state::retire_list &r) {
  if (r.cb_n) p_vkFreeCommandBuffers(g_vk.dev, g_vk.work_pool, uint32_t(r.cb_n), r.cb);
  r.cb_n = 0;
  for (int i = 0; i < r.buf_n; i++) vk_staging_release(r.buf[i], r.mem[i]);
  r.buf_n = 0;
}

// Rotates one slot of the deferred-release scheme. What the slot held from its previous round is
// given back, then the command buffers and staging buffers spent since are moved into it, to be
// given back when the slot comes round again. The caller must know that the card has finished the
// slot's previous work.
void vk_retire_slot(int slot) {
  vk_state::retire_list &r = g_vk.retire[slot];
  give_back(r);
  // Work still being recorded keeps its buffers until it is submitted behind a later fence.
  if (g_vk.work_cb) return;
  std::memcpy(r.cb, g_vk.spent_cb, sizeof(VkCommandBuffer) * size_t(g_vk.spent_n));
  r.cb_n = g_vk.spent_n;
  g_vk.spent_n = 0;
  std::memcpy(r.buf, g_vk.pending_buf, sizeof(VkBuffer) * size_t(g_vk.pending_n));
  std::memcpy(r.mem, g_vk.pending_mem, sizeof(VkDeviceMemory) * size_t(g_vk.pending_n));
  r.buf_n = g_vk.pending_n;
  g_vk.pending_n = 0;
}

// Submits the open work, waits until the queue is idle and takes back everything the card was
// using: command buffers, staging buffers, blit descriptor sets and vertex space. Any command
// buffer obtained from vk_work_cb before this call is invalid afterwards, so callers must fetch a
// new one.
void vk_gpu_sync_internal() {
  if (!g_vk.dev) return;
  g_vk.perf.sync++;
  vk_submit_work();
  if (g_vk.work_pending) {
    const uint64_t t0 = SDL_GetPerformanceCounter();
    p_vkQueueWaitIdle(g_vk.queue);
    // Converts counter ticks to microseconds, multiplying before dividing to keep the fraction:
    // 30000 ticks of a 10 MHz counter give 3000.
    g_vk.perf.wait_us += (SDL_GetPerformanceCounter() - t0) * 1000000ull / SDL_GetPerformanceFrequency();
    // Spent command buffers go back to the pool so a long run does not accumulate them.
    for (vk_state::retire_list &r : g_vk.retire) give_back(r);
    if (g_vk.spent_n) p_vkFreeCommandBuffers(g_vk.dev, g_vk.work_pool, uint32_t(g_vk.spent_n), g_vk.spent_cb);
    g_vk.spent_n = 0;
    // Allowed here because vk_submit_work has cleared work_cb and the queue is idle, so no buffer
    // of the pool is being recorded or run.
    p_vkResetCommandPool(g_vk.dev, g_vk.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
    g_vk.work_pending = 0;
  }
  // These buffers were parked by vk_defer_release and not yet taken by a retire slot. The work
  // that used them has been waited for above, so the cache may hand them out again.
  for (int i = 0; i < g_vk.pending_n; i++) vk_staging_release(g_vk.pending_buf[i], g_vk.pending_mem[i]);
  g_vk.pending_n = 0;
  // With nothing in flight every set in the ring may be rewritten, so the ring starts again from
  // its first entry.
  g_vk.ds_blit_idx = 0;
  // Compact the vertex buffers: the open batches move to the start.
  if (g_vk.vmap && g_vk.vbase) {
    // Positions count vertices, so they are scaled by the stride to get bytes. The ranges may
    // overlap, hence memmove: with vbase 300 and vcount 500, vertices 300 to 799 move to 0 to 499.
    // Doing this before the wait would overwrite vertices that submitted draws still read.
    std::memmove(g_vk.vmap, static_cast<char *>(g_vk.vmap) + size_t(g_vk.vbase) * VK_GEO_STRIDE,
                 size_t(g_vk.vcount) * VK_GEO_STRIDE);
    g_vk.vbase = 0;
  }
  // The textured buffer is divided into regions of VK_TEX_REGION_VERTS vertices, so its open batch
  // moves to the start of the current region and not to the start of the buffer. In region 1 that
  // is vertex VK_TEX_REGION_VERTS.
  const uint32_t region = g_vk.tex_region * VK_TEX_REGION_VERTS;
  if (g_vk.tmap && g_vk.tbase != region) {
    std::memmove(static_cast<char *>(g_vk.tmap) + size_t(region) * VK_TEX_STRIDE,
                 static_cast<char *>(g_vk.tmap) + size_t(g_vk.tbase) * VK_TEX_STRIDE, size_t(g_vk.tcount) * VK_TEX_STRIDE);
    g_vk.tbase = region;
  }
}

// Hands out a mapped transfer buffer of at least size bytes, reusing the tightest free one in the
// cache. With free entries of 64, 256 and 1024 KB, a request for 100 KB takes the 256 KB one. Its
// contents are left over from earlier use. Returns 0 with the outputs untouched on failure;
// otherwise the caller owes a vk_staging_release, or a vk_defer_release if the card will use the
// buffer.
int vk_make_staging(uint64_t size, VkBuffer *buf, VkDeviceMemory *mem, void **map) {
  int best = -1;
  for (int i = 0; i < VK_STAGING_CACHE; i++) {
    const vk_staging_entry &e = g_vk.staging[i];
    if (e.buf && !e.in_use && e.size >= size && (best < 0 || e.size < g_vk.staging[best].size)) best = i;
  }
  if (best >= 0) {
    vk_staging_entry &e = g_vk.staging[best];
    e.in_use = 1;
    *buf = e.buf;
    *mem = e.mem;
    *map = e.map;
    return 1;
  }
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  // Both directions are enabled because a cached buffer may serve an upload one time and a
  // readback the next.
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer b = VK_NULL_HANDLE;
  if (p_vkCreateBuffer(g_vk.dev, &bi, nullptr, &b) != VK_SUCCESS) return 0;
  VkMemoryRequirements req;
  p_vkGetBufferMemoryRequirements(g_vk.dev, b, &req);
  const int type =
      vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = uint32_t(type);
  VkDeviceMemory m = VK_NULL_HANDLE;
  if (type < 0 || p_vkAllocateMemory(g_vk.dev, &mai, nullptr, &m) != VK_SUCCESS) {
    // Nothing is recorded in g_vk yet, so a failure from here on must undo its own steps;
    // vk_destroy_render_targets would not find these handles.
    p_vkDestroyBuffer(g_vk.dev, b, nullptr);
    return 0;
  }
  p_vkBindBufferMemory(g_vk.dev, b, m, 0);
  void *p = nullptr;
  if (p_vkMapMemory(g_vk.dev, m, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) {
    p_vkDestroyBuffer(g_vk.dev, b, nullptr);
    p_vkFreeMemory(g_vk.dev, m, nullptr);
    return 0;
  }
  // The new buffer takes the first empty cache slot, already marked in use. When the cache is full
  // it is still returned, but stays unlisted, and vk_staging_release destroys it instead of
  // keeping it.
  for (int i = 0; i < VK_STAGING_CACHE; i++) {
    if (!g_vk.staging[i].buf) {
      g_vk.staging[i] = {b, m, size, p, 1};
      break;
    }
  }
  g_vk.perf.alloc++;
  // Whole kilobytes, rounded down: a 1500-byte buffer adds 1 and one of 500 bytes adds 0.
  g_vk.perf.alloc_kb += uint32_t(size / 1024);
  *buf = b;
  *mem = m;
  *map = p;
  return 1;
}

// Finds the cache slot holding buf, or -1 if it is unlisted. The handle must not be null, because
// an empty slot holds null too and would match.
static int cached(VkBuffer buf) {
  for (int i = 0; i < VK_STAGING_CACHE; i++)
    if (g_vk.staging[i].buf == buf) return i;
  return -1;
}

// Ends one use of a staging buffer. A cached one stays mapped and merely becomes free for
// vk_make_staging; an unlisted one is destroyed on the spot. Either way the card must be done with
// it; if it is not, use vk_defer_release.
void vk_staging_release(VkBuffer buf, VkDeviceMemory mem) {
  const int i = cached(buf);
  if (i >= 0) {
    g_vk.staging[i].in_use = 0;
    return;
  }
  p_vkUnmapMemory(g_vk.dev, mem);
  p_vkDestroyBuffer(g_vk.dev, buf, nullptr);
  p_vkFreeMemory(g_vk.dev, mem, nullptr);
}

// Destroys a staging buffer even if it is cached, and empties its slot so that vk_make_staging
// cannot hand out the dead handle.
void vk_staging_destroy(VkBuffer buf, VkDeviceMemory mem) {
  const int i = cached(buf);
  p_vkUnmapMemory(g_vk.dev, mem);
  p_vkDestroyBuffer(g_vk.dev, buf, nullptr);
  p_vkFreeMemory(g_vk.dev, mem, nullptr);
  if (i >= 0) g_vk.staging[i] = {};
}

// Parks a staging buffer that recorded commands still refer to, until vk_retire_slot or
// vk_gpu_sync_internal takes it over. A full list forces a complete sync, which submits the open
// work and empties the list, so a command buffer fetched before this call may no longer be valid
// after it.
void vk_defer_release(VkBuffer buf, VkDeviceMemory mem) {
  if (g_vk.pending_n >= VK_PENDING_MAX) vk_gpu_sync_internal();
  g_vk.pending_buf[g_vk.pending_n] = buf;
  g_vk.pending_mem[g_vk.pending_n] = mem;
  g_vk.pending_n++;
}

// Prints nothing on failure; vk_create_render_targets tests the handles for null and reports.
static VkShaderModule make_module(const vk_spirv &spv) {
  VkShaderModuleCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  ci.codeSize = spv.size;
  ci.pCode = spv.code;
  VkShaderModule m = VK_NULL_HANDLE;
  p_vkCreateShaderModule(g_vk.dev, &ci, nullptr, &m);
  return m;
}

// Builds one of two shapes: a single sampled image for fragment shaders, or, for the pack pass, a
// sampled image plus a storage image for the compute shader. The second binding is filled in
// either case, but bindingCount hides it when pack is 0.
static VkDescriptorSetLayout make_dsl(int pack) {
  VkDescriptorSetLayoutBinding b[2] = {};
  b[0].binding = 0;
  b[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  b[0].descriptorCount = 1;
  b[0].stageFlags = pack ? VK_SHADER_STAGE_COMPUTE_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
  b[1].binding = 1;
  b[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  b[1].descriptorCount = 1;
  b[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  ci.bindingCount = pack ? 2 : 1;
  ci.pBindings = b;
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  if (p_vkCreateDescriptorSetLayout(g_vk.dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

// One push constant range starting at offset 0 for the given stages. A null dsl makes a layout
// without descriptor sets, as the untextured geometry needs.
static VkPipelineLayout make_pl(VkDescriptorSetLayout dsl, VkShaderStageFlags stages, uint32_t push_bytes) {
  VkPushConstantRange range{stages, 0, push_bytes};
  VkPipelineLayoutCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  ci.setLayoutCount = dsl ? 1 : 0;
  ci.pSetLayouts = dsl ? &dsl : nullptr;
  ci.pushConstantRangeCount = 1;
  ci.pPushConstantRanges = &range;
  VkPipelineLayout l = VK_NULL_HANDLE;
  if (p_vkCreatePipelineLayout(g_vk.dev, &ci, nullptr, &l) != VK_SUCCESS) return VK_NULL_HANDLE;
  return l;
}

// Points a binding at a view through the shared nearest sampler, which must therefore exist
// already. The layout is a promise, not a transition: the image has to be in it whenever a draw or
// dispatch uses the set.
static void write_sampled(VkDescriptorSet set, uint32_t binding, VkImageView view, VkImageLayout layout) {
  VkDescriptorImageInfo ii{g_vk.samp, view, layout};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = binding;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  p_vkUpdateDescriptorSets(g_vk.dev, 1, &w, 0, nullptr);
}

// Builds everything drawing needs, each step relying on the handles before it, then clears the new
// targets and uploads the whole of VRAM. g_vk.scale and g_vk.vram_img must be set beforehand. On
// failure it prints one line and returns 0, leaving what was made for vk_destroy_render_targets.
int vk_create_render_targets() {
  // VRAM is 1024 by 512 at native size, so a scale of 4 gives targets of 4096 by 2048. The raw
  // mirror and the upload image stay at native size.
  const uint32_t S = uint32_t(g_vk.scale), W = 1024 * S, H = 512 * S;
  VkDevice d = g_vk.dev;
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.image = g_vk.vram_img;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = VK_FORMAT_R8G8B8A8_UNORM;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (p_vkCreateImageView(d, &vi, nullptr, &g_vk.vram_view) != VK_SUCCESS) {
    g_vk.vram_view = VK_NULL_HANDLE;
    vk_say("vram image view failed");
    return 0;
  }
  // The raw mirror keeps 16-bit words as integers, so shaders read exact values. It is cleared by
  // a transfer, written by the pack pass as a storage image and sampled by textured draws, hence
  // the usage flags.
  if (!vk_make_image(VK_FORMAT_R16_UINT, 1024, 512,
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                         VK_IMAGE_USAGE_STORAGE_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT, &g_vk.raw_img, &g_vk.raw_mem, &g_vk.raw_view))
    return 0;
  VkFormatProperties fp24{}, fp32{};
  // Vulkan promises depth-stencil attachment support for at least one of these two formats but not
  // for both, so the card is asked about each.
  p_vkGetPhysicalDeviceFormatProperties(g_vk.phys, VK_FORMAT_D24_UNORM_S8_UINT, &fp24);
  p_vkGetPhysicalDeviceFormatProperties(g_vk.phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &fp32);
  g_vk.ds_format =
      vk_pick_stencil_format(fp24.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT,
                             fp32.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
  // The view covers depth and stencil: the render pass attachment of a combined format needs both.
  if (!vk_make_image(g_vk.ds_format, W, H,
                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                     VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &g_vk.ds_img, &g_vk.ds_mem, &g_vk.ds_view))
    return 0;
  if (!vk_make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT, &g_vk.scratch_img, &g_vk.scratch_mem, &g_vk.scratch_view))
    return 0;
  if (!vk_make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                     VK_IMAGE_ASPECT_COLOR_BIT, &g_vk.up_img, &g_vk.up_mem, &g_vk.up_view))
    return 0;
  // Must match the initialLayout given in vk_make_image, because vk_img_to takes the old layout of
  // its first barrier from these fields.
  g_vk.raw_layout = g_vk.scratch_layout = g_vk.up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

  if (VkCommandBuffer cb = vk_work_cb()) {
    const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // A clear needs the transfer layout, and the textured descriptor set expects the shader-read
    // layout, so the mirror goes through both. vk_img_to records into the same cb, which keeps the
    // three commands in order.
    vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    p_vkCmdClearColorImage(cb, g_vk.raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour);
    vk_img_to(g_vk.raw_img, &g_vk.raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The scratch and upload images are only ever sampled where they were written, but they must
    // be in a defined layout for their first sampling transition.
    const VkImageSubresourceRange ds{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = g_vk.ds_img;
    b.subresourceRange = ds;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    // The render pass loads the stencil instead of clearing it, so it needs defined contents
    // before the first draw; every pixel starts with its stencil bit at 0.
    const VkClearDepthStencilValue zero_ds{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, g_vk.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero_ds, 1, &ds);
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    g_vk.work_pending = 1;
  }

  VkAttachmentDescription att[2] = {};
  att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  att[0].samples = VK_SAMPLE_COUNT_1_BIT;
  // Colour is loaded and stored because the target is VRAM itself: each pass adds to what earlier
  // ones left. Equal initial and final layouts mean that the pass makes no transition, so the
  // image must already be in the colour attachment layout when it begins.
  att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att[1].format = g_vk.ds_format;
  att[1].samples = VK_SAMPLE_COUNT_1_BIT;
  // Depth contents are discarded since no pipeline enables the depth test. The stencil is loaded
  // and stored, as its bit for each pixel must last from one pass to the next.
  att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &cref;
  sub.pDepthStencilAttachment = &dref;
  VkRenderPassCreateInfo rpi{};
  rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rpi.attachmentCount = 2;
  rpi.pAttachments = att;
  rpi.subpassCount = 1;
  rpi.pSubpasses = &sub;
  if (p_vkCreateRenderPass(d, &rpi, nullptr, &g_vk.rpass) != VK_SUCCESS) {
    g_vk.rpass = VK_NULL_HANDLE;
    vk_say("render pass failed");
    return 0;
  }
  VkImageView views[2] = {g_vk.vram_view, g_vk.ds_view};
  VkFramebufferCreateInfo fbi{};
  fbi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fbi.renderPass = g_vk.rpass;
  fbi.attachmentCount = 2;
  fbi.pAttachments = views;
  fbi.width = W;
  fbi.height = H;
  fbi.layers = 1;
  if (p_vkCreateFramebuffer(d, &fbi, nullptr, &g_vk.fbo) != VK_SUCCESS) {
    g_vk.fbo = VK_NULL_HANDLE;
    vk_say("framebuffer failed");
    return 0;
  }
  VkSamplerCreateInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // Nearest filtering is required for the integer raw mirror, which cannot be filtered linearly.
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (p_vkCreateSampler(d, &si, nullptr, &g_vk.samp) != VK_SUCCESS) {
    g_vk.samp = VK_NULL_HANDLE;
    vk_say("sampler failed");
    return 0;
  }
  // The comma expression prints the message and then yields 0 as the return value.
  if (!(g_vk.dsl_tex = make_dsl(0))) return vk_say("dsl tex"), 0;
  if (!(g_vk.dsl_blit = make_dsl(0))) return vk_say("dsl blit"), 0;
  if (!(g_vk.dsl_pack = make_dsl(1))) return vk_say("dsl pack"), 0;
  // The pool must cover ds_tex, ds_pack and the blit ring, each set using one sampled image. Of
  // the 66 sets two are taken first, so VK_BLIT_SETS can be at most 64 without enlarging both
  // numbers.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
  VkDescriptorPoolCreateInfo dpi{};
  dpi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dpi.maxSets = 66;
  dpi.poolSizeCount = 2;
  dpi.pPoolSizes = sizes;
  if (p_vkCreateDescriptorPool(d, &dpi, nullptr, &g_vk.dpool) != VK_SUCCESS) {
    g_vk.dpool = VK_NULL_HANDLE;
    vk_say("desc pool");
    return 0;
  }
  VkDescriptorSetLayout two[2] = {g_vk.dsl_tex, g_vk.dsl_pack};
  VkDescriptorSet two_sets[2];
  VkDescriptorSetAllocateInfo dai{};
  dai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dai.descriptorPool = g_vk.dpool;
  dai.descriptorSetCount = 2;
  dai.pSetLayouts = two;
  if (p_vkAllocateDescriptorSets(d, &dai, two_sets) != VK_SUCCESS) return vk_say("desc set alloc"), 0;
  g_vk.ds_tex = two_sets[0];
  g_vk.ds_pack = two_sets[1];
  // The allocation call reads one layout per set, so the same layout is repeated for the whole
  // ring.
  VkDescriptorSetLayout blit_layouts[VK_BLIT_SETS];
  for (auto &l : blit_layouts) l = g_vk.dsl_blit;
  dai.descriptorSetCount = VK_BLIT_SETS;
  dai.pSetLayouts = blit_layouts;
  if (p_vkAllocateDescriptorSets(d, &dai, g_vk.ds_blit_ring) != VK_SUCCESS) return vk_say("blit set alloc"), 0;
  // These two sets are written once and keep their images. Textured draws read the raw mirror,
  // while the pack pass reads the scaled VRAM image.
  write_sampled(g_vk.ds_tex, 0, g_vk.raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  write_sampled(g_vk.ds_pack, 0, g_vk.vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  {
    // Storage images are accessed in the general layout and use no sampler. The mirror must
    // therefore be moved to that layout before the pack pass and back to shader-read before
    // textured draws.
    VkDescriptorImageInfo ii{VK_NULL_HANDLE, g_vk.raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = g_vk.ds_pack;
    w.dstBinding = 1;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(d, 1, &w, 0, nullptr);
  }
  // A push must name the same stages as its layout. The sizes are in bytes and have to match the
  // shaders' blocks; the largest, 48, is well within the 128 bytes every Vulkan device offers.
  const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if (!(g_vk.pl_geo = make_pl(VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 16))) return vk_say("pl geo"), 0;
  if (!(g_vk.pl_tex = make_pl(g_vk.dsl_tex, vf, 48))) return vk_say("pl tex"), 0;
  if (!(g_vk.pl_blit = make_pl(g_vk.dsl_blit, vf, 48))) return vk_say("pl blit"), 0;
  if (!(g_vk.pl_pack = make_pl(g_vk.dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 12))) return vk_say("pl pack"), 0;
  // These modules are kept because vk_get_pipeline builds graphics pipelines on demand. The pack
  // module serves one pipeline built right here, so it is destroyed straight after, whether or not
  // that succeeded.
  g_vk.mod_geo_v = make_module(spv_geo_vert);
  g_vk.mod_geo_f = make_module(spv_geo_frag);
  g_vk.mod_tex_v = make_module(spv_geo_tex_vert);
  g_vk.mod_tex_f = make_module(spv_geo_tex_frag);
  g_vk.mod_blit_v = make_module(spv_blit_vert);
  g_vk.mod_blit_f = make_module(spv_blit_frag);
  if (!g_vk.mod_geo_v || !g_vk.mod_geo_f || !g_vk.mod_tex_v || !g_vk.mod_tex_f || !g_vk.mod_blit_v || !g_vk.mod_blit_f)
    return vk_say("shader module failed"), 0;
  VkShaderModule pack_mod = make_module(spv_pack_comp);
  if (!pack_mod) return vk_say("pack module failed"), 0;
  VkComputePipelineCreateInfo cpi{};
  cpi.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  cpi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  cpi.stage.module = pack_mod;
  cpi.stage.pName = "main";
  cpi.layout = g_vk.pl_pack;
  const VkResult pr = p_vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpi, nullptr, &g_vk.pipe_pack);
  p_vkDestroyShaderModule(d, pack_mod, nullptr);
  if (pr != VK_SUCCESS) {
    g_vk.pipe_pack = VK_NULL_HANDLE;
    return vk_say("pack pipeline failed"), 0;
  }
  if (!create_buffer_mapped(VkDeviceSize(VK_GEO_VERTS) * VK_GEO_STRIDE, &g_vk.vbuf, &g_vk.vbuf_mem, &g_vk.vmap)) return 0;
  if (!create_buffer_mapped(VkDeviceSize(VK_TEX_VERTS) * VK_TEX_STRIDE, &g_vk.tbuf, &g_vk.tbuf_mem, &g_vk.tmap)) return 0;

  // Submits the clears recorded above and waits for them, so the first upload starts with an idle
  // queue and no pending buffers.
  vk_gpu_sync_internal();
  g_vk.ready = 1;
  g_vk.up.count = 0;
  // The upload list is emptied and given one rectangle with inclusive corners, 0,0 to 1023,511,
  // which is all of VRAM. The flush then fills the card's image from the CPU copy.
  vk_up_add(&g_vk.up, 0, 0, 1023, 511, true, nullptr, nullptr);
  vk_flush_cpu_upload();
  return 1;
}

// Returns the pipeline for a combination of states, building it on first use and keeping it in
// pipe_cache. Class 0 is untextured geometry, 1 textured, and other values the blit. A failed
// build returns null and is not cached, so the next request tries again; callers must test for
// null.
VkPipeline vk_get_pipeline(int cls, int blend, int stencil, int colour_off, int filter) {
  // Filtering concerns the textured fragment shader alone. Forcing it to 0 elsewhere keeps
  // identical pipelines from being built under several indices.
  if (cls != 1) filter = 0;
  const int index = vk_pipe_index(cls, blend, stencil, colour_off, filter);
  if (g_vk.pipe_cache[index]) return g_vk.pipe_cache[index];
  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (auto &s : stages) {
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.pName = "main";
  }
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[0].module = cls == 0 ? g_vk.mod_geo_v : (cls == 1 ? g_vk.mod_tex_v : g_vk.mod_blit_v);
  stages[1].module = cls == 0 ? g_vk.mod_geo_f : (cls == 1 ? g_vk.mod_tex_f : g_vk.mod_blit_f);
  const int32_t filter_value = filter;
  // The filter becomes specialization constant 0 of the fragment shader. It is fixed when the
  // pipeline is built, which is why it is part of the cache index.
  const VkSpecializationMapEntry filter_entry{0, 0, sizeof filter_value};
  const VkSpecializationInfo filter_spec{1, &filter_entry, sizeof filter_value, &filter_value};
  if (cls == 1) stages[1].pSpecializationInfo = &filter_spec;

  VkVertexInputBindingDescription binding{0, cls == 0 ? VK_GEO_STRIDE : VK_TEX_STRIDE, VK_VERTEX_INPUT_RATE_VERTEX};
  // Both classes end with the six groups of the exact triangle setup (render/exact_triangle.h).
  const VkFormat v4 = VK_FORMAT_R32G32B32A32_SFLOAT;
  // Offsets are in bytes and must agree with the code that writes the vertices and with the
  // shader's locations. The last group starts at 104 and takes 16 bytes, so a vertex uses 120
  // bytes.
  const VkVertexInputAttributeDescription geo_attrs[] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, v4, 8},  {2, 0, v4, 24},  {3, 0, v4, 40},
      {4, 0, v4, 56},                     {5, 0, v4, 72}, {6, 0, v4, 88}, {7, 0, v4, 104}};
  // The same rule holds for textured vertices: the last group starts at 156, so 172 bytes are
  // used. A field added in the middle shifts every later offset and also changes the attribute
  // count below.
  const VkVertexInputAttributeDescription tex_attrs[] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, 0},  {1, 0, VK_FORMAT_R32G32_SFLOAT, 8},
      {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}, {3, 0, VK_FORMAT_R32G32_SFLOAT, 32},
      {4, 0, VK_FORMAT_R32G32_SFLOAT, 40}, {5, 0, VK_FORMAT_R32_SFLOAT, 48},
      {6, 0, VK_FORMAT_R32_SFLOAT, 52},    {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56},
      {8, 0, VK_FORMAT_R32_SFLOAT, 72},    {9, 0, v4, 76},  {10, 0, v4, 92}, {11, 0, v4, 108},
      {12, 0, v4, 124}, {13, 0, v4, 140}, {14, 0, v4, 156}};
  VkPipelineVertexInputStateCreateInfo vin{};
  vin.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  // The blit class binds no vertex buffer, so its vertex shader receives no attributes.
  if (cls != 2) {
    vin.vertexBindingDescriptionCount = 1;
    vin.pVertexBindingDescriptions = &binding;
    vin.vertexAttributeDescriptionCount = cls == 0 ? 8 : 15;
    vin.pVertexAttributeDescriptions = cls == 0 ? geo_attrs : tex_attrs;
  }
  VkPipelineInputAssemblyStateCreateInfo ia{};
  ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{};
  vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are given, since viewport and scissor are dynamic and are set while recording.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  // Triangles of either winding are drawn.
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkStencilOpState so{};
  so.failOp = VK_STENCIL_OP_KEEP;
  so.depthFailOp = VK_STENCIL_OP_KEEP;
  so.compareMask = 1;
  so.writeMask = 1;
  // One stencil bit guards each pixel. Mode 0 ignores it and writes the reference value. Mode 1
  // draws where it equals the reference and leaves it alone. Other modes flip it after drawing:
  // with reference 0, a pixel holding 0 is drawn and becomes 1, so an overlapping triangle drawn
  // later with the same reference skips it.
  so.compareOp = stencil == 0 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
  so.passOp = stencil == 0 ? VK_STENCIL_OP_REPLACE : (stencil == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT);
  VkPipelineDepthStencilStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.stencilTestEnable = VK_TRUE;
  ds.front = ds.back = so;
  VkPipelineColorBlendAttachmentState cba{};
  // With colour off a draw changes nothing but the stencil, according to the mode above.
  cba.colorWriteMask = colour_off ? 0
                                  : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                        VK_COLOR_COMPONENT_A_BIT;
  float constant = 0.0f;
  if (blend > 0) {
    cba.blendEnable = VK_TRUE;
    // Alpha is not blended: the stored value is the one the shader outputs, whichever colour
    // equation is used.
    cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    cba.alphaBlendOp = VK_BLEND_OP_ADD;
    // B is the colour already in the target and F the new one, and the target's format clamps
    // results. On a 0 to 255 scale with B 200 and F 100, the four cases give 150, 255 (from 300),
    // 100 and 225; with B 50, the third gives 0 rather than -50.
    switch (blend) {
      case 1:  // B/2 + F/2
        cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        constant = 0.5f;
        break;
      case 2:  // B + F
        cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        constant = 1.0f;
        break;
      case 3:  // B - F
        cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        // Reverse subtract computes target minus source; the plain subtract operation would give F
        // - B.
        cba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
        constant = 1.0f;
        break;
      default:  // B + F/4
        cba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
        cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        constant = 0.25f;
    }
  }
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  // The blend factors read only the alpha constant; the other three components are filled with the
  // same value.
  for (float &c : cb.blendConstants) c = constant;
  // These states are not part of the pipeline, so each command buffer must set all three before
  // its first draw.
  const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  VkPipelineDynamicStateCreateInfo dy{};
  dy.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dy.dynamicStateCount = 3;
  dy.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo gi{};
  gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gi.stageCount = 2;
  gi.pStages = stages;
  gi.pVertexInputState = &vin;
  gi.pInputAssemblyState = &ia;
  gi.pViewportState = &vp;
  gi.pRasterizationState = &rs;
  gi.pMultisampleState = &ms;
  gi.pDepthStencilState = &ds;
  gi.pColorBlendState = &cb;
  gi.pDynamicState = &dy;
  // The layout must be the one whose sets and push constants are used for this class when drawing.
  // All classes, the blit included, are built for the VRAM render pass.
  gi.layout = cls == 0 ? g_vk.pl_geo : (cls == 1 ? g_vk.pl_tex : g_vk.pl_blit);
  gi.renderPass = g_vk.rpass;
  VkPipeline p = VK_NULL_HANDLE;
  if (p_vkCreateGraphicsPipelines(g_vk.dev, VK_NULL_HANDLE, 1, &gi, nullptr, &p) != VK_SUCCESS) {
    vk_say("graphics pipeline create failed");
    return VK_NULL_HANDLE;
  }
  g_vk.pipe_cache[index] = p;
  return p;
}

// Releases what vk_create_render_targets made, testing each handle so that it also works after a
// creation that stopped halfway. The card must be idle. Apart from the staging slots and
// pipe_cache, handles keep their old values, so it must not run twice on the same state.
void vk_destroy_render_targets() {
  VkDevice d = g_vk.dev;
  for (int i = 0; i < VK_STAGING_CACHE; i++)
    if (g_vk.staging[i].buf) vk_staging_destroy(g_vk.staging[i].buf, g_vk.staging[i].mem);
  for (VkPipeline &p : g_vk.pipe_cache)
    if (p) p_vkDestroyPipeline(d, p, nullptr), p = VK_NULL_HANDLE;
  if (g_vk.pipe_pack) p_vkDestroyPipeline(d, g_vk.pipe_pack, nullptr);
  for (VkShaderModule m : {g_vk.mod_geo_v, g_vk.mod_geo_f, g_vk.mod_tex_v, g_vk.mod_tex_f, g_vk.mod_blit_v, g_vk.mod_blit_f})
    if (m) p_vkDestroyShaderModule(d, m, nullptr);
  for (VkPipelineLayout l : {g_vk.pl_geo, g_vk.pl_tex, g_vk.pl_blit, g_vk.pl_pack})
    if (l) p_vkDestroyPipelineLayout(d, l, nullptr);
  // Destroying the pool frees ds_tex, ds_pack and the blit ring with it, so the sets are not freed
  // one by one.
  if (g_vk.dpool) p_vkDestroyDescriptorPool(d, g_vk.dpool, nullptr);
  for (VkDescriptorSetLayout l : {g_vk.dsl_tex, g_vk.dsl_pack, g_vk.dsl_blit})
    if (l) p_vkDestroyDescriptorSetLayout(d, l, nullptr);
  if (g_vk.samp) p_vkDestroySampler(d, g_vk.samp, nullptr);
  if (g_vk.fbo) p_vkDestroyFramebuffer(d, g_vk.fbo, nullptr);
  if (g_vk.rpass) p_vkDestroyRenderPass(d, g_vk.rpass, nullptr);
  // Views go before the images they refer to, and the framebuffer that uses them is already gone.
  for (VkImageView v : {g_vk.raw_view, g_vk.ds_view, g_vk.scratch_view, g_vk.up_view})
    if (v) p_vkDestroyImageView(d, v, nullptr);
  if (g_vk.vbuf) p_vkDestroyBuffer(d, g_vk.vbuf, nullptr);
  // Freeing memory also unmaps it, so vmap and tmap are invalid from here on without a separate
  // unmap call.
  if (g_vk.vbuf_mem) p_vkFreeMemory(d, g_vk.vbuf_mem, nullptr);
  if (g_vk.tbuf) p_vkDestroyBuffer(d, g_vk.tbuf, nullptr);
  if (g_vk.tbuf_mem) p_vkFreeMemory(d, g_vk.tbuf_mem, nullptr);
  for (VkImage i : {g_vk.raw_img, g_vk.ds_img, g_vk.scratch_img, g_vk.up_img})
    if (i) p_vkDestroyImage(d, i, nullptr);
  // Memory is freed last, after the images bound to it.
  for (VkDeviceMemory m : {g_vk.raw_mem, g_vk.ds_mem, g_vk.scratch_mem, g_vk.up_mem})
    if (m) p_vkFreeMemory(d, m, nullptr);
}
