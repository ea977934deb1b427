// The interpreter's and overlay loader's control-flow hooks: escapes fold a native object's
// pending cycles and clean up a shadow comparison run they abandon.
#include "overlay/exec_hooks.h"

#include "core/overlay_state.h"
#include "overlay/interp.h"
#include "overlay/loader/overlay_loader_internal.h"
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
  overlay_shadow_escape(0, 1);
  psx_standin_note_escape(1);
}
void overlay_loader_shadow_escape_fixup(u64 epoch) {
  run_pending_flush();
  overlay_shadow_escape(epoch, 0);
  psx_standin_note_escape(0);
}
void dirty_ram_ld_delay_discard() { interp_ld_delay_discard(); }
void dirty_ram_irq_ambient_resync_after_restore() { interp_irq_ambient_resync(); }

