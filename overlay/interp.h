#pragma once
// The interpreter for guest code that has no native form: one MIPS R3000A instruction at a time
// on the shared PsxCpuContext, with the guest clock's charges, the branch delay slot and (for
// kernel code) the load delay slot.
#include "core/cpu_context.h"

// --- Execution core ---------------------------------------------------------------------------

// Executes insn fetched from pc; writes pc + 4 to *next_pc first. 0: continue at *next_pc.
// 1: the next PC is in ctx->pc, or the instruction was refused (g_unsupported_seen set; callers
// clear it before the call). This is the load-delay-slot wrapper around exec_one_fetched_inner.
int exec_one_fetched(PsxCpuContext *ctx, u32 pc, u32 insn, u32 *next_pc);
int exec_one_fetched_inner(PsxCpuContext *ctx, u32 pc, u32 insn, u32 *next_pc);
// Fetches and runs the delay-slot instruction at pc (a control transfer there is refused).
void exec_delay_slot(PsxCpuContext *ctx, u32 pc);

// Makes a pending load-delay write visible now; returns its register (0 when none was pending).
u32 dirty_ram_ld_delay_flush(PsxCpuContext *ctx);
// Drops a pending load-delay write without applying it (after a state restore).
void interp_ld_delay_discard();
// Translated code's marker into the instruction log (unless the log is frozen): the entry
// becomes pc, word and tag - 0x38 with the host frame, every other field zero. Only translated
// code calls it, so a run without translated code leaves the log empty.
void dirty_ram_log_marker(u32 pc, u32 word, u32 tag);

// The aligned word load of LW, LWL and LWR with its timing; base_mask = 1 << base register.
u32 psx_cyc_load_word(PsxCpuContext *ctx, u32 addr, u32 rt, u32 base_mask);

// The RAM word at a physical address below 0x200000.
u32 fetch_word(u32 phys);
// 1 when the word decodes to an instruction the interpreter may run.
int dirty_ram_word_looks_decodable(u32 word);

// The refused-instruction record.
extern int g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char *g_unsupported_reason;
extern u64 g_dirty_ram_aborts;
extern u64 g_dirty_ram_insns_run;

// --- Whole-machine mode (the stand-in for translated code) ------------------------------------
// While set, instructions are fetched from RAM and the BIOS ROM through every alias, load delays
// are modelled everywhere, and what the RAM-overlay mode refuses (reserved instructions, absent
// coprocessors, arithmetic overflow, BREAK) is raised as the console's exception.
extern int g_interp_whole_machine;

// Coprocessor 2 as the interpreter reaches it. All null while no geometry engine is linked: the
// overlay mode then refuses COP2 instructions and the whole-machine mode raises
// coprocessor-unusable for them.
struct InterpCop2Ops {
  void (*execute)(PsxCpuContext *ctx, u32 command);
  u32 (*read_data)(PsxCpuContext *ctx, u32 reg);
  u32 (*read_ctrl)(PsxCpuContext *ctx, u32 reg);
  void (*write_data)(PsxCpuContext *ctx, u32 reg, u32 value);
  void (*write_ctrl)(PsxCpuContext *ctx, u32 reg, u32 value);
  void (*precision_store_word)(u32 addr, u32 reg);
};
extern InterpCop2Ops g_interp_cop2;

// Instruction word at any guest address in whole-machine mode (RAM and BIOS ROM directly,
// anything else through the bus).
u32 interp_fetch_slow(PsxCpuContext *ctx, u32 pc);
extern u8 *g_psx_ram;
inline u32 interp_fetch_any(PsxCpuContext *ctx, u32 pc) {
  if ((pc & 0x1F800000u) == 0) {
    u32 w;
    __builtin_memcpy(&w, g_psx_ram + (pc & 0x1FFFFCu), 4);
    return w;
  }
  return interp_fetch_slow(ctx, pc);
}

// Instructions can be fetched from main RAM (its mirrors included) and the BIOS ROM, through
// KUSEG, KSEG0 and KSEG1; any other address answers an instruction fetch with a bus error.
inline bool interp_pc_has_code(u32 pc) {
  const u32 phys = pc & 0x1FFFFFFFu;
  return pc < 0xC0000000u && (phys < 0x00800000u || phys - 0x1FC00000u < 0x00080000u);
}

// How a whole-machine run ended.
enum : int {
  INTERP_RUN_RETURNED = 0,     // sequential flow reached ret
  INTERP_RUN_TRANSFERRED = 1,  // an instruction transferred control (the target is returned)
  INTERP_RUN_BUDGET = 2,       // limit instructions ran in straight-line code
  INTERP_RUN_FELL_TO_ZERO = 3, // sequential flow wrapped past the top of the address space
  INTERP_RUN_NO_CODE = 4,      // the next instruction's address holds no code (the PC is returned)
};
// Runs from pc in whole-machine mode until one of the ends above (*how); returns the PC to go
// on at. Escapes may leave it.
u32 interp_run_whole_machine(PsxCpuContext *ctx, u32 pc, u32 ret, int *how, u32 limit);
// Control transfers the run may still follow on its own (decremented for each); at 0 it returns
// at every transfer.
extern u32 g_interp_transfers_left;
// Guest instructions the whole-machine mode ran, delay slots included.
extern u64 g_standin_insns_run;
// The last register jump or call to address 0 (the PC of the JR or JALR).
extern u32 g_interp_zero_jump_pc;

// Exception codes the interpreter raises.
enum : u32 {
  PSX_EXC_ADEL = 4,
  PSX_EXC_ADES = 5,
  PSX_EXC_IBE = 6,
  PSX_EXC_BP = 9,
  PSX_EXC_RI = 10,
  PSX_EXC_CPU = 11,
  PSX_EXC_OV = 12,
};
// Enters the exception vector for the instruction at pc (a fault in a branch delay slot is
// reported at the branch with CAUSE.BD set). Sets ctx->pc to the vector.
void interp_enter_exception(PsxCpuContext *ctx, u32 pc, u32 code, u32 badvaddr, u32 cop);
// Nonzero when the last delay slot ended in an exception entry.
extern int g_interp_ds_exception;
// Set while a whole-machine SYSCALL is in the core's trap: a stand-in dispatch started then runs
// the exception vector and returns at the handler's return from exception.
extern int g_interp_syscall_armed;
// Set by every RFE the interpreter executes (cleared by whoever watches for it).
extern int g_interp_rfe_seen;
// Set by an RFE inside a delivered exception handler: the escape check is due at the next
// control transfer (cleared once the delivery is over).
extern int g_interp_rfe_escape_hint;
// The pending load-delay write: 0 none, 1 due (its delay slot has run), 2 the next instruction
// is its delay slot.
int interp_ld_pending_state();
// The general register an instruction word writes (0 when none).
u32 interp_gpr_written(u32 insn);
// Forgets the delay-slot context after an escape left a slot mid-way.
void interp_reset_transient_state();

// --- Dispatch (RAM-overlay mode) ---------------------------------------------------------------

// Interprets code at target whose translated form is missing; 1 when handled (execution
// continues at ctx->pc), 0 when nothing ran. return_pc is the caller's continuation (0: none).
int dirty_ram_dispatch(PsxCpuContext *ctx, u32 target, u32 return_pc);
// The call hand-off of JAL and JALR (link already written, delay slot already run).
int interp_call_handoff(PsxCpuContext *ctx, u32 call_pc, u32 target, int is_jalr, u32 *next_pc);
// Interrupt check at a boundary of interpreted code; 1 when the run must end there.
int dirty_ram_pump_boundary(PsxCpuContext *ctx, u32 pc, u32 site);
void interp_irq_ambient_resync();

extern u64 g_dirty_ram_blocks_run;
// Pre-decoded blocks of the stand-in's fast mode run whole and charged at once.
extern u64 g_interp_whole_blocks;
// Of those, the ones that started with the precise-vertex shadow's notes applied at once instead of
// one by one (nothing they read carried a precise value).
extern u64 g_interp_quiet_blocks;
extern u64 g_dirty_window_dispatches;
extern u64 g_dirty_ram_native_handoffs;
extern u64 g_dirty_ram_guard_yields;
extern u64 g_dirty_pump_count;
extern u64 g_dirty_pump_max_gap_insns;
extern u64 g_async_rfe_fire_count;
extern u64 g_sentinel_reach_dirty;
extern u64 g_sentinel_reach_traps;
extern u64 g_sentinel_reach_async;
extern u64 g_psx_bail_first;
extern u32 g_dirty_interp_chain_target;
extern u64 g_pczero_count;
// The first dispatch that ended with pc 0: where it was going, its return address, whether a
// guest exception was being handled, and the two resume PCs of that moment.
extern u32 g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;

struct DirtyRamPcEntry {
  u32 pc;  // physical target; 0 = free
  u64 dispatches;
  u64 insns;
  u64 not_chained;
};
constexpr u32 DIRTY_RAM_PC_TABLE_SIZE = 1u << 18;
extern DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];

int psx_exec_phase();
int dirty_ram_interp_is_active();

// --- Debug probes -------------------------------------------------------------------------------

// The call-return probe: while g_callret_lo < g_callret_hi every register call (JALR) whose call
// site lies in [lo, hi) is entered at index seq & 63 and completed when the hand-off ends.
struct CallretEntry {
  u64 cyc;  // guest cycle at the call
  u32 f;    // host frame
  u32 pc, tgt;
  u32 sp_b, ra_b, s0_b, s3_b;
  u32 path;  // how the hand-off ended (CALLRET_* below; +256 when the return check moved the pc)
  u32 pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
  u32 bail, rfe, esc, in_exc;
  u32 dstatic, dblocks, dexc;  // growth across the call
  u32 last_func;
};
constexpr u32 CALLRET_RING_SIZE = 64;
extern u32 g_callret_lo;
extern u32 g_callret_hi;
extern u64 g_callret_seq;
extern CallretEntry g_callret_ring[CALLRET_RING_SIZE];

enum : u32 {
  CALLRET_INTERPRETED_PRECISE = 1,
  CALLRET_NATIVE_BAIL = 7,
  CALLRET_NATIVE_LEFT_PC = 8,
  CALLRET_NATIVE_WRONG_FRAME = 9,
  CALLRET_NATIVE_RETURNED = 10,
  CALLRET_NONLOCAL_BAIL = 11,
  CALLRET_NONLOCAL_LEFT_PC = 12,
  CALLRET_NONLOCAL_RETURNED = 13,
  CALLRET_INTERPRETED = 14,
  CALLRET_PC_MOVED = 256,
};

int callret_armed();
inline bool callret_watches(u32 call_pc) {
  return g_callret_lo < g_callret_hi && call_pc >= g_callret_lo && call_pc < g_callret_hi;
}
// What the entry needs from the start of the call (plain data: escapes may skip the end).
struct CallretStart {
  u64 seq;
  u64 blocks;
  u64 exc_entries;
};
void callret_begin(CallretStart *start, const PsxCpuContext *ctx, u32 call_pc, u32 target);
void callret_end(const CallretStart *start, const PsxCpuContext *ctx, u32 path);

// Counts a dispatch of the physical address phys towards the instruction freeze.
void insn_freeze_note_dispatch(u32 phys);

// Watches set by the debug server: an address gate, the freeze snapshot, a watch on s3 and a watch
// on loads into ra, each with what a recorder captured (valid 0 until one does).
extern u32 g_insn_gate_lo, g_insn_gate_hi;
extern u32 g_insn_freeze_on_target;
extern int g_freeze_snap_valid;
extern u32 g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern u32 g_freeze_snap_gpr[32];
extern u32 g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern u32 g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
extern u32 g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern u32 g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern u32 g_ra_load_snap_gpr[32];

// --- Precise slices ------------------------------------------------------------------------------

extern int g_psx_precise_slice;
extern u64 g_slice_fired;
extern u64 g_slice_irq_taken;
// The last slice: its block, first PC and instruction word, the PC it committed to, I_STAT,
// I_MASK and SR when it took an interrupt, and whether one was deliverable at its entry.
extern u32 g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed;
extern u32 g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable;
extern u32 g_slice_exit_pc;
extern u32 g_slice_exit_reason;
extern u32 g_slice_exit_iter;
void psx_precise_slice_init_from_env();
extern "C" int psx_slice_block_impl(PsxCpuContext *ctx, u32 block_pc, u32 block_cycles, int force);
