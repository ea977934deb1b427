#pragma once
// Devices that keep no time and raise no event, for machines where only the clock's own vblank
// schedule (or nothing) drives the guest. Header-only so that test and benchmark programs share it.
#include "core/clock.h"
#include "core/clock_devices.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"

namespace quiet_devices {

inline void no_advance(u32) {}
inline u32 no_event(u32) { return 0xFFFFFFFFu; }
inline u32 no_event0() { return 0xFFFFFFFFu; }

inline const PsxClockDeviceOps kOps = {no_advance, no_advance, no_advance, no_advance, no_event,
                                       no_event,   no_event0,  no_event,   no_event,   no_event};

// A reset CPU context bound to the bus over these devices: clock at 0, interrupt controller
// cleared and pointed at the context's CAUSE, instruction cache empty.
inline void reset_machine(PsxCpuContext *ctx) {
  psx_cpu_context_reset(ctx);
  memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
  psx_clock_set_device_ops(&kOps);
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  psx_icache_reset();
}

}  // namespace quiet_devices
