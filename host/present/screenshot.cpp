// Screenshot request slot and the software presenter's read-back.
#include "host/present/screenshot.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "debug/png_write.h"
#include "host/frame/host_globals.h"

// Passes one screenshot path from the requester to the presenter. A request stores the path under
// the mutex; the serving side takes it, which empties the slot, reads the picture back and reports
// through the two atomics. The sequence count rises with each finished attempt, failed ones
// included, and the other atomic holds the result of the latest.
static std::mutex s_present_shot_mtx;
static bool s_pending = false;
static char s_path[512];
static std::atomic<unsigned> s_present_shot_seq{0};
static std::atomic<unsigned> s_present_shot_ok{0};

int present_shot_request(const char *path) {
  // The Vulkan back end has no read-back.
  if (!path || !*path || g_headless || g_vk_active) return 0;
  // A longer path would be cut and the picture written somewhere else.
  if (std::strlen(path) >= sizeof s_path) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  // A second request made before the first is taken replaces its path, so only the later file is
  // written.
  std::snprintf(s_path, sizeof s_path, "%s", path);
  s_pending = true;
  return 1;
}

int present_shot_take(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_pending) return 0;
  std::snprintf(buffer, size_t(size), "%s", s_path);
  s_pending = false;
  return 1;
}

int present_shot_pending() {
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  return s_pending ? 1 : 0;
}

void present_shot_done(int ok) {
  s_present_shot_ok.store(ok ? 1u : 0u);
  s_present_shot_seq.fetch_add(1);
}

unsigned present_shot_seq() { return s_present_shot_seq.load(std::memory_order_relaxed); }
unsigned present_shot_ok() { return s_present_shot_ok.load(std::memory_order_relaxed); }

void present_shot_serve_sdl(SDL_Renderer *renderer) {
  char path[512];
  // The request leaves the slot before the read-back, so a failure is reported once and not tried
  // again at the next present.
  if (!present_shot_take(path, int(sizeof path))) return;
  int ok = 0;
  int w = 0, h = 0;
  if (renderer && SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w > 0 && h > 0) {
    // Read the whole target, letterbox bars included: drop the logical scaling for the read.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, 0, 0);
    // Three bytes a pixel without row padding: a width of 1280 gives 3840 bytes.
    const size_t pitch = size_t(w) * 3;
    uint8_t *rgb = static_cast<uint8_t *>(std::malloc(pitch * size_t(h)));
    if (rgb && SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb, int(pitch)) == 0) {
      ok = png_write_rgb_file(path, rgb, static_cast<u32>(w), static_cast<u32>(h));
    }
    std::free(rgb);
    // Restored after a failed read too, or the next frame would be laid out in raw output pixels.
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, lw, lh);
  }
  present_shot_done(ok);
}
