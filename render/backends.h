#pragma once
// The hardware renderers' operation tables, as the back-end selection asks for them.
struct gr_backend_ops;

// The OpenGL table, or null while that renderer is unavailable.
const gr_backend_ops *gl_backend_get();
// The Vulkan table, bound to the software back end that keeps the CPU copy of VRAM.
const gr_backend_ops *vk_backend_get();
