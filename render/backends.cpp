#include "render/backends.h"

// Neither hardware renderer is built into this program yet, so selection falls back to software.
const gr_backend_ops *gl_backend_get() { return nullptr; }
const gr_backend_ops *vk_backend_get() { return nullptr; }
