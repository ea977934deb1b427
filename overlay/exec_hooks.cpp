// Least form of the overlay loader's and interpreter's control-flow hooks: no overlay object is
// loaded and no shadow replay runs.
#include "overlay/exec_hooks.h"

#include "core/overlay_state.h"
#include "overlay/interp.h"
#include "overlay/standin.h"

// A pending cycle flush of native overlay code must reach the clock before an escape drops the
// frame that would have made it.
static void run_pending_flush() {
  void (*flush)() = g_overlay_flush_pending_cycles;
  g_overlay_flush_pending_cycles = nullptr;
  if (flush) flush();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
  run_pending_flush();
  psx_standin_note_escape(1);
}
void overlay_loader_shadow_escape_fixup(u64) {
  run_pending_flush();
  psx_standin_note_escape(0);
}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void dirty_ram_ld_delay_discard() { interp_ld_delay_discard(); }
void dirty_ram_irq_ambient_resync_after_restore() { interp_irq_ambient_resync(); }
void ls_note_exception_entry() {}
void ds_note_thread_switch() {}

u32 overlay_loader_get_inprogress() { return 0; }
u32 overlay_loader_load_frozen() { return 0; }
u32 overlay_loader_registered_count() { return 0; }

void overlay_loader_get_status(int *active, u32 *valid_count, u32 *regions_checked, u32 *last_crc,
                               int *last_file_found) {
  if (active) *active = 0;
  if (valid_count) *valid_count = 0;
  if (regions_checked) *regions_checked = 0;
  if (last_crc) *last_crc = 0;
  if (last_file_found) *last_file_found = 0;
}

void overlay_loader_get_counters(u64 *loads, u64 *invalidations, u64 *native_dispatches,
                                 u64 *interp_dispatches, u64 *stale_blocked, u64 *revalidations) {
  if (loads) *loads = 0;
  if (invalidations) *invalidations = 0;
  if (native_dispatches) *native_dispatches = 0;
  if (interp_dispatches) *interp_dispatches = 0;
  if (stale_blocked) *stale_blocked = 0;
  if (revalidations) *revalidations = 0;
}

const char *autocompile_degraded_reason() { return nullptr; }
int dirty_ram_re954_json(char *, int) { return 0; }
int dirty_ram_xprobe_json(char *, int) { return 0; }

// No overlay objects are registered yet, so there is nothing to validate again.
void overlay_loader_resync_validation_after_restore() {}
