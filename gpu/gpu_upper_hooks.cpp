/*
 * Fills the hook table with functions that do nothing, so calls need no null test.
 */
#include "gpu/gpu_upper_hooks.h"

namespace {
void no_upload(u16, u16, u16, u16) {}
void no_vblank() {}
}  // namespace

GpuUpperHooks g_gpu_upper_hooks = {no_upload, no_vblank};
