#pragma once
// Coprocessor 0 and the exception entry of the interpreter: the instructions and events that
// change the processor's status, kept out of the execution core so that their bookkeeping (the
// stand-in's fault streaks, the interrupt check of a status write) never shapes the hot loop.
#include "core/cpu_context.h"

// PC of the branch whose delay slot is running (0 when none): a fault there is reported at the
// branch, as the console does, and an RFE there resumes where the branch goes.
extern u32 g_interp_ds_branch_pc;

// MFC0, CFC0, MTC0, CTC0 and RFE (other coprocessor-0 operations are reserved). Returns 1 when
// the instruction left ctx->pc set (an exception, a software interrupt taken at once, a refusal).
int interp_exec_cop0(PsxCpuContext *ctx, u32 pc, u32 insn, u32 rs, u32 rt, u32 rd);
// Records an instruction the RAM-overlay mode refuses; returns 1.
__attribute__((cold)) int interp_refuse(u32 pc, u32 insn, const char *reason);
// An instruction the RAM-overlay mode refuses and the whole machine answers with the console's
// exception (code, with the coprocessor number for coprocessor unusable); returns 1.
__attribute__((cold)) int interp_refuse_or_raise(PsxCpuContext *ctx, u32 pc, u32 insn, const char *reason, u32 code,
                                                 u32 cop);
