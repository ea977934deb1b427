#pragma once
// The devices the clock advances, as a table so that the catch-up order is stated once.
#include "core/cpu_context.h"

struct PsxClockDeviceOps {
  void (*sio_advance)(u32 cycles);
  void (*cdrom_advance)(u32 cycles);
  void (*dma_advance)(u32 cycles);
  void (*timers_advance)(u32 cycles);
  u32 (*sio_cycles_to_irq)(u32 mask);
  u32 (*cdrom_cycles_to_irq)(u32 mask);
  u32 (*dma_cycles_to_internal_event)();
  u32 (*timers_cycles_to_irq)(u32 mask);
  u32 (*dma_cycles_to_deliverable_irq)(u32 mask);
  u32 (*dma_cycles_to_irq)(u32 mask);
};

// The console's devices, installed by machine construction (null: devices that keep no time).
void psx_clock_set_console_devices(const PsxClockDeviceOps *ops);
// Replaces the device table (null restores the console's devices).
void psx_clock_set_device_ops(const PsxClockDeviceOps *ops);
const PsxClockDeviceOps *psx_clock_device_ops();
