#include "render/backends.h"

#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"

// The OpenGL table is always offered: while its context is not ready it behaves exactly like the
// software back end, so a failed context creation loses nothing.
const gr_backend_ops *gl_backend_get() { return gl_backend_table(); }

static void vk_display_area(int *x, int *y, int *w, int *h) {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  *x = d.display_x;
  *y = d.display_y;
  *w = d.width;
  *h = d.height;
}

// The Vulkan table runs every CPU-side write on the software back end first; bound here, where
// both are known, before the table can be selected.
const gr_backend_ops *vk_backend_get() {
  vk_renderer_bind_software({&SW_BACKEND, gpu_display_is_depth24, gpu_depth24_upload_span_reset, vk_display_area});
  return &VK_BACKEND;
}
