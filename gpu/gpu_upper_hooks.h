#pragma once
// Services of the subsystems above the GPU that it calls: run-time text translation patches
// finished uploads, and the mod runtime's plugins see every vblank. Start-up fills them in; until
// then each does nothing, as an absent subsystem would.
#include "core/cpu_context.h"

struct GpuUpperHooks {
  // After every finished CPU-to-VRAM transfer, once the renderer has the block.
  void (*vram_upload_done)(u16 x, u16 y, u16 w, u16 h);
  // At every vblank, before the interrupt is raised.
  void (*vblank)();
};
extern GpuUpperHooks g_gpu_upper_hooks;
