// The per-present performance ring of the Vulkan back end and its JSON report.
#include <SDL2/SDL.h>

#include <cstdio>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace {

constexpr int kRing = 256;
vk_perf_record s_ring[kRing];
uint32_t s_head = 0;       // records written so far
uint32_t s_present_idx = 0;

uint32_t u32_of(uint64_t v) { return uint32_t(v); }

}  // namespace

void vk_perf_close_record() {
  const auto &now = g_vk.perf, &base = g_vk.perf_base;
  vk_perf_record r{};
  r.f = s_present_idx++;
  r.qpc = SDL_GetPerformanceCounter();
  r.wait_us = u32_of(now.wait_us - base.wait_us);
  r.acquire_us = u32_of(now.acquire_us - base.acquire_us);
  r.present_us = u32_of(now.present_us - base.present_us);
  r.alloc = now.alloc - base.alloc;
  r.alloc_kb = now.alloc_kb - base.alloc_kb;
  r.oneshot = now.oneshot - base.oneshot;
  r.submit = now.submit - base.submit;
  r.sync = now.sync - base.sync;
  r.pack = now.pack - base.pack;
  r.blit = now.blit - base.blit;
  r.upload = now.upload - base.upload;
  r.copy = now.copy - base.copy;
  r.geo = now.geo - base.geo;
  r.tex = now.tex - base.tex;
  r.wide = now.wide - base.wide;
  r.wclr = now.wclr - base.wclr;
  s_ring[s_head % kRing] = r;
  s_head++;
  g_vk.perf_base = g_vk.perf;
}

int vk_perf_json(char *buf, int size, int count) {
  if (!buf || size < 3) return 0;
  int n = count < 0 ? 0 : count;
  if (uint32_t(n) > s_head) n = int(s_head);
  if (n > kRing) n = kRing;
  int len = std::snprintf(buf, size_t(size), "[");
  for (int i = 0; i < n; i++) {
    // Stop while there is still room for the closing bracket of a cut list.
    if (len >= size - 256) break;
    const vk_perf_record &r = s_ring[(s_head - uint32_t(n) + uint32_t(i)) % kRing];
    const int k = std::snprintf(
        buf + len, size_t(size - len),
        "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
        "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
        "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
        i ? "," : "", r.f, r.qpc, r.wait_us, r.acquire_us, r.present_us, r.alloc, r.alloc_kb, r.oneshot, r.submit,
        r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide, r.wclr);
    if (k < 0 || k >= size - len) break;
    len += k;
  }
  if (len >= size - 1) len = size - 2;
  buf[len++] = ']';
  buf[len] = 0;
  return len;
}
