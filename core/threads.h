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

// Loads the current thread's registers from its TCB and continues at its resume PC (leaving a
// handler through the exception long jump); without a current thread returns as RFE would.
int psx_thread_return_to_current(PsxCpuContext *ctx);

// The ChangeThread system call (a0 = 3, a1 = target TCB); result as psx_syscall.
int psx_change_thread(PsxCpuContext *ctx, u32 target_tcb);

// Host fibers: user-level execution contexts with their own stacks, all on the emulation thread.
struct PsxFiber;
// The current fiber, or on first use a stackless record that stands for the calling thread
// (the main fiber); null only when memory runs out.
PsxFiber *psx_fiber_convert_thread();
// A fiber with a stack of max(size, 8 KiB) bytes that starts in entry(arg) on its first switch;
// null when anything could not be allocated. The entry function must never return.
PsxFiber *psx_fiber_create(size_t stack_bytes, void (*entry)(void *), void *arg);
// Makes the fiber current and continues there; nothing for null or the current fiber.
void psx_fiber_switch(PsxFiber *fiber);
// Null until the first conversion.
PsxFiber *psx_fiber_current();
void psx_fiber_destroy(PsxFiber *fiber);
// The scheduler loop runs on the main fiber: after an escape long-jumped there from a guest
// thread's fiber, the main fiber is current again.
void psx_fiber_note_escape_to_main();

// Guest threads on host fibers (the fiber model).
constexpr u32 PSX_THREAD_FIBER_SLOTS = 32;
constexpr u32 PSX_FIBER_STACK_KB_DEFAULT = 1024;
constexpr u32 PSX_FIBER_STACK_KB_MIN = 256;
// Stack size of a guest thread's fiber from PSX_FIBER_STACK_KB, read on first use.
size_t psx_thread_fiber_stack_bytes();
// ChangeThread in the fiber model; from is the current TCB (valid), to the target (valid).
int psx_change_thread_fiber(PsxCpuContext *ctx, u32 from, u32 to);
// The body of every guest thread's fiber; arg is its slot.
void psx_thread_fiber_entry(void *slot);
// Number of slots taken (slots are never released during a run).
u32 psx_thread_fiber_slots_used();
// Forgets every slot and fiber for a freshly built machine (nothing may run on them).
void psx_thread_fibers_reset();

struct PsxThreadCtxEntry {
  u32 seq, frame, restore, tcb, resume_pc, sp, ra, sr, epc;
};
constexpr u32 PSX_THREAD_CTX_RING_SIZE = 256;
extern PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING_SIZE];
extern u64 g_thread_ctx_seq;
