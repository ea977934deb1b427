// BIOS call emulation switches and the boot-shell skip. The event-function emulation itself is
// not built yet: every kernel call that reaches the hook runs the BIOS's own code.
#include "core/bios_hle.h"

#include "core/bios_backend.h"
#include "core/machine_hooks.h"

int (*g_psx_bios_hle_hook)(PsxCpuContext *ctx, u32 vector) = nullptr;

static u32 s_call_emulation = 0;
static u32 s_boot_skip = 0;
static u32 s_shell_skipped = 0;

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanInputs in) {
  PsxBiosHlePlan p = {};
  p.call_emulation_on = in.call_emulation_wanted && in.deliver_event_anchor;
  p.call_emulation_unavailable = in.call_emulation_wanted && !in.deliver_event_anchor;
  const bool considered = (in.call_emulation_wanted && !in.keep_intro) || in.fast_boot;
  if (considered && in.game_entry_known) {
    p.boot_skip_on = in.shell_entry_anchor ? 1 : 0;
    p.boot_skip_unavailable = in.shell_entry_anchor ? 0 : 1;
  }
  return p;
}

void psx_bios_hle_configure(int call_emulation, int boot_skip) {
  s_call_emulation = (call_emulation && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
  s_boot_skip = (boot_skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
  s_shell_skipped = 0;
  g_psx_bios_hle_hook = (s_call_emulation || s_boot_skip) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled() { return static_cast<int>(s_call_emulation); }
int psx_bios_hle_boot_skip_enabled() { return static_cast<int>(s_boot_skip); }

const char *psx_bios_hle_backend_name() {
  return s_call_emulation ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

int bios_hle_dispatch(PsxCpuContext *ctx, u32 vector) {
  const u32 anchor = psx_bios_image.shell_entry_phys;
  if (anchor != 0 && vector == anchor && vector != 0xA0 && vector != 0xB0 && vector != 0xC0) {
    if (s_boot_skip && !s_shell_skipped && !g_psx_debug_hooks.fntrace_is_game_started()) {
      // The shell never runs; the boot goes on as if it had returned 0.
      ctx->gpr[2] = 0;
      s_shell_skipped = 1;
      return 1;
    }
  }
  return 0;
}
