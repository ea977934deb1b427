#pragma once
// Start-up configuration of save states, rewind and the replay self-check.
#include "core/cpu_context.h"

void savestate_set_disc_scope(int disc_number);
void savestate_configure(const char *folder, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 bundled_bios_wordsum);
// Stages a load of slot 0..11 at the next safe point; 1 when accepted.
int savestate_request_load(int slot);

void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
void psx_rewind_shutdown();

void psx_selfcheck_init(PsxCpuContext *ctx, u32 bios_checksum, u32 entry_pc);
