#pragma once
// State the interpreter and overlay code share with the guest machine core.
#include <atomic>

#include "core/cpu_context.h"

// Lockstep shadow checker and data-shard recorder.
extern int g_ls_mode;  // 0 off, 1 record, 2 replay
extern int g_ls_suppress_record;
extern int g_ls_replay_active;
extern int g_ds_recording;
// Lockstep recording is suspended while the count is above 0 (the debug server's commands touch
// guest memory that the recorded run never saw).
void ls_suppress_begin();
void ls_suppress_end();

// The running overlay object's cycle-flush export; null outside native overlay code.
extern void (*g_overlay_flush_pending_cycles)();

// One bit per 4 KiB RAM page holding words the interpreter executed, and one bit per RAM word
// executed or dispatched to (128 bytes per page).
extern u32 g_dirty_ram_exec_page_bitmap[16];
extern u8 g_dirty_ram_exec_pc_bitmap[65536];
extern u8 g_dirty_ram_dispatch_pc_bitmap[65536];

// RAM at or above the floor, and RAM between 0x10000 and the text image start, always counts as
// code to be interpreted.
extern u32 g_overlay_region_floor;
extern u32 g_text_image_lo;

extern u32 g_dirty_safe_resume_pc;
extern u32 g_cosim_dirty_pump_site;
extern int g_dirty_interp_active;
extern int g_call_unit_depth;
extern int g_psx_call_bail;
extern u32 g_psx_bail_anomaly;
extern u32 g_async_rfe_resume_pc;
// Times an asynchronous return from exception was set up (its resume PC stored).
extern u64 g_async_rfe_set_count;

extern int g_idle_note_suppress;
extern int g_precise_mode;

// What the emulation thread is executing.
enum ExecPhase : int {
  EXEC_PHASE_OTHER = 0,
  EXEC_PHASE_INTERP = 1,
  EXEC_PHASE_NATIVE_OVERLAY = 2,
  EXEC_PHASE_TRANSLATED = 3,
  EXEC_PHASE_GPU = 4,
};
// Written by the emulation thread only; the debug server's phase sampler reads it from its own
// thread, where a value a moment old only counts one sample in the neighbouring phase: no order
// with other memory is needed, only a word that is never torn.
extern std::atomic<int> g_exec_phase;
inline int exec_phase_get() { return g_exec_phase.load(std::memory_order_relaxed); }
inline void exec_phase_set(int phase) { g_exec_phase.store(phase, std::memory_order_relaxed); }

extern int g_shadow_mmio_watch;
extern int g_ws_bd_from_interp;

// The interpreter's record of the last refused instruction (read by the last-run report).
extern const char *g_dirty_ram_last_unsupported_reason;
extern u32 g_dirty_ram_last_unsupported_insn;
extern u32 g_dirty_ram_last_unsupported_pc;
extern u32 g_dirty_ram_last_unsupported_insns;
extern u32 g_dirty_ram_last_unsupported_entry;
extern u32 g_dirty_ram_last_unsupported_entry_sp;
extern u32 g_dirty_ram_last_unsupported_entry_ra;
extern u32 g_dirty_ram_unsupported_midblock;

struct DirtyRamBlockLog {
  u64 seq;
  u32 target, ra, a0, a1, frame;
};
extern u64 g_dirty_ram_block_log_seq;
extern DirtyRamBlockLog g_dirty_ram_block_log;

// The interpreter's instruction log: its newest entry and the count of entries ever written.
struct DirtyRamInsnLog {
  u64 seq;
  u32 pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
  u32 current_tcb, task_ptr, task_mode, task_submode, frame;
  u8 transferred;
};
extern u64 g_dirty_ram_insn_log_seq;
extern DirtyRamInsnLog g_dirty_ram_insn_log;

// The instruction-freeze target set by debug commands: the dispatcher counts dispatches of the
// physical address g_insn_freeze_addr (0 = off) and freezes the instruction log and the
// function-call trace at the g_insn_freeze_nth one.
extern u32 g_insn_freeze_addr;
extern u32 g_insn_freeze_count;
extern u32 g_insn_freeze_nth;
extern int g_insn_log_frozen;
