// Instance, device, swapchain and frame slots of the Vulkan back end, and its shutdown.
#include <SDL2/SDL_vulkan.h>

#include <cstdio>
#include <cstring>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_policy.h"
#include "render/vk/vk_renderer.h"

// Brings up everything the Vulkan back end draws with and takes it down again. Creation runs as a
// chain in which each link needs the one before: SDL's loader, instance, surface, physical device,
// logical device, command pools, swapchain, frame objects, VRAM image, render targets. Every
// handle goes straight into the shared g_vk, so when a link fails, the shutdown finds what exists
// by testing handles for null. Settings that creation reads, such as the scale and the requested
// present mode, must therefore be in g_vk beforehand. Swapchain creation is a step of its own
// because it is also retried after start-up.
#define VK_DEFINE_FN(name) PFN_##name p_##name = nullptr;
// The same lists are expanded again in init_context to load the pointers, so a name added to a
// list is both defined and loaded. Each pointer stays null until its loading step has run.
VK_GLOBAL_FUNCS(VK_DEFINE_FN)
VK_INSTANCE_FUNCS(VK_DEFINE_FN)
VK_DEVICE_FUNCS(VK_DEFINE_FN)
#undef VK_DEFINE_FN

vk_state g_vk;

// Flushing at once gets the line out even if a driver call ends the process right afterwards.
void vk_say(const char *text) {
  std::printf("vantrel: vulkan: %s\n", text);
  std::fflush(stdout);
}

// Returns 0 so that the loading macros can report and fail in one return statement. snprintf cuts
// an overlong name to fit the buffer.
static int missing(const char *name) {
  char text[128];
  std::snprintf(text, sizeof text, "missing %s", name);
  vk_say(text);
  return 0;
}

// Only stores the request; vk_create_swapchain reads it, so a running swapchain keeps its mode
// until it is created anew.
void vk_renderer_set_present_mode(int mode) { g_vk.present_mode_req = mode; }

// The pair is accepted or replaced as a whole: 16 by 0 becomes 4 by 3, not 16 by 3.
void vk_renderer_set_display_aspect(int num, int den) {
  g_vk.aspect_num = num > 0 && den > 0 ? num : 4;
  g_vk.aspect_den = num > 0 && den > 0 ? den : 3;
}

// Collects plain facts about each device and leaves the choice to vk_pick_device. The surface must
// exist already, because present support is a property of a queue family and a surface together.
static int pick_device() {
  VkPhysicalDevice devs[VK_MAX_DEVICES];
  uint32_t n = VK_MAX_DEVICES;
  const VkResult r = p_vkEnumeratePhysicalDevices(g_vk.instance, &n, devs);
  // VK_INCOMPLETE only means there are more devices than the array holds; those returned are still
  // usable.
  if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
    vk_say("no Vulkan physical devices");
    return 0;
  }
  vk_device_info info[VK_MAX_DEVICES] = {};
  for (uint32_t d = 0; d < n; d++) {
    VkPhysicalDeviceProperties props;
    p_vkGetPhysicalDeviceProperties(devs[d], &props);
    info[d].type = props.deviceType;
    VkQueueFamilyProperties fams[VK_MAX_FAMILIES];
    // The count goes in as the array's capacity and comes back as the number written, so families
    // beyond VK_MAX_FAMILIES are not considered.
    uint32_t nf = VK_MAX_FAMILIES;
    p_vkGetPhysicalDeviceQueueFamilyProperties(devs[d], &nf, fams);
    info[d].family_count = nf;
    for (uint32_t f = 0; f < nf; f++) {
      info[d].family_flags[f] = fams[f].queueFlags;
      VkBool32 ok = VK_FALSE;
      // A failed query counts as a family that cannot present, so one faulty answer does not end
      // the search.
      if (p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[d], f, g_vk.surface, &ok) != VK_SUCCESS) ok = VK_FALSE;
      info[d].family_present[f] = ok;
    }
  }
  const vk_device_choice c = vk_pick_device(info, int(n));
  // One family must both draw and present, since only one queue is created later and the swapchain
  // images are exclusive to it.
  if (c.device < 0) {
    vk_say("no graphics+present queue family");
    return 0;
  }
  g_vk.phys = devs[c.device];
  g_vk.qfam = uint32_t(c.family);
  p_vkGetPhysicalDeviceMemoryProperties(g_vk.phys, &g_vk.memprops);
  VkPhysicalDeviceProperties props;
  p_vkGetPhysicalDeviceProperties(g_vk.phys, &props);
  g_vk.vp_max[0] = props.limits.maxViewportDimensions[0];
  g_vk.vp_max[1] = props.limits.maxViewportDimensions[1];
  g_vk.vp_bounds[0] = props.limits.viewportBoundsRange[0];
  g_vk.vp_bounds[1] = props.limits.viewportBoundsRange[1];
  std::printf("vantrel: vulkan: device = %s\n", props.deviceName);
  std::fflush(stdout);
  return 1;
}

// Returns 1 with g_vk describing the new swapchain, or 0 with no new swapchain left behind. The
// stored handle is overwritten and no old swapchain is passed to the driver, so a caller replacing
// one has to destroy it first.
int vk_create_swapchain() {
  VkSurfaceCapabilitiesKHR caps{};
  p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_vk.phys, g_vk.surface, &caps);
  VkSurfaceFormatKHR formats[16];
  uint32_t nf = 16;
  // Vulkan errors are negative, while VK_INCOMPLETE is positive and still delivers 16 valid
  // entries. An error sets the count to 0, so the uninitialised array is not read.
  if (p_vkGetPhysicalDeviceSurfaceFormatsKHR(g_vk.phys, g_vk.surface, &nf, formats) < 0) nf = 0;
  VkSurfaceFormatKHR fmt{};
  VkPresentModeKHR modes[8];
  uint32_t nm = 8;
  if (p_vkGetPhysicalDeviceSurfacePresentModesKHR(g_vk.phys, g_vk.surface, &nm, modes) < 0) nm = 0;
  int ww = 0, wh = 0;
  // This size is in pixels, which on a high-density display differs from the window size in screen
  // units.
  SDL_Vulkan_GetDrawableSize(g_vk.win, &ww, &wh);
  const VkExtent2D extent = vk_pick_extent(caps, ww, wh);
  // A surface without formats cannot take a swapchain; say so instead of creating one from garbage.
  if (!vk_pick_surface_format(formats, nf, &fmt) || extent.width == 0 || extent.height == 0) {
    if (!g_vk.sc_quiet) vk_say("vkCreateSwapchainKHR failed");
    g_vk.sc_quiet = 1;
    return 0;
  }
  VkSwapchainCreateInfoKHR ci{};
  ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  ci.surface = g_vk.surface;
  ci.minImageCount = vk_pick_image_count(caps);
  ci.imageFormat = fmt.format;
  ci.imageColorSpace = fmt.colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Asking for the transform the surface already has leaves the presentation engine nothing to
  // rotate.
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = vk_pick_present_mode(g_vk.present_mode_req ? 1 : 0, modes, nm);
  ci.clipped = VK_TRUE;
  if (p_vkCreateSwapchainKHR(g_vk.dev, &ci, nullptr, &g_vk.swapchain) != VK_SUCCESS) {
    g_vk.swapchain = VK_NULL_HANDLE;
    // Presents retry the creation every frame (a minimised window has no extent): say it once.
    if (!g_vk.sc_quiet) vk_say("vkCreateSwapchainKHR failed");
    g_vk.sc_quiet = 1;
    return 0;
  }
  // A success re-arms the message, so the next failure after a working swapchain is reported
  // again.
  g_vk.sc_quiet = 0;
  g_vk.sc_format = fmt.format;
  g_vk.sc_extent = extent;
  // The size SDL reported is kept beside the extent, as the extent is chosen with the surface's
  // limits in view and may differ.
  g_vk.sc_drawable_w = ww;
  g_vk.sc_drawable_h = wh;
  g_vk.sc_stale = 0;
  // Acquiring can hand out any of the driver's images, so every one must have a place.
  uint32_t count = 0;
  const uint32_t room = uint32_t(sizeof g_vk.sc_images / sizeof g_vk.sc_images[0]);
  // The first call, without an array, only asks for the count; the second fills the array once the
  // count is known to fit.
  if (p_vkGetSwapchainImagesKHR(g_vk.dev, g_vk.swapchain, &count, nullptr) != VK_SUCCESS || count == 0 ||
      count > room || p_vkGetSwapchainImagesKHR(g_vk.dev, g_vk.swapchain, &count, g_vk.sc_images) != VK_SUCCESS) {
    // The swapchain itself was created, so it has to be destroyed here before the handle is
    // cleared, or a retry would leak it.
    p_vkDestroySwapchainKHR(g_vk.dev, g_vk.swapchain, nullptr);
    g_vk.swapchain = VK_NULL_HANDLE;
    if (!g_vk.sc_quiet) vk_say("vkCreateSwapchainKHR failed");
    g_vk.sc_quiet = 1;
    return 0;
  }
  g_vk.sc_count = count;
  return 1;
}

// Returns 0 at the first failure and leaves what was already created in g_vk;
// vk_renderer_init_context does the clean-up.
static int init_context(SDL_Window *window) {
  g_vk.win = window;
  // The library must be loaded before SDL can hand out vkGetInstanceProcAddr; a null path selects
  // the default loader.
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
    vk_say("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    return 0;
  }
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!gipa) {
    vk_say("no vkGetInstanceProcAddr from SDL");
    return 0;
  }
// These few functions are looked up with a null instance because they are what creates one. The
// hidden return makes the macro usable only in a function that returns int.
#define VK_LOAD_GLOBAL(name)                                                       \
  p_##name = reinterpret_cast<PFN_##name>(gipa(VK_NULL_HANDLE, #name));            \
  if (!p_##name) return missing(#name);
  VK_GLOBAL_FUNCS(VK_LOAD_GLOBAL)
#undef VK_LOAD_GLOBAL

  unsigned n_ext = 0;
  const char *ext[16];
  // With a null array SDL only reports the number of extensions.
  if (!SDL_Vulkan_GetInstanceExtensions(window, &n_ext, nullptr)) {
    vk_say("SDL_Vulkan_GetInstanceExtensions failed");
    return 0;
  }
  // SDL reports how many it needs; only the first 16 are passed on.
  const char *all_ext[64];
  unsigned n_all = n_ext > 64 ? 64 : n_ext;
  if (!SDL_Vulkan_GetInstanceExtensions(window, &n_all, all_ext)) {
    vk_say("SDL_Vulkan_GetInstanceExtensions failed");
    return 0;
  }
  n_ext = n_all > 16 ? 16 : n_all;
  for (unsigned i = 0; i < n_ext; i++) ext[i] = all_ext[i];

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "vantrel";
  app.apiVersion = VK_MAKE_VERSION(1, 1, 0);
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = n_ext;
  ici.ppEnabledExtensionNames = ext;
  if (p_vkCreateInstance(&ici, nullptr, &g_vk.instance) != VK_SUCCESS) {
    g_vk.instance = VK_NULL_HANDLE;
    vk_say("vkCreateInstance failed");
    return 0;
  }
// The remaining instance-level lookups need the instance just created.
#define VK_LOAD_INSTANCE(name)                                                     \
  p_##name = reinterpret_cast<PFN_##name>(gipa(g_vk.instance, #name));             \
  if (!p_##name) return missing(#name);
  VK_INSTANCE_FUNCS(VK_LOAD_INSTANCE)
#undef VK_LOAD_INSTANCE

  if (!SDL_Vulkan_CreateSurface(window, g_vk.instance, &g_vk.surface)) {
    g_vk.surface = VK_NULL_HANDLE;
    vk_say("SDL_Vulkan_CreateSurface failed");
    return 0;
  }
  // Comes after surface creation because the device is judged by whether it can present to that
  // surface.
  if (!pick_device()) return 0;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = g_vk.qfam;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  const char *dev_ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  // The pack pass writes the raw mirror as a declared r16ui storage image, which needs the
  // extended storage formats; enable them when offered so the shader is valid as written.
  VkPhysicalDeviceFeatures offered{}, enabled{};
  p_vkGetPhysicalDeviceFeatures(g_vk.phys, &offered);
  enabled.shaderStorageImageExtendedFormats = offered.shaderStorageImageExtendedFormats;
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = dev_ext;
  dci.pEnabledFeatures = &enabled;
  if (p_vkCreateDevice(g_vk.phys, &dci, nullptr, &g_vk.dev) != VK_SUCCESS) {
    g_vk.dev = VK_NULL_HANDLE;
    vk_say("vkCreateDevice failed");
    return 0;
  }
// Pointers obtained through vkGetDeviceProcAddr belong to this one device and must be loaded again
// for another.
#define VK_LOAD_DEVICE(name)                                                       \
  p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(g_vk.dev, #name)); \
  if (!p_##name) return missing(#name);
  VK_DEVICE_FUNCS(VK_LOAD_DEVICE)
#undef VK_LOAD_DEVICE
  vk_present_worker_install();

  p_vkGetDeviceQueue(g_vk.dev, g_vk.qfam, 0, &g_vk.queue);
  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pci.queueFamilyIndex = g_vk.qfam;
  // Lets each frame's command buffer be reset on its own while the other may still be executing.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  if (p_vkCreateCommandPool(g_vk.dev, &pci, nullptr, &g_vk.cmd_pool) != VK_SUCCESS) {
    vk_say("vkCreateCommandPool failed");
    return 0;
  }
  // Without the reset flag, buffers from the work pool cannot be reset singly, only by resetting
  // the whole pool.
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (p_vkCreateCommandPool(g_vk.dev, &pci, nullptr, &g_vk.work_pool) != VK_SUCCESS) {
    vk_say("vkCreateCommandPool(work) failed");
    return 0;
  }
  if (!vk_create_swapchain()) return 0;

  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = g_vk.cmd_pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  // One command buffer for each of the two frame slots, matching the two pairs of semaphores and
  // the two fences below.
  ai.commandBufferCount = 2;
  if (p_vkAllocateCommandBuffers(g_vk.dev, &ai, g_vk.cmd) != VK_SUCCESS) {
    vk_say("vkAllocateCommandBuffers failed");
    return 0;
  }
  VkSemaphoreCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkFenceCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Created signalled so that a wait on a slot that has not been submitted yet returns at once
  // instead of blocking forever.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (int i = 0; i < 2; i++) {
    if (p_vkCreateSemaphore(g_vk.dev, &sci, nullptr, &g_vk.sem_acquire[i]) != VK_SUCCESS ||
        p_vkCreateSemaphore(g_vk.dev, &sci, nullptr, &g_vk.sem_render[i]) != VK_SUCCESS ||
        p_vkCreateFence(g_vk.dev, &fci, nullptr, &g_vk.fence[i]) != VK_SUCCESS) {
      vk_say("sync object creation failed");
      return 0;
    }
  }

  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = VK_FORMAT_R8G8B8A8_UNORM;
  // VRAM is 1024 by 512 pixels; at scale 4 the image is 4096 by 2048.
  ii.extent = {uint32_t(g_vk.scale * 1024), uint32_t(g_vk.scale * 512), 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (p_vkCreateImage(g_vk.dev, &ii, nullptr, &g_vk.vram_img) != VK_SUCCESS) {
    g_vk.vram_img = VK_NULL_HANDLE;
    vk_say("vram image create failed");
    return 0;
  }
  VkMemoryRequirements req;
  p_vkGetImageMemoryRequirements(g_vk.dev, g_vk.vram_img, &req);
  const int type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) {
    vk_say("no device-local memory");
    return 0;
  }
  VkMemoryAllocateInfo mai{};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = uint32_t(type);
  if (p_vkAllocateMemory(g_vk.dev, &mai, nullptr, &g_vk.vram_mem) != VK_SUCCESS) {
    g_vk.vram_mem = VK_NULL_HANDLE;
    vk_say("vram memory alloc failed");
    return 0;
  }
  p_vkBindImageMemory(g_vk.dev, g_vk.vram_img, g_vk.vram_mem, 0);
  // The tracked layout has to match the image's real one, since vk_img_to works from it; a new
  // image starts undefined.
  g_vk.vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;

  // A new image has undefined contents, so it is cleared before anything is drawn or copied. It
  // ends in the transfer source layout, where the drawing code also leaves it between batches, and
  // work_pending records that commands are waiting.
  if (VkCommandBuffer cb = vk_work_cb()) {
    vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, g_vk.vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    vk_img_to(g_vk.vram_img, &g_vk.vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    g_vk.work_pending = 1;
  }
  if (!vk_create_render_targets()) return 0;
  // Set only after the last step, so a half-made context does not carry the flag.
  g_vk.ctx_ok = 1;
  vk_say("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return 1;
}

// Destroys in reverse dependency order: the device's objects, the device, then surface and
// instance. With neither device nor instance it returns at once, so a repeated call does nothing.
void vk_renderer_shutdown() {
  if (!g_vk.dev && !g_vk.instance) return;
  VkDevice d = g_vk.dev;
  if (d) {
    // Vulkan forbids destroying objects the GPU is still using, so the device has to be idle
    // before any of the calls below.
    p_vkDeviceWaitIdle(d);
    vk_gpu_sync_internal();
    vk_present_free();
    vk_wide_free_all();
    vk_destroy_render_targets();
  }
  if (d) {
  if (g_vk.vram_view) p_vkDestroyImageView(d, g_vk.vram_view, nullptr);
  if (g_vk.vram_img) p_vkDestroyImage(d, g_vk.vram_img, nullptr);
  if (g_vk.vram_mem) p_vkFreeMemory(d, g_vk.vram_mem, nullptr);
  for (int i = 0; i < 2; i++) {
    if (g_vk.sem_acquire[i]) p_vkDestroySemaphore(d, g_vk.sem_acquire[i], nullptr);
    if (g_vk.sem_render[i]) p_vkDestroySemaphore(d, g_vk.sem_render[i], nullptr);
    if (g_vk.fence[i]) p_vkDestroyFence(d, g_vk.fence[i], nullptr);
  }
  // A swapchain has to go before its surface, which is destroyed further down.
  if (g_vk.swapchain) p_vkDestroySwapchainKHR(d, g_vk.swapchain, nullptr);
  if (g_vk.work_pool) p_vkDestroyCommandPool(d, g_vk.work_pool, nullptr);
  // Destroying a pool also frees the command buffers allocated from it, so g_vk.cmd needs no step
  // of its own.
  if (g_vk.cmd_pool) p_vkDestroyCommandPool(d, g_vk.cmd_pool, nullptr);
  p_vkDestroyDevice(d, nullptr);
  }
  if (g_vk.surface) p_vkDestroySurfaceKHR(g_vk.instance, g_vk.surface, nullptr);
  if (g_vk.instance) p_vkDestroyInstance(g_vk.instance, nullptr);
  // Back to the power-on state, keeping only the settings made before the context existed.
  const int scale = g_vk.scale, mode = g_vk.present_mode_req, filter = g_vk.texfilter;
  u16 *vram = g_vk.vram;
  // Also nulls every handle, which is what lets a later initialisation start from nothing. The
  // values to keep must be copied out before this line.
  g_vk = vk_state{};
  g_vk.scale = scale;
  g_vk.present_mode_req = mode;
  g_vk.texfilter = filter;
  g_vk.vram = vram;
  // Drawing with the device gone would record into destroyed objects; the table stays harmless
  // until the host has switched to another back end.
  g_vk.ready = 0;
}

// Wraps init_context so that a failure at any step is cleaned up in one place.
int vk_renderer_init_context(SDL_Window *window) {
  if (init_context(window)) return 1;
  // The host falls back to software and would keep a half-made device until exit otherwise.
  vk_renderer_shutdown();
  return 0;
}
