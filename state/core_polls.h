#pragma once
// Safe-point polls of save states, rewind and the replay self-check that the core calls.
#include "core/cpu_context.h"

int savestate_pending();
// 1 while a save state, rewind or self-check step waits for the next check point.
int psx_state_poll_wanted();
void savestate_poll(PsxCpuContext *ctx, u32 resume_pc);
void savestate_poll_irq_return(PsxCpuContext *ctx, u32 real_epc);
void psx_rewind_poll(PsxCpuContext *ctx, u32 pc);
void psx_selfcheck_poll(PsxCpuContext *ctx, u32 pc);
int psx_selfcheck_enabled();
