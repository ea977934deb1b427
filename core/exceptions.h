#pragma once
// Interrupt check points and exception delivery.
//
// Translated code cannot be stopped between two guest instructions, so interrupts reach the guest
// only at check points. A delivery runs the guest's handler as a nested dispatch inside the check
// point; an RFE that cannot simply return leaves the handler by a long jump to the delivery.
#include <csetjmp>

#include "core/cpu_context.h"

// Gate codes of the last check (event-ring IRQ_GATE details 1..4 for 0x201..0x204).
enum : u16 {
  PSX_IRQ_GATE_NONE = 0,
  PSX_IRQ_GATE_DELIVERED = 0x100,
  PSX_IRQ_GATE_NESTING = 0x201,
  PSX_IRQ_GATE_COOLDOWN = 0x202,
  PSX_IRQ_GATE_IEC_CLEAR = 0x203,
  PSX_IRQ_GATE_NO_SOURCE = 0x204,
};

// Escape reasons of the current exception.
enum : u32 {
  PSX_EXC_ESCAPE_NONE = 0,
  PSX_EXC_ESCAPE_RFE = 1,
  PSX_EXC_ESCAPE_CHANGE_THREAD = 2,
  PSX_EXC_ESCAPE_SENTINEL = 3,
};

struct PsxIrqCtxEntry {
  u64 seq;
  u64 cycle;
  u32 frame;
  u32 istat, imask, sr;
  u32 game_word;
  u32 cdrom_dma_active;
  u32 vblank_pending;
  u32 dma_depth;
  u32 resume_candidate;
  u32 epc;
  u32 exit_pc, escape_reason, same_thread, restored;
  u32 v0_exit, v0_saved;
  u32 v1_exit, v1_saved;
  u32 ra_exit, ra_saved;
  u32 redispatches;
  u32 sp;
  u32 pump_site;
};
constexpr u32 PSX_IRQCTX_RING_SIZE = 4096;
extern PsxIrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern u64 g_irqctx_seq;

extern u32 g_exception_real_epc;
extern u64 g_exc_setjmp_epoch;
extern std::jmp_buf exception_jmpbuf;

void psx_check_interrupts(PsxCpuContext *ctx);
void psx_check_interrupts_at(PsxCpuContext *ctx, u32 resume_pc);
void psx_check_interrupts_dispatch_entry(PsxCpuContext *ctx, u32 pc);
int psx_interrupts_checked_at_current_cycle(u32 pc);
int psx_interrupt_delivery_needed(PsxCpuContext *ctx);

void psx_irq_arm_compiled_resume_pc(u32 pc);
void psx_irq_clear_resume_latches();

u32 psx_last_irq_check_pc();
u32 psx_compiled_irq_resume_pc();
u64 psx_last_irq_check_cycle();
u64 psx_interrupt_total_checks();
// Interrupt exceptions delivered to the guest with the vblank line pending.
u64 psx_interrupt_vblank_deliveries();
// Deliveries during which the CD-ROM line was pending and unmasked.
u64 psx_interrupt_cdrom_deliveries();
// Checks refused while a guest exception was being handled, by the first reason that held:
// nesting too deep, a return from exception pending, an escape under way, interrupts disabled.
void psx_interrupt_nestgate_diag(u64 *depth, u64 *rfe_pending, u64 *escape_reason, u64 *iec);
u32 psx_interrupt_fast_maintenance();
int psx_get_in_exception();
int psx_exception_nesting_depth();
u32 psx_exception_escape_reason();
int psx_defer_switch_pending();
int interrupts_scheduler_disk_snapshot_ready();
u64 psx_exception_setjmp_epoch();
u16 psx_irq_last_gate_code();
u64 psx_irq_cooldown_end();

u32 psx_irq_resume_context_snapshot_site();
u32 psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_safe();
int psx_irq_resume_context_snapshot_safe_at(u32 pc);

// Escapes out of a handler.
int psx_rfe_mark_escape();
void psx_rfe_escape_check(PsxCpuContext *ctx);
[[noreturn]] void psx_exception_longjmp();
void psx_restore_state_escape();
// Sets the escape reason and RFE flag as a ChangeThread inside a handler does.
void psx_exception_note_change_thread_escape();
// The exception long jump with value v (fiber hand-over aware).
[[noreturn]] void psx_exception_jump(int v);

// Fiber hand-over of an exception long jump (completed by the owner fiber).
void *psx_exception_owner_fiber();
int psx_exception_take_pending_fiber_longjmp();

// Called by interrupts_init and interrupts_resync_after_restore.
void psx_exceptions_reset();
// The scheduler loop head was reached by an escape: clears what the abandoned check point held.
void psx_exceptions_note_scheduler_escape();
void psx_exceptions_resync_after_restore();
void psx_exceptions_new_frame();

void psx_get_freeze_diag(u64 *total_checks, int *dispatch_count, u32 *in_exception,
                         u64 *cooldown_remaining, u64 *exception_entries, u64 *blocked_reentries);
void psx_interrupt_delivery_diag(u64 *need_deferred, u64 *skip_none, u64 *skip_sr, u64 *skip_cooldown,
                                 u64 *skip_nesting, u64 *need);
void psx_interrupt_check_path_diag(u64 *entries, u64 *fast_sr, u64 *fast_none, u64 *total_checks,
                                   u64 *evaluations, u64 *deliveries);
void interrupts_log_last_vblank_irqctx(const char *tag);
