#pragma once
// Guest threads: BIOS thread control blocks (TCBs) in guest RAM and the thread-model switch.
#include "core/cpu_context.h"

constexpr u32 PSX_TCB_SIZE = 192;
constexpr u32 PSX_TCB_STATUS_USED = 0x4000;
constexpr u32 PSX_TCB_STATUS_FREE = 0x1000;
constexpr u32 PSX_TCB_OFF_STATUS = 0;
constexpr u32 PSX_TCB_OFF_PC = 136;
constexpr u32 PSX_TCB_OFF_HI = 140;
constexpr u32 PSX_TCB_OFF_LO = 144;
constexpr u32 PSX_TCB_OFF_SR = 148;
constexpr u32 PSX_TCB_OFF_CAUSE = 152;

// Guest words the BIOS keeps its thread table in.
constexpr u32 PSX_CURRENT_THREAD_CELL_PTR = 0x108;
constexpr u32 PSX_TCB_ARRAY_BASE = 0x110;
constexpr u32 PSX_TCB_ARRAY_SIZE = 0x114;

int psx_tcb_valid(PsxCpuContext *ctx, u32 tcb);
u32 psx_sched_current_tcb(PsxCpuContext *ctx);
void psx_sched_set_current_tcb(PsxCpuContext *ctx, u32 tcb);

void psx_save_context_to_tcb(PsxCpuContext *ctx, u32 tcb, u32 resume_pc);
void psx_sched_save_context(PsxCpuContext *ctx, u32 tcb, u32 resume_pc);
// Loads the context from the TCB and returns its resume PC (the caller sets pc).
u32 psx_restore_context_from_tcb(PsxCpuContext *ctx, u32 tcb);

// 1 for TCB switching (the default), 0 for host fibers.
int psx_hle_scheduler_enabled();
void psx_hle_scheduler_set_default(int tcb_switching);

// The ChangeThread system call (a0 = 3, a1 = target TCB); result as psx_syscall.
int psx_change_thread(PsxCpuContext *ctx, u32 target_tcb);

// The current host fiber (null while fibers are not in use: the emulation thread itself).
void *psx_fiber_current();

struct PsxThreadCtxEntry {
  u32 seq, frame, restore, tcb, resume_pc, sp, ra, sr, epc;
};
constexpr u32 PSX_THREAD_CTX_RING_SIZE = 256;
extern PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING_SIZE];
extern u64 g_thread_ctx_seq;
