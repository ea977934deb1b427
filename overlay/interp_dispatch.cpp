// Interpreter dispatch for guest code in RAM that has no translated form: the entry from
// translated code, the run loop with its interrupt check points, the call hand-off of JAL/JALR and
// the per-PC dispatch table.
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/env.h"
#include "core/exceptions.h"
#include "core/fatal.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/debug_state.h"
#include "mods/function_hooks.h"
#include "core/frame_counter.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"
#include "overlay/interp.h"
#include "overlay/standin_calls.h"
#include "overlay/interp_sites.h"
#include "overlay/overlay_loader.h"


// Executes guest RAM code instruction by instruction. dirty_ram_dispatch first offers the target
// to the overlay loader, then interprets until the run reaches its return address, leaves dirty
// pages, hands over to native code, meets an unsupported instruction or uses up its instruction
// limit. Interrupt checks at entry, after taken transfers and at continuations share the safe
// resume PC and the instruction count of the last check. Calls inside a run are resolved by
// interp_call_handoff. ctx->pc carries the destination out, and a value of 0 after a check means
// resume where the check was made.
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];

u64 g_dirty_ram_blocks_run = 0;
u64 g_dirty_window_dispatches = 0;
u64 g_dirty_ram_native_handoffs = 0;
u64 g_dirty_ram_guard_yields = 0;
u64 g_dirty_pump_count = 0;
u64 g_dirty_pump_max_gap_insns = 0;
u64 g_async_rfe_fire_count = 0;
u64 g_sentinel_reach_dirty = 0;
u64 g_sentinel_reach_traps = 0;
u64 g_sentinel_reach_async = 0;
u64 g_psx_bail_first = 0;
// Where the last interpreted run ended. The next dispatch compares its target with this to tell a
// continued chain from a fresh arrival, then clears it.
u32 g_dirty_interp_chain_target = 0;
u64 g_pczero_count = 0;

// The first dispatch that ended with pc 0.
int g_pczero_latched = 0;
u32 g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0, g_pczero_dirty_safe = 0;

// Frame 0xFFFFFFFF marks a record that has not counted anything yet, so count_site archives
// nothing on the first hit.
DirtySiteRecord g_dirty_site_954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
DirtySiteRecord g_dirty_site_6264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
DirtySiteRecord g_dirty_site_954_reentry = {{}, 0, 0, 0xFFFFFFFFu, 0};

// Value of g_dirty_ram_insns_run at the latest interrupt check; the difference between the two is
// the gap that decides whether a late check is due.
static u64 s_last_dirty_irq_pump_insns = 0;
static u32 s_interp_entry_poll = 0;
static u32 s_last_known_dirty_page = 0xFFFFFFFFu;

// Bounds one run, so guest code that loops forever still returns to the dispatcher.
constexpr u32 DIRTY_RUN_INSN_GUARD = 1000000;
constexpr u64 DIRTY_PUMP_GAP_INSNS = 4095;
constexpr u32 DIRTY_PC_TABLE_PROBES = 128;
constexpr u32 DIRTY_DEBUG_POLL_INSNS = 4096;
constexpr u32 KERNEL_WINDOW_END = 0x10000;

int psx_exec_phase() { return exec_phase_get(); }
int dirty_ram_interp_is_active() { return g_dirty_interp_active; }

// Restarts both cadences from the present: the periodic entry poll is 64 quiet entries away again,
// and the check gap reads 0.
void interp_irq_ambient_resync() {
  s_interp_entry_poll = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

static int recursion_limit() {
  static long cache = 0;
  static int set = 0;
  const long v = psx_env_long("PSX_RECURSION_LIMIT", &cache, &set, 256);
  // Settings below 32 are raised to 32, so a value of 10 cannot trip the guard on ordinary
  // nesting.
  return v < 32 ? 32 : static_cast<int>(v);
}

static bool entry_poll_enabled() {
  static int cache = -1;
  return psx_env_flag("PSX_DIRTY_ENTRY_POLL", &cache, PsxEnvRule::OnUnlessZero) != 0;
}

// The segment bits are dropped first, so 0x80000500 and 0xA0000500 are both inside the window.
static inline bool in_kernel_window(u32 pc) { return (pc & 0x1FFFFFFFu) < KERNEL_WINDOW_END; }
// Compares physical addresses: 0x80010000 and 0xA0010000 count as the same place.
static inline bool same_pc(u32 a, u32 b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// A frame's total reaches the 32-entry ring and the maximum only when a later frame makes its
// first hit. Frames without a hit leave no entry, and the running count is still missing from
// both.
static void count_site(DirtySiteRecord &rec) {
  const u32 frame = static_cast<u32>(s_frame_count);
  if (frame != rec.frame) {
    if (rec.frame != 0xFFFFFFFFu) {
      rec.history[rec.seq & 31] = {rec.frame, rec.count, psx_cycle_count};
      ++rec.seq;
      if (rec.count > rec.max_per_frame) rec.max_per_frame = rec.count;
    }
    rec.frame = frame;
    rec.count = 1;
  } else {
    ++rec.count;
  }
}

// Open addressing with linear probing: finds the entry for phys or claims the first empty one,
// where pc 0 means empty. Entries are never evicted here, so after 128 occupied probes the result
// is null and callers must cope. The index mask needs a power-of-two table size.
static DirtyRamPcEntry *pc_table_entry(u32 phys) {
  u32 h = phys * 0x9E3779B1u;
  for (u32 i = 0; i < DIRTY_PC_TABLE_PROBES; ++i, ++h) {
    DirtyRamPcEntry &e = g_dirty_ram_pc_table[h & (DIRTY_RAM_PC_TABLE_SIZE - 1)];
    if (e.pc == phys) return &e;
    if (e.pc == 0) {
      e.pc = phys;
      return &e;
    }
  }
  return nullptr;
}

static inline void mark_dispatched(u32 phys) {
  if (phys >= 0x200000) return;
  const u32 word = phys >> 2;
  // One bit per word: 0x10024 is word 0x4009, which is bit 1 of byte 0x801.
  g_dirty_ram_dispatch_pc_bitmap[word >> 3] |= static_cast<u8>(1u << (word & 7));
}

// The range test comes first, so dirty_ram_is_dirty is not asked about addresses beyond the 2 MB
// of RAM.
static bool page_is_dirty(u32 phys) { return phys < 0x200000 && dirty_ram_is_dirty(phys) != 0; }

// An interrupt check with the interpreter's safe resume PC latched; the whole-machine flag of an
// outer stand-in run survives a nested dispatch inside the check.
static void interp_check_at(PsxCpuContext *ctx, u32 pc, u32 site) {
  const int whole = g_interp_whole_machine;
  const u32 saved_safe = g_dirty_safe_resume_pc;
  const u32 saved_site = g_cosim_dirty_pump_site;
  g_interp_whole_machine = 0;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = site;
  // Recorded before the check, so guest code dispatched from inside it does not measure its gap
  // from an older one.
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  psx_check_interrupts(ctx);
  g_dirty_safe_resume_pc = saved_safe;
  g_cosim_dirty_pump_site = saved_site;
  g_interp_whole_machine = whole;
  interp_reset_transient_state();
}

// Checks interrupts between two instructions. Returns 0 when the run may go on at pc, and 1 when
// it must end with ctx->pc as the destination or with a call bail pending.
int dirty_ram_pump_boundary(PsxCpuContext *ctx, u32 pc, u32 site) {
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  // A check already made for this PC at this cycle is not repeated.
  if (!psx_interrupts_checked_at_current_cycle(pc)) {
    ctx->pc = pc;
    interp_check_at(ctx, pc, site);
    if (g_psx_call_bail) return 1;
    // Zero means the check set no new destination, so execution resumes at pc. Any other address
    // that differs physically ends the run there.
    if (ctx->pc == 0) {
      ++g_async_rfe_fire_count;
    } else if (!same_pc(ctx->pc, pc)) {
      return 1;
    }
  }
  ctx->pc = pc;
  // Only the run loop's taken transfers pass site 1. Ending the run there, with pc stored, gives a
  // deferred switch the chance to happen outside the interpreter.
  if (site == 1 && psx_defer_switch_pending() && !psx_get_in_exception()) return 1;
  return 0;
}

// A check on the way to a continuation: returns the PC to end the run with.
static u32 continuation_check(PsxCpuContext *ctx, u32 t, u32 site) {
  // The run ends here in either case, so unlike dirty_ram_pump_boundary this reports only where to
  // go: t, or the address the check moved to.
  ctx->pc = t;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  if (psx_interrupts_checked_at_current_cycle(t)) return t;
  interp_check_at(ctx, t, site);
  if (ctx->pc == 0) {
    ++g_async_rfe_fire_count;
    return t;
  }
  return ctx->pc;
}

static int dispatch_nonlocal_call(PsxCpuContext *ctx, u32 target, u32 ret, u32 *next_pc, u32 *path) {
  // Cleared so that a nonzero pc after the call can only be a destination set during it. The
  // caller gets 0 with *next_pc when the callee came back, otherwise 1.
  ctx->pc = 0;
  const int phase = exec_phase_get();
  exec_phase_set(EXEC_PHASE_TRANSLATED);
  psx_dispatch_call(ctx, target, ret);
  // Put back before the outcome is examined, so each return path below leaves with the caller's
  // phase.
  exec_phase_set(phase);
  if (g_psx_call_bail) {
    *path = CALLRET_NONLOCAL_BAIL;
    return 1;
  }
  if (ctx->pc != 0) {
    *path = CALLRET_NONLOCAL_LEFT_PC;
    return 1;
  }
  if (dirty_ram_pump_boundary(ctx, ret, 5)) {
    *path = CALLRET_NONLOCAL_RETURNED + CALLRET_PC_MOVED;
    return 1;
  }
  *path = CALLRET_NONLOCAL_RETURNED;
  // The boundary check left ret in ctx->pc. The continuation is reported through *next_pc instead,
  // with pc back at 0.
  ctx->pc = 0;
  *next_pc = ret;
  return 0;
}

// The hand-off proper; *path says how it ended, for the call-return probe.
static int call_handoff(PsxCpuContext *ctx, u32 call_pc, u32 target, int is_jalr, u32 *next_pc, u32 *path) {
  *path = CALLRET_INTERPRETED;
  if (g_interp_whole_machine) {
    // The stand-in interprets calls inline, as the console runs them; like translated code it
    // reports every call target to the per-dispatch trace hook, with the context at the target
    // (the hook may save the machine there: the game-start capture).
    g_debug_current_func_addr = target;
    ctx->pc = target;
    g_psx_debug_hooks.fntrace_record(ctx, target);
    psx_dispatch_watch(target, ctx);
    if (standin_call_serviced(ctx, call_pc, target)) return 1;
    // Set again because the hooks and the service attempt above were given the context and may
    // have changed pc.
    ctx->pc = target;
    return 1;
  }
  // The return address skips the call and its delay slot: a call at 0x80010000 returns to
  // 0x80010008.
  const u32 ret = call_pc + 8;
  if (g_precise_mode || g_ls_replay_active) {
    *path = CALLRET_INTERPRETED_PRECISE;
    ctx->pc = target;
    return 1;
  }
  // A value of 2 keeps the transfer in the interpreter without trying native code, unlike 0 and 1.
  if (is_jalr == 2) {
    ctx->pc = target;
    return 1;
  }
  ctx->pc = 0;
  // Kept to prove afterwards that the callee returned to this very frame.
  const u32 sp = ctx->gpr[29];
  if (overlay_loader_call_native(ctx, target)) {
    if (g_psx_call_bail) {
      *path = CALLRET_NATIVE_BAIL;
      return 1;
    }
    if (ctx->pc != 0) {
      *path = CALLRET_NATIVE_LEFT_PC;
      return 1;
    }
    // A genuine return has the stack pointer unchanged and r31 still at the return address. Only
    // then may the interpreter carry on after the call.
    if (ctx->gpr[29] == sp && same_pc(ctx->gpr[31], ret)) {
      if (dirty_ram_pump_boundary(ctx, ret, 5)) {
        *path = CALLRET_NATIVE_RETURNED + CALLRET_PC_MOVED;
        return 1;
      }
      *path = CALLRET_NATIVE_RETURNED;
      ctx->pc = 0;
      *next_pc = ret;
      return 0;
    }
    *path = CALLRET_NATIVE_WRONG_FRAME;
    // The callee finished in another frame, so continuing here would run the caller with the wrong
    // stack. The bail flag makes the enclosing levels unwind, with r31 as the destination.
    ++g_psx_bail_first;
    g_psx_call_bail = 1;
    ctx->pc = ctx->gpr[31];
    return 1;
  }
  const u32 phys = target & 0x1FFFFFFFu;
  // Dirty code outside the kernel window is interpreted within the current run. A JAL target must
  // also start with a decodable word, while a JALR target is taken on the dirty page alone.
  if (!in_kernel_window(target) && page_is_dirty(phys) &&
      (is_jalr != 0 || dirty_ram_word_looks_decodable(fetch_word(phys)))) {
    ctx->pc = target;
    return 1;
  }
  return dispatch_nonlocal_call(ctx, target, ret, next_pc, path);
}

int interp_call_handoff(PsxCpuContext *ctx, u32 call_pc, u32 target, int is_jalr, u32 *next_pc) {
  u32 path = 0;
  // Only a watched JALR is bracketed by the probe; the hand-off and its result are the same either
  // way.
  if (!is_jalr || !callret_watches(call_pc)) return call_handoff(ctx, call_pc, target, is_jalr, next_pc, &path);
  CallretStart start;
  callret_begin(&start, ctx, call_pc, target);
  const int result = call_handoff(ctx, call_pc, target, is_jalr, next_pc, &path);
  callret_end(&start, ctx, path);
  return result;
}

// MTC0 or CTC0 to SR or CAUSE.
static inline bool is_status_write(u32 insn) {
  if ((insn >> 26) != 16) return false;
  const u32 rs = (insn >> 21) & 31, rd = (insn >> 11) & 31;
  return (rs == 4 || rs == 6) && (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE);
}

// A software interrupt request that is still enabled after the write (the instruction's own check
// did not leave for a handler, or the handler returned without acknowledging it) is taken again
// before the next instruction, as the level-triggered request would be on the console. Only runs
// when the instruction continued in sequence: a pc the instruction's check moved is kept.
// Returns the instruction's new result: 1 when this check moved the pc.
static int recheck_software_interrupt(PsxCpuContext *ctx, u32 pc, u32 next) {
  const u32 sr = ctx->cop0[PSX_COP0_SR];
  // Bits 8 and 9 are the software requests, in the same position in CAUSE and in the SR mask. SR
  // 0x101 with CAUSE 0x100 goes on to a check; SR 0x100 does not, because bit 0 is clear.
  if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) == 0 || (sr & 1u) == 0) return 0;
  // A next of 0 means the instruction named no successor, so the following word is used.
  const u32 resume = next != 0 ? next : pc + 4;
  ctx->pc = resume;
  const u32 saved_safe = g_dirty_safe_resume_pc;
  g_dirty_safe_resume_pc = resume;
  dirty_ram_ld_delay_flush(ctx);
  psx_check_interrupts(ctx);
  g_interp_whole_machine = 0;
  interp_reset_transient_state();
  g_dirty_safe_resume_pc = saved_safe;
  if (ctx->pc == 0) {
    ++g_async_rfe_fire_count;
    ctx->pc = resume;
  }
  return same_pc(ctx->pc, resume) ? 0 : 1;
}

// Leaves the run: pc-zero latch, the gap check, and the saved activity restored.
static int dispatch_exit(PsxCpuContext *ctx, int saved_active, int saved_phase) {
  // Only the first pc-zero exit is kept in detail; later ones raise the count alone.
  if (ctx->pc == 0) {
    ++g_pczero_count;
    if (!g_pczero_latched) {
      g_pczero_latched = 1;
      g_pczero_addr = g_dirty_interp_chain_target;
      g_pczero_ra = ctx->gpr[31];
      g_pczero_in_exc = static_cast<u32>(psx_get_in_exception());
      g_pczero_async_rfe = g_async_rfe_resume_pc;
      g_pczero_dirty_safe = g_dirty_safe_resume_pc;
    }
  }
  // The last chance to check interrupts for a run that passed few check points. The maximum is
  // taken before the check, which resets the gap. Callers restore g_interp_whole_machine
  // beforehand, and interp_check_at preserves it.
  const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
  if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
  if (gap > DIRTY_PUMP_GAP_INSNS) {
    ++g_dirty_pump_count;
    const u32 pc = ctx->pc;
    interp_check_at(ctx, pc, 6);
    if (ctx->pc == 0) ctx->pc = pc;
  }
  // Restored after the check, so the check itself still runs as interpreter activity.
  g_dirty_interp_active = saved_active;
  exec_phase_set(saved_phase);
  return 1;
}

static void record_unsupported(u32 entry, u32 entry_ra, u32 entry_sp, u32 n, u32 pc, u32 insn,
                               const char *reason) {
  g_dirty_ram_last_unsupported_entry = entry;
  g_dirty_ram_last_unsupported_entry_ra = entry_ra;
  g_dirty_ram_last_unsupported_entry_sp = entry_sp;
  g_dirty_ram_last_unsupported_insns = n;
  g_dirty_ram_last_unsupported_pc = pc;
  g_dirty_ram_last_unsupported_insn = insn;
  g_dirty_ram_last_unsupported_reason = reason;
}

// Returns 0 when the target is declined and 1 when it was handled, with ctx->pc as the next
// destination. Activity flag, phase and whole-machine flag are saved on entry, and each return
// below puts them back.
int dirty_ram_dispatch(PsxCpuContext *ctx, u32 target, u32 return_pc) {
  static int s_guard_tripped = 0;
  const u32 phys = target & 0x1FFFFFFFu;
  if (g_psx_dispatch_depth > recursion_limit() && !s_guard_tripped) {
    s_guard_tripped = 1;
    psx_fatal_halt(
        "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for "
        "the recursing PC)");
  }
  g_psx_debug_hooks.fntrace_maybe_mark_game_started(ctx, target);
  psx_dispatch_watch(target, ctx);
  if (target == 0x8001A954u) count_site(g_dirty_site_954);
  if (target == 0x80046264u) count_site(g_dirty_site_6264);

  const int saved_active = g_dirty_interp_active;
  const int saved_phase = exec_phase_get();
  const int saved_whole = g_interp_whole_machine;
  g_dirty_interp_active = 1;
  exec_phase_set(EXEC_PHASE_INTERP);
  g_interp_whole_machine = 0;

  // The sentinel stands for the end of an exception handler, not for code. Outside an exception a
  // latched asynchronous resume PC becomes the destination; without one, pc stays 0.
  if (target == PSX_EXC_SENTINEL_PC) {
    ++g_sentinel_reach_dirty;
    if (!psx_get_in_exception()) ++g_sentinel_reach_traps;
    ctx->pc = 0;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (psx_get_in_exception()) psx_exception_longjmp();
    if (g_async_rfe_resume_pc != 0) {
      ++g_async_rfe_fire_count;
      ctx->pc = g_async_rfe_resume_pc;
    }
    g_interp_whole_machine = saved_whole;
    return dispatch_exit(ctx, saved_active, saved_phase);
  }

  // With the fingerprint log on, a native run of a compiled function is logged with its registers.
  const bool fp = overlay_fp_enabled() && overlay_loader_is_candidate(phys);
  OverlayRegsSnap fp_before;
  // Taken before the loader runs, since a native run changes the registers that the log entry must
  // show.
  if (fp) overlay_regs_snap(&fp_before, ctx);
  if (overlay_loader_dispatch(ctx, target)) {
    if (fp) overlay_fp_log(target, &fp_before, ctx, 1);
    g_interp_whole_machine = saved_whole;
    return dispatch_exit(ctx, saved_active, saved_phase);
  }

  // True for the first 2 MB in any segment: 0x80010000 passes, 0x80200000 and 0xBFC00000 do not.
  const bool in_ram_window = (target & 0x1FE00000u) == 0;
  if (!page_is_dirty(phys)) {
    // A clean page is still accepted from the overlay floor upward, or between the kernel window
    // and the text image, provided its first word decodes. Anything else is declined.
    const bool counts_as_code =
        in_ram_window && (phys >= g_overlay_region_floor || (!in_kernel_window(target) && phys < g_text_image_lo));
    if (!counts_as_code || !dirty_ram_word_looks_decodable(fetch_word(phys))) {
      g_dirty_interp_active = saved_active;
      exec_phase_set(saved_phase);
      g_interp_whole_machine = saved_whole;
      return 0;
    }
    dirty_ram_mark_executable_range(phys, 4);
  }

  ++g_dirty_window_dispatches;
  g_unsupported_seen = 0;
  // A run entered in the kernel window ends at its first taken transfer; only other runs may
  // follow one.
  const bool may_chain = !in_kernel_window(target);
  psx_mod_function_entry(ctx, target);

  DirtyRamPcEntry *entry = pc_table_entry(phys);
  if (entry) {
    ++entry->dispatches;
    if (target != g_dirty_interp_chain_target) ++entry->not_chained;
  }
  mark_dispatched(phys);
  g_dirty_interp_chain_target = 0;

  // Saved now because the run changes both registers, and a later unsupported record must describe
  // the entry.
  const u32 entry_ra = ctx->gpr[31], entry_sp = ctx->gpr[29];

  if (entry_poll_enabled()) {
    // Requires an unmasked request, no exception in progress, and SR bits 0 and 10: interrupts
    // enabled and the hardware line unmasked.
    const bool deliverable = (i_stat & i_mask) != 0 && !psx_get_in_exception() &&
                             (ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u;
    const bool deferred = psx_defer_switch_pending() && !psx_get_in_exception();
    // The counter advances only when neither condition holds, so a quiet system is still polled on
    // every 64th such entry.
    if (deliverable || deferred || (++s_interp_entry_poll & 63) == 0) {
      ctx->pc = target;
      const u32 saved_safe = g_dirty_safe_resume_pc;
      g_dirty_safe_resume_pc = target;
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      psx_check_interrupts_at(ctx, target);
      g_interp_whole_machine = 0;
      interp_reset_transient_state();
      g_dirty_safe_resume_pc = saved_safe;
      if (ctx->pc == 0) ctx->pc = target;
      // The check sent control elsewhere, so the run ends before its first instruction.
      if (!same_pc(ctx->pc, target)) {
        ++g_dirty_ram_blocks_run;
        g_dirty_interp_chain_target = ctx->pc;
        dirty_ram_ld_delay_flush(ctx);
        g_interp_whole_machine = saved_whole;
        return dispatch_exit(ctx, saved_active, saved_phase);
      }
    }
  }

  u32 t = target;
  u32 n = 0;
  bool native_or_bail = false;
  s_last_known_dirty_page = phys >> 12;
  for (;;) {
    u32 next = 0;
    const u32 insn = fetch_word(t & 0x1FFFFC);
    // A result of 0 means continue at next; any other means ctx->pc holds the destination or a
    // bail is pending.
    int result = exec_one_fetched(ctx, t, insn, &next);
    if (g_unsupported_seen) {
      // Nothing has executed yet, so the target can still be declined. Later the effects of
      // earlier instructions stand, and the run must end as handled, with pc 0.
      if (n == 0) {
        g_dirty_interp_active = saved_active;
        exec_phase_set(saved_phase);
        g_interp_whole_machine = saved_whole;
        return 0;
      }
      record_unsupported(target, entry_ra, entry_sp, n, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
      ++g_dirty_ram_unsupported_midblock;
      ctx->pc = 0;
      dirty_ram_ld_delay_flush(ctx);
      g_interp_whole_machine = saved_whole;
      return dispatch_exit(ctx, saved_active, saved_phase);
    }
    ++g_dirty_ram_insns_run;
    ++n;
    if (is_status_write(insn) && result == 0) result = recheck_software_interrupt(ctx, t, next);

    if (result != 0) {
      if (g_psx_call_bail) {
        native_or_bail = true;
        break;
      }
      psx_rfe_escape_check(ctx);
      t = ctx->pc;
      if (t == 0) break;
      if (dirty_ram_pump_boundary(ctx, t, 1)) {
        t = ctx->pc;
        break;
      }
      const u32 tp = t & 0x1FFFFFFFu;
      // Ends the run at the return address, in the kernel window or on a clean page. The first
      // comparison is exact, segment bits included.
      if (t == return_pc || !may_chain || in_kernel_window(t) || !page_is_dirty(tp)) {
        ctx->pc = t;
        break;
      }
      if (overlay_loader_is_candidate(tp) && overlay_loader_dispatch(ctx, t)) {
        ++g_dirty_ram_native_handoffs;
        native_or_bail = true;
        break;
      }
      // Reached only after a taken transfer, so the poll happens when one falls on an exact
      // multiple of 4096 instructions.
      if (n % DIRTY_DEBUG_POLL_INSNS == 0) {
        g_psx_debug_hooks.debug_server_poll();
        g_psx_debug_hooks.debug_server_wait_if_paused();
      }
      s_last_known_dirty_page = tp >> 12;
    } else {
      t = next;
      // A return_pc of 0 means the dispatch has no return address to stop at.
      if (return_pc != 0 && t == return_pc) {
        t = continuation_check(ctx, t, 2);
        ctx->pc = t;
        break;
      }
      const u32 page = (t & 0x1FFFFFFFu) >> 12;
      // Straight-line code needs the dirty test only when it enters another 4 KB page, which
      // spares it on the other instructions.
      if (page != s_last_known_dirty_page) {
        if (!page_is_dirty(t & 0x1FFFFFFFu)) {
          t = continuation_check(ctx, t, 3);
          ctx->pc = t;
          break;
        }
        s_last_known_dirty_page = page;
      }
    }

    if (n >= DIRTY_RUN_INSN_GUARD) {
      ctx->pc = t;
      ++g_dirty_ram_guard_yields;
      record_unsupported(target, entry_ra, entry_sp, n, t, 0, "instruction guard");
      // Counted here for a run cut off by the guard; the addition after the loop excludes that
      // case to avoid counting twice.
      if (entry) entry->insns += DIRTY_RUN_INSN_GUARD;
      if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > DIRTY_PUMP_GAP_INSNS) {
        interp_check_at(ctx, t, 4);
        if (ctx->pc == 0) {
          ++g_async_rfe_fire_count;
          ctx->pc = t;
        }
      }
      break;
    }
  }

  ++g_dirty_ram_blocks_run;
  if (entry && n < DIRTY_RUN_INSN_GUARD) entry->insns += n;
  // After a native run or a bail the pc is not where interpretation stopped, so no chain is
  // recorded.
  if (!native_or_bail) g_dirty_interp_chain_target = ctx->pc;
  dirty_ram_ld_delay_flush(ctx);
  // A compiled function the loader declined ran here: its log entry says so.
  if (fp) overlay_fp_log(target, &fp_before, ctx, 0);
  g_interp_whole_machine = saved_whole;
  return dispatch_exit(ctx, saved_active, saved_phase);
}
