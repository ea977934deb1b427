#pragma once
// BIOS call emulation and boot-shell skip switches.
#include "core/cpu_context.h"

struct PsxBiosHlePlanInputs {
  int call_emulation_wanted;
  int keep_intro;
  int fast_boot;
  int deliver_event_anchor;
  int shell_entry_anchor;
  int game_entry_known;
};
struct PsxBiosHlePlan {
  int call_emulation_on;
  int boot_skip_on;
  int call_emulation_unavailable;
  int boot_skip_unavailable;
};

// Called by the translated BIOS at 0xA0/0xB0/0xC0 and the shell-entry anchor when installed;
// 1 means handled (return to ra with v0 as set).
extern int (*g_psx_bios_hle_hook)(PsxCpuContext *ctx, u32 vector);

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanInputs in);
void psx_bios_hle_configure(int call_emulation, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
const char *psx_bios_hle_backend_name();
int bios_hle_dispatch(PsxCpuContext *ctx, u32 vector);
