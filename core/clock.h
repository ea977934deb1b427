#pragma once
// The one guest clock and the device catch-up.
#include "core/cpu_context.h"

constexpr u32 PSX_CPU_HZ = 33868800u;

extern u64 psx_cycle_count;
extern u64 psx_next_service_cycle;
extern u32 g_psx_cyc_batch;
extern u32 g_psx_cyc_batch_limit;
extern u32 *g_psx_cyc_local_acc;
extern int g_psx_cyc_bb_defer;
extern int psx_in_device_service;

u64 psx_get_cycle_count();
void psx_devices_service_to_now();
void psx_devices_mmio_sync();
void psx_advance_cycles_slow(u32 n);
void psx_cycles_reset_for_boot();
