#pragma once
// The console powered on around a boot ROM, as a cold boot finds it: clock at 0, RAM cleared,
// every device reset and the CPU context reset and bound to the bus. Header-only so that test and
// benchmark programs share it; the caller activates a BIOS backend and runs.
#include <cstring>

#include "core/clock.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "overlay/interp.h"

inline void console_power_on(const char *rom_path, PsxCpuContext *ctx) {
  psx_cycles_reset_for_boot();
  memory_init(rom_path);
  std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
  gpu_init();
  dma_init();
  mdec_init();
  timers_init();
  interrupts_init();
  sio_init();
  spu_init();
  psx_cpu_context_reset(ctx);
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  psx_icache_reset();
  interp_ld_delay_discard();
}
