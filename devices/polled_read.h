#pragma once
// Guests poll I_STAT, I_MASK and GPUSTAT in loops: a word read of one of them answered in place
// when it has nothing to do but count itself as a port access.
#include "core/clock.h"
#include "core/debug_trace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "devices/sio.h"

// phys is I_STAT, I_MASK or GPUSTAT, word-aligned. Answers in place (*v, true) while no device
// event is due (there is nothing to bring up to date), no read trace is armed, the serial port is
// idle (the tick an I_STAT read gives it changes nothing then) and GPUSTAT has not changed since
// the GPU last built it: such a read changes nothing but the port-access counters. False, with
// nothing done, when the read must take the bus's polled read (memory_io_read_polled).
inline bool polled_read_in_place(u32 phys, u32 *v) {
  u32 value;
  if (phys == 0x1F801814u) {
    value = g_bus_gpustat;
    if (value == 0) return false;
  } else if (phys == 0x1F801070u) {
    if (!sio_port_idle()) return false;
    value = i_stat;
  } else {
    value = i_mask;
  }
  if (!psx_no_device_event_due() || g_mmio_read_trace_armed) return false;
  memory_io_count_access();
  *v = value;
  return true;
}
