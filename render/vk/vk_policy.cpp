#include "render/vk/vk_policy.h"

vk_device_choice vk_pick_device(const vk_device_info *devices, int count) {
  vk_device_choice best{-1, 0};
  int best_score = 0;
  if (count > VK_MAX_DEVICES) count = VK_MAX_DEVICES;
  for (int d = 0; d < count; d++) {
    const vk_device_info &dev = devices[d];
    const uint32_t n = dev.family_count < VK_MAX_FAMILIES ? dev.family_count : VK_MAX_FAMILIES;
    int family = -1;
    for (uint32_t f = 0; f < n && family < 0; f++)
      if ((dev.family_flags[f] & VK_QUEUE_GRAPHICS_BIT) && dev.family_present[f]) family = int(f);
    if (family < 0) continue;
    const int score = dev.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
    if (score > best_score) {
      best_score = score;
      best = {d, family};
    }
  }
  return best;
}

bool vk_pick_surface_format(const VkSurfaceFormatKHR *formats, uint32_t count, VkSurfaceFormatKHR *out) {
  if (count == 0) return false;
  for (uint32_t i = 0; i < count; i++) {
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      *out = formats[i];
      return true;
    }
  }
  *out = formats[0];
  return true;
}

float vk_viewport_guard(uint32_t w, uint32_t h, const uint32_t max_dims[2], const float bounds[2]) {
  if (w == 0 || h == 0 || (w & 1) || (h & 1)) return 1.0f;
  const double lo = -double(w > h ? w : h) / 2, hi = double(w > h ? w : h) * 1.5;
  const bool fits = uint64_t(w) * 2 <= max_dims[0] && uint64_t(h) * 2 <= max_dims[1] && lo >= bounds[0] &&
                    hi <= bounds[1];
  return fits ? 0.5f : 1.0f;
}

VkViewport vk_guard_viewport(uint32_t w, uint32_t h, float guard) {
  if (guard != 0.5f) return {0, 0, float(w), float(h), 0, 1};
  return {-float(w / 2), -float(h / 2), float(w) * 2, float(h) * 2, 0, 1};
}

VkPresentModeKHR vk_pick_present_mode(int request, const VkPresentModeKHR *modes, uint32_t count) {
  const VkPresentModeKHR want = request == 0 ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_MAILBOX_KHR;
  for (uint32_t i = 0; i < count; i++)
    if (modes[i] == want) return want;
  return VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t vk_pick_image_count(const VkSurfaceCapabilitiesKHR &caps) {
  uint32_t n = caps.minImageCount + 1;
  if (caps.maxImageCount != 0 && n > caps.maxImageCount) n = caps.maxImageCount;
  return n;
}

VkExtent2D vk_pick_extent(const VkSurfaceCapabilitiesKHR &caps, int window_w, int window_h) {
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  return VkExtent2D{uint32_t(window_w > 0 ? window_w : 0), uint32_t(window_h > 0 ? window_h : 0)};
}

VkFormat vk_pick_stencil_format(bool d24s8_attachment, bool d32s8_attachment) {
  if (d24s8_attachment) return VK_FORMAT_D24_UNORM_S8_UINT;
  if (d32s8_attachment) return VK_FORMAT_D32_SFLOAT_S8_UINT;
  return VK_FORMAT_D24_UNORM_S8_UINT;
}

vk_stencil_state vk_stencil_for(int check_mask, int set_mask) {
  if (!check_mask) return {0, set_mask ? 1u : 0u};
  return {set_mask ? 2 : 1, 0u};
}

// Limits of one axis: a range that stays inside one 256-texel block keeps its ends, one that
// crosses a block boundary can reach every texel of the page.
static void axis_limits(int lo, int hi, int *out_lo, int *out_hi) {
  if ((lo >> 8) == (hi >> 8)) {
    *out_lo = lo & 255;
    *out_hi = hi & 255;
  } else {
    *out_lo = 0;
    *out_hi = 255;
  }
}

static int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
static int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

vk_uv_adjusted vk_triangle_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
  vk_uv_adjusted r{};
  int umin = min3(u[0], u[1], u[2]), umax = max3(u[0], u[1], u[2]);
  int vmin = min3(v[0], v[1], v[2]), vmax = max3(v[0], v[1], v[2]);
  const long long area = (long long)(x[1] - x[0]) * (y[2] - y[0]) - (long long)(x[2] - x[0]) * (y[1] - y[0]);
  const long long ux = (long long)u[0] * (y[1] - y[2]) + (long long)u[1] * (y[2] - y[0]) + (long long)u[2] * (y[0] - y[1]);
  const long long uy = (long long)u[0] * (x[2] - x[1]) + (long long)u[1] * (x[0] - x[2]) + (long long)u[2] * (x[1] - x[0]);
  const long long vx = (long long)v[0] * (y[1] - y[2]) + (long long)v[1] * (y[2] - y[0]) + (long long)v[2] * (y[0] - y[1]);
  const long long vy = (long long)v[0] * (x[2] - x[1]) + (long long)v[1] * (x[0] - x[2]) + (long long)v[2] * (x[1] - x[0]);
  // Only a texture that runs along one screen axis has a direction: its last texel in that
  // direction is never reached by the console's sampling, so the limit pulls in by one.
  long long du = ux == 0 ? uy : (uy == 0 ? ux : 0);
  long long dv = vx == 0 ? vy : (vy == 0 ? vx : 0);
  if (area < 0) {
    du = -du;
    dv = -dv;
  }
  if (area != 0) {
    if (du > 0 && umin < umax) umax -= 1;
    else if (du < 0 && umin < umax) umin += 1;
    if (dv > 0 && vmin < vmax) vmax -= 1;
    else if (dv < 0 && vmin < vmax) vmin += 1;
  }
  axis_limits(umin, umax, &r.umin, &r.umax);
  axis_limits(vmin, vmax, &r.vmin, &r.vmax);
  for (int i = 0; i < 3; i++) {
    r.u[i] = u[i] + (area != 0 && du < 0 ? 1 : 0);
    r.v[i] = v[i] + (area != 0 && dv < 0 ? 1 : 0);
  }
  return r;
}

static void rect_axis(int a0, int a1, int *lo_out, int *hi_out) {
  int hi = a0 > a1 ? a0 : a1, lo = a0 < a1 ? a0 : a1;
  if (a1 - a0 > 0 && lo < hi) hi -= 1;
  else if (a1 - a0 < 0 && lo < hi) lo += 1;
  axis_limits(lo, hi, lo_out, hi_out);
}

vk_rect_uv vk_rect_uv_limits(int u0, int v0, int u1, int v1) {
  vk_rect_uv r{};
  rect_axis(u0, u1, &r.umin, &r.umax);
  rect_axis(v0, v1, &r.vmin, &r.vmax);
  // A flipped rectangle samples from its start texel + 1 downwards, like the console.
  const int du = u1 < u0 ? 1 : 0, dv = v1 < v0 ? 1 : 0;
  r.u0 = u0 + du;
  r.u1 = u1 + du;
  r.v0 = v0 + dv;
  r.v1 = v1 + dv;
  return r;
}

vk_box vk_letterbox(int W, int H, int num, int den, int force43) {
  if (force43 || num <= 0 || den <= 0) return vk_letterbox_43(W, H);
  int w = W, h = int(1LL * W * den / num);
  if (H < h) {
    w = int(1LL * num * H / den);
    h = H;
  }
  const int x0 = (W - w) / 2, y0 = (H - h) / 2;
  return {x0, y0, x0 + w, y0 + h};
}

vk_box vk_letterbox_43(int W, int H) {
  if (H < W * 3 / 4) {
    const int m = 4 * H / 3;
    const int x0 = (W - m) / 2;
    return {x0, 0, x0 + m, H};
  }
  const int l = W * 3 / 4;
  const int y0 = (H - l) / 2;
  return {0, y0, W, y0 + l};
}

vk_box vk_cpu_frame_box(const vk_box &box, int height) {
  if (height >= 240 || height <= 0) return box;
  const int bh = box.y1 - box.y0;
  int d = height * bh / 240;
  if (d < 1) d = 1;
  const int top = box.y0 + (bh - d) / 2;
  return {box.x0, top, box.x1, top + d};
}

int vk_wrap_pieces(int x, int y, int w, int h, const vk_box &box, vk_wrap_piece out[4]) {
  constexpr int kVramW = 1024, kVramH = 512;
  if (w <= 0 || h <= 0) return 0;
  x = ((x % kVramW) + kVramW) % kVramW;
  y = ((y % kVramH) + kVramH) % kVramH;
  // Runs of at most the VRAM's size: offsets into the area and where each starts in VRAM.
  struct run {
    int off, len, at;
  };
  auto runs = [](int start, int len, int size, run r[2]) {
    if (len > size) len = size;
    const int first = start + len > size ? size - start : len;
    r[0] = {0, first, start};
    if (first == len) return 1;
    r[1] = {first, len - first, 0};
    return 2;
  };
  run cols[2], rows[2];
  const int nc = runs(x, w, kVramW, cols), nr = runs(y, h, kVramH, rows);
  const int shown_w = cols[nc - 1].off + cols[nc - 1].len, shown_h = rows[nr - 1].off + rows[nr - 1].len;
  const long long bw = box.x1 - box.x0, bh = box.y1 - box.y0;
  int n = 0;
  for (int r = 0; r < nr; r++)
    for (int c = 0; c < nc; c++) {
      vk_wrap_piece &p = out[n++];
      p.sx0 = cols[c].at;
      p.sx1 = cols[c].at + cols[c].len;
      p.sy0 = rows[r].at;
      p.sy1 = rows[r].at + rows[r].len;
      p.dst.x0 = box.x0 + int(bw * cols[c].off / shown_w);
      p.dst.x1 = box.x0 + int(bw * (cols[c].off + cols[c].len) / shown_w);
      p.dst.y0 = box.y0 + int(bh * rows[r].off / shown_h);
      p.dst.y1 = box.y0 + int(bh * (rows[r].off + rows[r].len) / shown_h);
    }
  return n;
}

vk_box vk_wide_box(int W, int H, int wide_w, int content_w) {
  const int c = content_w > 0 ? content_w : wide_w;
  if (wide_w <= 0) return {0, 0, W, H};
  const long long t = 3LL * c * W / (4LL * wide_w);
  if (H < t) {
    const int w = int(4LL * wide_w * H / (3LL * c));
    const int x0 = (W - w) / 2;
    return {x0, 0, x0 + w, H};
  }
  const int y0 = int((H - t) / 2);
  return {0, y0, W, y0 + int(t)};
}

void vk_overlay_place(vk_overlay_kind kind, int W, int H, int w, int h, float slide, int *x, int *y) {
  switch (kind) {
    case VK_OVERLAY_OSD:
      *x = 8;
      *y = 8;
      return;
    case VK_OVERLAY_VOLUME:
      *x = w + 8 < W ? W - w - 8 : 8;
      *y = h < H ? (H - h) / 2 : 8;
      return;
    case VK_OVERLAY_REWIND: {
      *x = w < W ? (W - w) / 2 : 0;
      const int top = H - int(float(h) * slide + 0.5f);
      // A strip taller than the window would start above the image; the copy cannot start there.
      *y = top < 0 ? 0 : top;
      return;
    }
    case VK_OVERLAY_MENU:
      *x = w < W ? (W - w) / 2 : 0;
      *y = h < H ? (H - h) / 2 : 0;
      return;
  }
}

bool vk_overlay_extent(int W, int H, int x, int y, int w, int h, int *cw, int *ch) {
  if (w <= 0 || h <= 0 || x < 0 || y < 0) return false;
  *cw = x + w > W ? W - x : w;
  *ch = y + h > H ? H - y : h;
  return *cw > 0 && *ch > 0;
}
