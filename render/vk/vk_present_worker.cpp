// The queue present of the Vulkan back end on a thread of its own. A present may block until the
// card has finished the frame (a software driver waits for the frame's fence there, then copies
// the image to the window), so the emulation thread hands it over and goes on with the next
// frame. The queue and the swapchain are used by one thread at a time: every other entry point
// that touches them first waits for the handed-over present to finish. Those entry points are
// replaced by waiting ones when the device is made, so no call site can forget the wait.
#include <SDL2/SDL.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "render/vk/vk_internal.h"

namespace {

struct worker {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, busy = false, quit = false;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkSemaphore wait = VK_NULL_HANDLE;
  uint32_t index = 0;
  VkResult result = VK_SUCCESS;
  bool has_result = false;
  uint64_t us = 0;
};

// Never destroyed: a process that ends without shutting the renderer down must not destroy a
// condition variable its detached thread still waits on.
worker &s_w = *new worker;

PFN_vkQueuePresentKHR s_present;
PFN_vkQueueSubmit s_submit;
PFN_vkQueueWaitIdle s_queue_idle;
PFN_vkDeviceWaitIdle s_device_idle;
PFN_vkAcquireNextImageKHR s_acquire;
PFN_vkCreateSwapchainKHR s_create_swapchain;
PFN_vkDestroySwapchainKHR s_destroy_swapchain;
PFN_vkDestroySemaphore s_destroy_semaphore;
PFN_vkDestroyDevice s_destroy_device;

uint64_t now_us() { return SDL_GetPerformanceCounter() * 1000000ull / SDL_GetPerformanceFrequency(); }

void run() {
  std::unique_lock<std::mutex> lock(s_w.m);
  for (;;) {
    s_w.cv.wait(lock, [] { return s_w.busy || s_w.quit; });
    if (s_w.busy) {
      VkPresentInfoKHR pi{};
      pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
      pi.waitSemaphoreCount = 1;
      pi.pWaitSemaphores = &s_w.wait;
      pi.swapchainCount = 1;
      pi.pSwapchains = &s_w.swapchain;
      pi.pImageIndices = &s_w.index;
      lock.unlock();
      const uint64_t t0 = now_us();
      const VkResult r = s_present(g_vk.queue, &pi);
      const uint64_t t1 = now_us();
      lock.lock();
      s_w.result = r;
      s_w.has_result = true;
      s_w.us += t1 - t0;
      s_w.busy = false;
      s_w.cv.notify_all();
    }
    if (s_w.quit) {
      s_w.started = false;
      s_w.cv.notify_all();
      return;
    }
  }
}

VKAPI_ATTR VkResult VKAPI_CALL submit(VkQueue q, uint32_t n, const VkSubmitInfo *si, VkFence f) {
  vk_present_join();
  return s_submit(q, n, si, f);
}
VKAPI_ATTR VkResult VKAPI_CALL queue_idle(VkQueue q) {
  vk_present_join();
  return s_queue_idle(q);
}
VKAPI_ATTR VkResult VKAPI_CALL device_idle(VkDevice d) {
  vk_present_join();
  return s_device_idle(d);
}
VKAPI_ATTR VkResult VKAPI_CALL acquire(VkDevice d, VkSwapchainKHR sc, uint64_t timeout, VkSemaphore sem, VkFence f,
                                       uint32_t *index) {
  vk_present_join();
  return s_acquire(d, sc, timeout, sem, f, index);
}
VKAPI_ATTR VkResult VKAPI_CALL create_swapchain(VkDevice d, const VkSwapchainCreateInfoKHR *ci,
                                                const VkAllocationCallbacks *a, VkSwapchainKHR *sc) {
  vk_present_join();
  return s_create_swapchain(d, ci, a, sc);
}
VKAPI_ATTR void VKAPI_CALL destroy_swapchain(VkDevice d, VkSwapchainKHR sc, const VkAllocationCallbacks *a) {
  vk_present_join();
  s_destroy_swapchain(d, sc, a);
}
VKAPI_ATTR void VKAPI_CALL destroy_semaphore(VkDevice d, VkSemaphore s, const VkAllocationCallbacks *a) {
  vk_present_join();
  s_destroy_semaphore(d, s, a);
}
VKAPI_ATTR void VKAPI_CALL destroy_device(VkDevice d, const VkAllocationCallbacks *a) {
  vk_present_stop();
  s_destroy_device(d, a);
}

}  // namespace

void vk_present_worker_install() {
  s_present = p_vkQueuePresentKHR;
  s_submit = p_vkQueueSubmit;
  s_queue_idle = p_vkQueueWaitIdle;
  s_device_idle = p_vkDeviceWaitIdle;
  s_acquire = p_vkAcquireNextImageKHR;
  s_create_swapchain = p_vkCreateSwapchainKHR;
  s_destroy_swapchain = p_vkDestroySwapchainKHR;
  s_destroy_semaphore = p_vkDestroySemaphore;
  s_destroy_device = p_vkDestroyDevice;
  p_vkQueueSubmit = submit;
  p_vkQueueWaitIdle = queue_idle;
  p_vkDeviceWaitIdle = device_idle;
  p_vkAcquireNextImageKHR = acquire;
  p_vkCreateSwapchainKHR = create_swapchain;
  p_vkDestroySwapchainKHR = destroy_swapchain;
  p_vkDestroySemaphore = destroy_semaphore;
  p_vkDestroyDevice = destroy_device;
}

void vk_present_async(VkSwapchainKHR swapchain, uint32_t index, VkSemaphore wait) {
  vk_present_join();
  std::unique_lock<std::mutex> lock(s_w.m);
  if (!s_w.started) {
    s_w.quit = false;
    s_w.started = true;
    // Detached: the thread ends at vk_present_stop, or with the process.
    std::thread(run).detach();
  }
  s_w.swapchain = swapchain;
  s_w.index = index;
  s_w.wait = wait;
  s_w.busy = true;
  s_w.cv.notify_all();
}

void vk_present_join() {
  std::unique_lock<std::mutex> lock(s_w.m);
  s_w.cv.wait(lock, [] { return !s_w.busy; });
  if (s_w.has_result) {
    const VkResult r = s_w.result;
    s_w.has_result = false;
    if (r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR) g_vk.sc_stale = 1;
  }
  g_vk.perf.present_us += s_w.us;
  s_w.us = 0;
}

void vk_present_stop() {
  vk_present_join();
  std::unique_lock<std::mutex> lock(s_w.m);
  if (!s_w.started) return;
  s_w.quit = true;
  s_w.cv.notify_all();
  s_w.cv.wait(lock, [] { return !s_w.started; });
}
