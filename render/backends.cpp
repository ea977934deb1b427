#include "render/backends.h"

#include "render/gl/gl_renderer.h"

// The OpenGL table is always offered: while its context is not ready it behaves exactly like the
// software back end, so a failed context creation loses nothing.
const gr_backend_ops *gl_backend_get() { return gl_backend_table(); }
// The Vulkan renderer is not built into this program yet, so selection falls back to software.
const gr_backend_ops *vk_backend_get() { return nullptr; }
