#pragma once
// Interpreter and overlay-loader hooks on the guest machine's control flow, and the queries the
// last-run report makes.
#include "core/cpu_context.h"
#include "overlay/datashard/data_shards.h"

void overlay_loader_shadow_scheduler_escape_fixup();
void overlay_loader_shadow_escape_fixup(u64 epoch);
int overlay_loader_shadow_native_thread_switch_bail();
// After a state load every overlay candidate is validated again.
void overlay_loader_resync_validation_after_restore();
void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();
void ls_note_exception_entry();

u32 overlay_loader_get_inprogress();
u32 overlay_loader_load_frozen();
u32 overlay_loader_registered_count();
void overlay_loader_get_status(int *active, u32 *valid_count, u32 *regions_checked, u32 *last_crc,
                               int *last_file_found);
void overlay_loader_get_counters(u64 *loads, u64 *invalidations, u64 *native_dispatches,
                                 u64 *interp_dispatches, u64 *stale_blocked, u64 *revalidations);
const char *autocompile_degraded_reason();
int dirty_ram_re954_json(char *buffer, int size);
int dirty_ram_xprobe_json(char *buffer, int size);
