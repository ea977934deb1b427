// The stand-in for translated code: the interpreter in its whole-machine mode, run as a BIOS
// backend's dispatch callbacks. It keeps what translated code promises the runtime: cycles
// charged by the charge protocol, interrupt check points at every block and call boundary with
// the PC execution resumes at, traps through the core's entries, the BIOS-call hook at the call
// vectors and the shell anchor, and the dispatch depth.
//
// Frames here may be left by long jumps (scheduler and exception escapes): they hold nothing with
// a destructor, and the file-level state they touch is re-established after every call that can
// escape.
#include "overlay/standin.h"

#include <cstdio>

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"
#include "core/tty.h"
#include "overlay/interp.h"
#include "overlay/standin_calls.h"

u64 g_standin_checks = 0;

// The kernel's call vectors: a jump there with the function number in t1 is a BIOS call.
static inline bool is_bios_call_vector(u32 phys) { return phys == 0xA0 || phys == 0xB0 || phys == 0xC0; }

// Offers a dispatch target to the BIOS-call hook; true when the hook handled the call (the call
// then returns to ra at once with v0 as set).
static bool bios_hook_handles(PsxCpuContext *ctx, u32 target) {
  const u32 phys = target & 0x1FFFFFFFu;
  // The kernel's putchar (A0h:3Ch, B0h:3Dh) is the console's TTY channel: the character goes to
  // the capture, and the call itself still runs as the BIOS has it.
  if ((phys == 0xA0 && ctx->gpr[9] == 0x3C) || (phys == 0xB0 && ctx->gpr[9] == 0x3D))
    psx_guest_tty_putchar(static_cast<int>(ctx->gpr[4]));
  if (g_psx_bios_hle_hook == nullptr) return false;
  u32 vector = 0;
  if (is_bios_call_vector(phys)) {
    vector = phys;
  } else if (psx_bios_image.shell_entry_phys != 0 &&
             (target == psx_bios_image.shell_entry_phys ||
              phys == (psx_bios_image.shell_entry_phys & 0x1FFFFFFFu))) {
    vector = psx_bios_image.shell_entry_phys;
  } else {
    return false;
  }
  const int whole = g_interp_whole_machine;
  const int handled = g_psx_bios_hle_hook(ctx, vector);
  g_interp_whole_machine = whole;
  return handled == 1;
}

// Boundaries between full check points while nothing can be delivered: staged requests (state
// saves, debug commands) still reach their safe point within a few microseconds of guest time.
constexpr u32 STANDIN_IDLE_CHECK_INTERVAL = 64;
// Straight-line code reaches a check point at least this often (instructions), so signals,
// staged requests and due interrupts never wait for the guest to branch.
constexpr u32 STANDIN_CHECK_EVERY_INSNS = 2048;
// The debug server is served at least this often in guest cycles (about 1 ms), whatever the
// guest runs.
constexpr u64 STANDIN_DEBUG_POLL_CYCLES = 32768;
// A check point owed while a load's delay slot is still to run waits for at most this many
// instructions (a chain of loads in delay slots), then completes the load as an exception would.
constexpr u32 STANDIN_MAX_CHECK_DEFERRALS = 8;

static u32 s_idle_boundaries = 0;
static PsxCpuContext *s_run_ctx = nullptr;
static u32 s_insns_since_check = 0;
static u64 s_next_debug_poll_cycle = 0;

// Anything a check point must act on now: a pending enabled interrupt line, a software
// interrupt, or a deferred guest thread switch.
static inline bool check_point_due(const PsxCpuContext *ctx) {
  if (psx_irq_deliverable(ctx)) return true;
  if (ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) return true;
  if (++s_idle_boundaries >= STANDIN_IDLE_CHECK_INTERVAL) return true;
  if (s_insns_since_check >= STANDIN_CHECK_EVERY_INSNS) return true;
  return psx_defer_switch_pending() != 0;
}

static void poll_debug_server_if_due() {
  const u64 now = psx_cycle_count;
  if (now < s_next_debug_poll_cycle && s_next_debug_poll_cycle - now <= STANDIN_DEBUG_POLL_CYCLES) return;
  s_next_debug_poll_cycle = now + STANDIN_DEBUG_POLL_CYCLES;
  g_psx_debug_hooks.debug_server_poll();
  g_psx_debug_hooks.debug_server_wait_if_paused();
}

// The check point at a block or call boundary; returns the PC execution continues at. The caller
// lets a load's delay slot run before it checks, so a load still pending here is due and becomes
// visible exactly where the next instruction would have seen it.
static u32 boundary_check(PsxCpuContext *ctx, u32 t) {
  s_idle_boundaries = 0;
  s_insns_since_check = 0;
  dirty_ram_ld_delay_flush(ctx);
  ++g_standin_checks;
  ctx->pc = t;
  // An RFE that a delivered handler ran inside the check is not this run's return from exception.
  const int rfe_seen = g_interp_rfe_seen;
  psx_check_interrupts_at(ctx, t);
  g_interp_rfe_seen = rfe_seen;
  g_interp_rfe_escape_hint = 0;
  g_interp_whole_machine = 1;
  interp_reset_transient_state();
  poll_debug_server_if_due();
  return ctx->pc != 0 ? ctx->pc : t;
}

// Sequential flow ran past 0xFFFFFFFC: no program gets there on purpose, and PC 0 would read as
// a normal end of the run.
[[noreturn]] static void fell_to_zero() {
  char msg[128];
  std::snprintf(msg, sizeof msg, "fatal: guest execution fell through memory to PC 0x00000000 (last PC 0xFFFFFFFC)");
  psx_crash_txt_write(msg);
  psx_fatal_halt(msg);
}

// A jump to 0 that is a call through a null function pointer: the instruction before the return
// address is a JALR whose target register still holds 0.
static bool null_call(const PsxCpuContext *ctx) {
  const u32 ra = ctx->gpr[31];
  if ((ra & 3) != 0 || ra < 8 || !interp_pc_has_code(ra - 8)) return false;
  const u32 w = interp_fetch_any(const_cast<PsxCpuContext *>(ctx), ra - 8);
  const bool jalr = (w >> 26) == 0 && (w & 0x3Fu) == 9 && ((w >> 11) & 31u) == 31;
  return jalr && ctx->gpr[(w >> 21) & 31u] == 0;
}

// The first call a thread's top-level program made, where its stack pointer stood then.
struct TopLevelCalls {
  u32 made;
  u32 sp;
};
// The record of the top-level program that is running now (null while a handler, a trap's vector
// or a call with a return address runs).
static TopLevelCalls *s_top_calls = nullptr;

void standin_note_call(const PsxCpuContext *ctx) {
  TopLevelCalls *calls = s_top_calls;
  if (calls == nullptr || calls->made) return;
  calls->made = 1;
  calls->sp = ctx->gpr[29];
}

// A jump to 0 ends a top-level program only as its own return: it comes from the frame that made
// the program's outermost call or from above it (the stack pointer stands at least where it stood
// at that call), or the program never called anything. A jump to 0 from deeper down (a null tail
// call, a return address overwritten or read from where no memory is) is a crash, whatever ra
// holds.
static bool top_program_returned(const TopLevelCalls &calls, const PsxCpuContext *ctx) {
  return !calls.made || ctx->gpr[29] >= calls.sp;
}

// The jump to 0 ends a program only as a return, JR $ra, or as a jump that names address 0 itself,
// JR $zero; a jump through any other register that holds 0 (a tail call through a null pointer)
// is a crash, whatever the frame. A jump whose instruction is not known is judged by its frame
// alone.
static bool jumped_by_return(PsxCpuContext *ctx) {
  const u32 at = g_interp_zero_jump_pc;
  if (at == 0) return true;
  const u32 w = interp_fetch_any(ctx, at);
  const u32 rs = (w >> 21) & 31u;
  return (w >> 26) == 0 && (w & 0x3Fu) == 8 && (rs == 31 || rs == 0);
}

// A fault is a runaway when nothing mends it: the same exception comes back at one EPC with the
// guest's registers unchanged, each time either after the handler's return from exception went
// back to that EPC with the fault still standing (the instruction there unchanged, the coprocessor
// still unusable) or with no return from exception at all in between (nothing handles it: a vector
// with no handler runs on until the guest's code takes it back to the fault), and so it goes on at
// least this many times over at least a guest second (time enough for interrupts, and the RAM their
// handlers write, to end a wait the handler may be in). A return anywhere else (past the fault), or
// with the fault mended, ends the streak: the guest makes progress, however often the fault comes
// back.
constexpr u32 RUNAWAY_FAULTS = 16;
constexpr u64 RUNAWAY_MIN_CYCLES = 33868800;
// CAUSE's interrupt-pending bits follow the interrupt lines, not the fault.
constexpr u32 CAUSE_IP = 0xFF00u;
struct FaultStreak {
  u32 count;  // 0: no streak
  u32 epc;
  u32 cause;
  u32 badvaddr;
  u32 insn;   // the faulting instruction, when there is one to fetch
  u64 regs;
  u64 first_cycle;
  int depth;  // the dispatch depth the fault's handler runs at
};
static FaultStreak s_fault{};

// What the guest's registers say at a fault (k0 and k1 belong to the handler).
static u64 fault_registers_digest(const PsxCpuContext *ctx) {
  u64 h = 0xCBF29CE484222325ull;
  for (u32 i = 1; i < 32; ++i) {
    if (i == 26 || i == 27) continue;
    h = (h ^ ctx->gpr[i]) * 0x100000001B3ull;
  }
  h = (h ^ ctx->hi) * 0x100000001B3ull;
  return (h ^ ctx->lo) * 0x100000001B3ull;
}

[[noreturn]] static void runaway_stop(PsxCpuContext *ctx, u32 epc, u32 cause, u32 badvaddr) {
  const u32 code = (cause >> 2) & 31u;
  const u32 at = (cause & 0x80000000u) ? epc + 4 : epc;
  if (code == PSX_EXC_IBE || (code == PSX_EXC_ADEL && badvaddr == epc)) {
    // The fetch itself fails: the report names the address the guest keeps jumping to.
    dirty_ram_ld_delay_flush(ctx);
    psx_unknown_dispatch(ctx, epc, epc & 0x1FFFFFFFu);
    trap_crash("fatal: guest execution has no code to continue at after an unknown dispatch");
  }
  if (code == PSX_EXC_BP) psx_break(ctx, (interp_fetch_any(ctx, at) >> 6) & 0xFFFFFu, at);
  char msg[200];
  std::snprintf(msg, sizeof msg,
                "fatal: guest exception %u repeats at EPC=0x%08X with nothing changed (CAUSE=0x%08X "
                "BadVaddr=0x%08X): its handler returns to a fault it cannot mend",
                code, epc, cause, badvaddr);
  trap_crash(msg);
}

// The fault has no instruction to run again: the fetch itself failed.
static bool fetch_fault(u32 cause, u32 epc, u32 badvaddr) {
  const u32 code = (cause >> 2) & 31u;
  return code == PSX_EXC_IBE || (code == PSX_EXC_ADEL && badvaddr == epc);
}

static u32 faulting_insn(PsxCpuContext *ctx, u32 epc, u32 cause) {
  return interp_fetch_any(ctx, (cause & 0x80000000u) ? epc + 4 : epc);
}

void standin_note_exception(PsxCpuContext *ctx) {
  const u32 epc = ctx->cop0[PSX_COP0_EPC];
  const u32 cause = ctx->cop0[PSX_COP0_CAUSE];
  const u32 badvaddr = ctx->cop0[8];
  const u64 regs = fault_registers_digest(ctx);
  const u64 now = psx_cycle_count;
  // A streak still on has seen no return from exception at its depth since its last fault, or
  // only ones that went back to the fault as it stands.
  if (s_fault.count != 0 && epc == s_fault.epc && ((cause ^ s_fault.cause) & ~CAUSE_IP) == 0 &&
      regs == s_fault.regs && s_fault.depth == g_psx_dispatch_depth) {
    if (s_fault.count < RUNAWAY_FAULTS) ++s_fault.count;
    if (s_fault.count >= RUNAWAY_FAULTS && now - s_fault.first_cycle >= RUNAWAY_MIN_CYCLES)
      runaway_stop(ctx, epc, cause, badvaddr);
    return;
  }
  const u32 insn = fetch_fault(cause, epc, badvaddr) ? 0 : faulting_insn(ctx, epc, cause);
  s_fault = FaultStreak{1, epc, cause, badvaddr, insn, regs, now, g_psx_dispatch_depth};
}

// Whether running the instruction at the fault's EPC again raises the same exception: the handler
// may have mended it without stepping past it (rewritten the instruction, made the coprocessor
// usable).
static bool fault_stands(PsxCpuContext *ctx) {
  if (fetch_fault(s_fault.cause, s_fault.epc, s_fault.badvaddr)) return true;
  if (faulting_insn(ctx, s_fault.epc, s_fault.cause) != s_fault.insn) return false;
  if (((s_fault.cause >> 2) & 31u) == PSX_EXC_CPU)
    return (ctx->cop0[PSX_COP0_SR] & (1u << (28 + ((s_fault.cause >> 28) & 3u)))) == 0;
  return true;
}

void standin_note_return_from_exception(PsxCpuContext *ctx, u32 resume_pc) {
  // A return from a nested dispatch says nothing about the fault its caller's handler is handling.
  if (s_fault.count == 0 || g_psx_dispatch_depth != s_fault.depth) return;
  if (resume_pc != s_fault.epc || !fault_stands(ctx)) s_fault.count = 0;
}

// The guest jumped to an address that holds no code (0, or no memory at all). With an exception
// handler installed, a fetch from no memory raises the console's instruction bus error (a handler
// that keeps returning there is stopped as a runaway); a null call, a jump to 0 and a fault with
// no handler end the run with the unknown-dispatch report. Returns where execution goes on.
static u32 no_code_at(PsxCpuContext *ctx, u32 t) {
  dirty_ram_ld_delay_flush(ctx);
  if (t != 0) {
    // A vector whose first word is 0 holds no handler (a ROM or RAM never written there).
    const bool bev = (ctx->cop0[PSX_COP0_SR] & (1u << 22)) != 0;
    const bool handler = ctx->read_word(bev ? 0xBFC00180u : 0x80000080u) != 0;
    if (handler) {
      interp_enter_exception(ctx, t, PSX_EXC_IBE, 0, 0);
      return ctx->pc;
    }
  }
  if (t == 0) {
    // ra may be 0 itself (a return address overwritten or read from no memory): name the jump.
    std::fprintf(stderr, "vantrel: guest jumped to 0x00000000 from PC=0x%08X (sp=0x%08X ra=0x%08X)\n",
                 g_interp_zero_jump_pc, ctx->gpr[29], ctx->gpr[31]);
    g_psx_unknown_dispatch_jump_pc = g_interp_zero_jump_pc;
    g_interp_zero_jump_pc = 0;
  }
  psx_unknown_dispatch(ctx, t, t & 0x1FFFFFFFu);
  g_interp_whole_machine = 1;
  // Told to survive: on after the call site, when there is code there.
  const u32 ra = ctx->gpr[31];
  if (ra != t && (ra & 3) == 0 && ra != 0 && interp_pc_has_code(ra)) return ra;
  trap_crash("fatal: guest execution has no code to continue at after an unknown dispatch");
}

// No PC equals this (it is not word-aligned): a run given it ends only by an escape.
constexpr u32 RUN_UNTIL_ESCAPE = 0xFFFFFFFFu;

// Runs guest code from pc. A run with a return address (dispatch_call) ends when control reaches
// it (ctx->pc is then 0, "returned"); a run that holds the exception vector of a SYSCALL returns
// at the handler's return from exception, with ctx->pc where the handler resumes. Every other run
// (the loop's top-level dispatch, a delivered handler) goes on until an escape leaves it or the
// guest jumps to no code.
static void standin_run(PsxCpuContext *ctx, u32 pc, u32 ret, bool exception_vector_run) {
  const int saved_whole = g_interp_whole_machine;
  const int saved_phase = exec_phase_get();
  g_interp_whole_machine = 1;
  exec_phase_set(EXEC_PHASE_TRANSLATED);
  ++g_psx_dispatch_depth;
  s_run_ctx = ctx;
  interp_reset_transient_state();
  if (exception_vector_run) g_interp_rfe_seen = 0;

  // A thread's top-level dispatch (not a delivered handler, a trap's vector or a call with a return
  // address): a return from its own frame to the 0 it was entered with ends the thread's
  // top-level program.
  const bool top_level = ret == RUN_UNTIL_ESCAPE && !exception_vector_run && psx_get_in_exception() == 0;
  TopLevelCalls calls{};
  TopLevelCalls *const outer_calls = s_top_calls;
  TopLevelCalls *const own_calls = top_level ? &calls : nullptr;
  s_top_calls = own_calls;
  u32 t = pc;
  u32 exit_pc = 0;  // 0: the run returned to ret
  // A dispatch into guest code is a call target like any inline call below, reported with the
  // context at the target.
  ctx->pc = t;
  g_psx_debug_hooks.fntrace_record(ctx, t);
  psx_dispatch_watch(t, ctx);
  if (bios_hook_handles(ctx, t)) {
    t = ctx->gpr[31];
  } else if (ret != RUN_UNTIL_ESCAPE && !exception_vector_run && standin_call_serviced(ctx, ret - 8, t)) {
    // A call handed over from elsewhere (a kernel callback, native overlay code) meets the same
    // services as a call the interpreter makes.
    t = ctx->pc;
  }
  if (t != ret && t != 0 && t != PSX_EXC_SENTINEL_PC && !interp_pc_has_code(t)) t = no_code_at(ctx, t);
  bool check_owed = t != ret;
  u32 deferrals = 0;

  while (t != ret) {
    u32 limit = STANDIN_CHECK_EVERY_INSNS;
    if (check_owed) {
      if (interp_ld_pending_state() == 2 && deferrals < STANDIN_MAX_CHECK_DEFERRALS) {
        // The next instruction is a load's delay slot: checking now would make the load visible
        // early whenever the check found something to do. Check after that instruction.
        ++deferrals;
        limit = 1;
      } else {
        deferrals = 0;
        check_owed = false;
        t = boundary_check(ctx, t);
        s_top_calls = own_calls;
        if (t == ret) break;
      }
    }
    int how = INTERP_RUN_RETURNED;
    const u64 before = g_standin_insns_run;
    // The run follows transfers by itself until the next idle check point is due; a vector run
    // watches every RFE, and a deferred switch waits for the very next boundary.
    const u32 transfers = (exception_vector_run || limit == 1 || psx_defer_switch_pending() ||
                           s_idle_boundaries >= STANDIN_IDLE_CHECK_INTERVAL - 1)
                              ? 0
                              : STANDIN_IDLE_CHECK_INTERVAL - 1 - s_idle_boundaries;
    g_interp_transfers_left = transfers;
    t = interp_run_whole_machine(ctx, t, ret, &how, limit);
    // A handler or trap run inside may have left its own record in place.
    s_top_calls = own_calls;
    s_idle_boundaries += transfers - g_interp_transfers_left;
    g_interp_transfers_left = 0;
    s_insns_since_check += static_cast<u32>(g_standin_insns_run - before);
    if (how == INTERP_RUN_RETURNED) break;
    if (how == INTERP_RUN_FELL_TO_ZERO) fell_to_zero();
    if (how == INTERP_RUN_BUDGET) {
      check_owed = true;
      continue;
    }
    if (how == INTERP_RUN_NO_CODE) {
      t = no_code_at(ctx, t);
      check_owed = true;
      continue;
    }
    if (g_interp_rfe_escape_hint) psx_rfe_escape_check(ctx);
    if (exception_vector_run && g_interp_rfe_seen) {
      g_interp_rfe_seen = 0;
      exit_pc = t;
      break;
    }
    if (t == ret) break;
    if (t == 0) {
      if (top_level && !null_call(ctx) && jumped_by_return(ctx) && top_program_returned(calls, ctx)) {
        g_interp_zero_jump_pc = 0;
        break;
      }
      t = no_code_at(ctx, t);
    } else if (t == PSX_EXC_SENTINEL_PC) {
      // The core resolves the sentinel: it leaves the handler, or says where to go on.
      dirty_ram_ld_delay_flush(ctx);
      psx_unknown_dispatch(ctx, t, t & 0x1FFFFFFFu);
      g_interp_whole_machine = 1;
      if (ctx->pc == 0) break;
      t = ctx->pc;
    } else if (!interp_pc_has_code(t)) {
      t = no_code_at(ctx, t);
    }
    if (bios_hook_handles(ctx, t)) {
      t = ctx->gpr[31];
      if (t == ret) break;
    }
    check_owed = check_owed || check_point_due(ctx);
  }

  dirty_ram_ld_delay_flush(ctx);
  s_top_calls = outer_calls;
  ctx->pc = exit_pc;
  --g_psx_dispatch_depth;
  exec_phase_set(saved_phase);
  g_interp_whole_machine = saved_whole;
}

void psx_standin_dispatch(PsxCpuContext *ctx, u32 pc) {
  // Only the trap's dispatch of the exception vector is a vector run: a thread fiber started by
  // a ChangeThread inside the same trap runs that thread's top-level program.
  const bool vector_run = g_interp_syscall_armed != 0 && (pc == 0x80000080u || pc == 0xBFC00180u);
  g_interp_syscall_armed = 0;
  standin_run(ctx, pc, RUN_UNTIL_ESCAPE, vector_run);
}

void psx_standin_dispatch_call(PsxCpuContext *ctx, u32 pc, u32 return_address) {
  g_interp_syscall_armed = 0;
  ctx->gpr[31] = return_address;
  standin_run(ctx, pc, return_address, false);
}

void psx_standin_note_escape(int to_scheduler) {
  // An escape abandons whatever trap or slot was in progress; a load still in flight completes
  // as it does on the console when the exception or switch is taken.
  g_interp_syscall_armed = 0;
  if (s_run_ctx) dirty_ram_ld_delay_flush(s_run_ctx);
  interp_reset_transient_state();
  if (to_scheduler) g_interp_whole_machine = 0;
}
