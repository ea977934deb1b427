// Interrupt check points and exception delivery.
//
// Escapes: exception_jmpbuf is armed in deliver(); psx_rfe_escape_check, the sentinel dispatch and
// ChangeThread inside a handler long-jump back to it from any depth of guest code. Every frame in
// between (this file's included) must stay trivially destructible: plain C-style code only.
#include "core/exceptions.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/debug_state.h"
#include "core/overlay_state.h"
#include "core/dma_tags.h"
#include "core/machine_hooks.h"

// Indexed by sequence number masked with the size minus one, so the size must be a power of two.
// deliver() fills an entry in two halves, before and after the handler.
PsxIrqCtxEntry g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
u64 g_irqctx_seq = 0;
u32 g_exception_real_epc = 0;
u64 g_exc_setjmp_epoch = 0;
std::jmp_buf exception_jmpbuf;

constexpr u32 SR_IEC = 1u << 0;
constexpr u32 SR_IM2 = 1u << 10;
constexpr u32 SR_BEV = 1u << 22;
// A hardware interrupt needs both bits: the global enable and the mask bit of the interrupt
// controller's line.
constexpr u32 SR_IRQ_ALLOWED = SR_IEC | SR_IM2;
constexpr u32 CAUSE_EXCCODE_MASK = 0x7Cu;
constexpr u32 CAUSE_IP2 = 1u << 10;
constexpr u32 CAUSE_SOFT_IRQS = 0x300u;
constexpr u32 BIOS_EXC_VECTOR = 0xBFC00180u;
constexpr u32 RAM_EXC_VECTOR = 0x80000080u;
constexpr u32 GAME_IRQCTX_WORD = 0x80079D44u;
constexpr u32 POLL_PERIOD = 16384;
constexpr u32 CARD_UNSTICK_PERIOD = 256;
// A handler that acknowledged nothing would be re-entered at once, forever.
constexpr u64 COOLDOWN_UNACKED_CYCLES = 8192;
constexpr u64 COOLDOWN_SHORT_CYCLES = 128;
// A zero result means a physical address below 0x10000: 0x80001234 gives 0, 0x80012345 gives
// 0x10000.
constexpr u32 KERNEL_AREA_MASK = 0x1FFF0000u;

// Check-point state.
static u32 s_compiled_interrupt_resume_pc = 0;
static u32 s_last_interrupt_check_pc = 0;
// All ones means no check yet, so the same-cycle test cannot match by accident after a reset.
static u64 s_last_interrupt_check_cycle = ~0ull;
static u64 s_total_checks = 0;
static u32 s_fast_maintenance = 0;
static int s_frame_dispatch_count = 0;
static u64 s_path_entries = 0, s_path_fast_sr = 0, s_path_fast_none = 0, s_path_evaluations = 0;
static u64 s_deliveries = 0, s_deliveries_vblank = 0, s_deliveries_cdrom = 0;
u64 psx_interrupt_vblank_deliveries() { return s_deliveries_vblank; }
u64 psx_interrupt_cdrom_deliveries() { return s_deliveries_cdrom; }
static u64 s_need_deferred = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nesting = 0,
           s_need = 0;
static u64 s_gate_depth = 0, s_gate_rfe = 0, s_gate_reason = 0, s_gate_iec = 0;
static u64 s_blocked_reentries = 0;
static u64 s_exception_entries = 0;
static u16 s_last_gate = PSX_IRQ_GATE_NONE;
static u32 s_last_istat_eval = 0;
static int s_idle_decided = 0;
static int s_idle_on = 0;

// Exception state.
// Written by the emulation thread only; the debug server's phase sampler reads it from its own
// thread to count samples taken inside a handler, where a value a moment old is good enough.
static std::atomic<u32> s_in_exception{0};
static u32 in_exception_now() { return s_in_exception.load(std::memory_order_relaxed); }
static void set_in_exception(u32 v) { s_in_exception.store(v, std::memory_order_relaxed); }
// Counts the deliver() frames now open. A new delivery is refused above 1, so at most two handlers
// are stacked.
static int s_nesting = 0;
// Clock value before which nothing is delivered; 0 means no cooldown.
static u64 s_cooldown_end = 0;
static u32 s_escape_reason = PSX_EXC_ESCAPE_NONE;
static int s_rfe_escape_pending = 0;
static int s_pending_fiber_longjmp = 0;
static void *s_exc_owner_fiber = nullptr;
static PsxCpuContext *s_exc_ctx = nullptr;

// Deferred thread switch.
static int s_defer_pending = 0;
static u32 s_defer_from = 0;
static u32 s_defer_target = 0;

static inline u32 sr_of(const PsxCpuContext *ctx) { return ctx->cop0[PSX_COP0_SR]; }
static inline u32 phys_of(u32 addr) { return addr & 0x1FFFFFFFu; }

// The dirty safe PC wins over the compiled latch when both are set. The result may be 0, and
// deliver() then has to find another resume address.
static u32 check_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }

static void set_gate(u16 code) {
  // Only a change of gate is recorded, so a guest that keeps polling behind the same closed gate
  // does not flood the event ring.
  if (code == s_last_gate) return;
  s_last_gate = code;
  if (code >= PSX_IRQ_GATE_NESTING && code <= PSX_IRQ_GATE_NO_SOURCE)
    g_psx_debug_hooks.event_ring_record(EVR_IRQ_GATE, static_cast<u8>(code - 0x200));
}

// Requests staged for safe points; the PC is re-read before every call because a poll may move it.
static void run_polls(PsxCpuContext *ctx, const u32 *pc) {
  g_psx_state_hooks.savestate_poll(ctx, *pc);
  g_psx_host_hooks.psx_netplay_poll_snap(ctx, *pc);
  g_psx_state_hooks.psx_selfcheck_poll(ctx, *pc);
  g_psx_state_hooks.psx_rewind_poll(ctx, *pc);
}

// Upkeep for check points that skip the full check. Every 16384th pass runs the polls and the
// debug server; in between, the polls run only when a request is waiting.
static void fast_maintenance(PsxCpuContext *ctx) {
  ++s_fast_maintenance;
  if (s_fast_maintenance % POLL_PERIOD == 0) {
    run_polls(ctx, &s_compiled_interrupt_resume_pc);
    g_psx_debug_hooks.debug_server_poll();
  } else if (g_psx_state_hooks.psx_state_poll_wanted()) {
    // A staged save, load, rewind capture or self-check step is served at the next check point.
    run_polls(ctx, &s_compiled_interrupt_resume_pc);
  }
}

static bool is_usable_epc(u32 pc) {
  if (pc & 3u) return false;
  // Dropping the top three bits makes the segment mirrors equal: 0xBFC00180 becomes 0x1FC00180 and
  // passes as ROM, 0x80010000 becomes 0x00010000 and passes as RAM. Being mapped is not enough,
  // there must also be code to dispatch.
  const u32 p = phys_of(pc);
  const bool mapped = p < 0x200000u || (p >= 0x1FC00000u && p < 0x1FC80000u);
  return mapped && psx_is_dispatchable(pc);
}

static int same_thread_restore_mode() {
  static long cache = 0;
  static int cache_set = 0;
  long mode = psx_env_long("PSX_SAME_THREAD_RESTORE", &cache, &cache_set, -1);
  if (mode < -1 || mode > 3) mode = -1;
  // The cache holds the raw setting, so the automatic choice is made again on each call and
  // follows netplay or the self-check being switched on later. A value out of range, such as 7,
  // also means automatic.
  if (mode == -1) mode = (g_psx_host_hooks.psx_netplay_active() || g_psx_state_hooks.psx_selfcheck_enabled()) ? 3 : 1;
  return static_cast<int>(mode);
}

static int clear_resume_latch_switch() {
  static long cache = 0;
  static int cache_set = 0;
  return psx_env_long("PSX_EXC_CLEAR_RESUME_LATCH", &cache, &cache_set, 1) != 0;
}

static int defer_switch_allowed() {
  static int cache = -1;
  return psx_env_flag("PSX_DEFER_SWITCH", &cache, PsxEnvRule::OnUnlessZero);
}

// Decides whether the registers of the interrupted code are put back after the handler.
struct RestoreDecision {
  int restore;
  u32 flag;  // the same-thread or at-EPC value used
};

// same says that the current thread is the one that was interrupted, at_epc that the handler left
// the PC at the interrupted address. The case of a sentinel EPC is decided apart, because there
// the PC cannot show where the guest should go on. May change ctx->pc in that case.
static RestoreDecision decide_restore(PsxCpuContext *ctx, int mode, int same, int at_epc, u32 real_epc, u32 reason) {
  RestoreDecision d = {0, 0};
  const bool sentinel = real_epc == PSX_EXC_SENTINEL_PC;
  const bool rfe_or_switch = reason == PSX_EXC_ESCAPE_RFE || reason == PSX_EXC_ESCAPE_CHANGE_THREAD;
  if (!sentinel) {
    switch (mode) {
      case 0:
        d.restore = reason == PSX_EXC_ESCAPE_SENTINEL;
        break;
      case 1:
      case 2: {
        // Mode 1 asks only for the return to the interrupted address; mode 2 also wants the same
        // thread. The flag reports this condition even where the escape reason overrules it.
        const int cond = mode == 1 ? at_epc : (at_epc && same);
        if (reason == PSX_EXC_ESCAPE_SENTINEL) d.restore = 1;
        else if (real_epc == 0) d.restore = 0;
        else d.restore = cond;
        d.flag = static_cast<u32>(cond);
        break;
      }
      default:
        // Mode 3 ignores the exit PC: after an RFE or ChangeThread escape, being on the same
        // thread is enough.
        if (rfe_or_switch) {
          d.restore = same;
          d.flag = static_cast<u32>(same);
        } else {
          d.restore = reason == PSX_EXC_ESCAPE_SENTINEL;
        }
        break;
    }
    return d;
  }
  int r = 0;
  switch (mode) {
    case 0: r = 0; break;
    case 1: r = reason == PSX_EXC_ESCAPE_SENTINEL ? 0 : at_epc; break;
    case 2: r = reason == PSX_EXC_ESCAPE_SENTINEL ? 0 : (at_epc && same); break;
    default: r = rfe_or_switch ? same : 0; break;
  }
  d.flag = static_cast<u32>(r);
  // The thread goes on, but its EPC was only the sentinel, so a real PC has to be chosen. At top
  // level the compiled latch comes first, then the PC of the last check; with neither set the PC
  // stays as it is.
  if (same && rfe_or_switch) {
    d.restore = 1;
    if (!g_sched_top_level_resume) {
      ctx->pc = 0;
    } else if (s_compiled_interrupt_resume_pc) {
      ctx->pc = s_compiled_interrupt_resume_pc;
    } else if (s_last_interrupt_check_pc) {
      ctx->pc = s_last_interrupt_check_pc;
    }
  } else {
    d.restore = r || reason == PSX_EXC_ESCAPE_SENTINEL;
  }
  return d;
}

// Dispatches the handler with exception_jmpbuf armed. Escapes land here: an RFE or sentinel escape
// (1) ends the handler, a state load inside it (2) runs on at the restored PC.
static void run_handler(PsxCpuContext *ctx, u32 handler, PsxIrqCtxEntry *e) {
  // Modified after setjmp and read after a later longjmp: must be volatile.
  volatile u32 target = handler;
  // Leaves by a plain return of the handler or by an escape of value 1; value 2 goes round again,
  // arming the buffer afresh before the next dispatch.
  for (;;) {
    switch (setjmp(exception_jmpbuf)) {
      case 0:
        psx_dispatch(ctx, target);
        return;
      case 2:
        // The jump skipped the dispatch frames that would have counted themselves out, so the
        // depth goes back to the 0 the handler was started with.
        g_psx_dispatch_depth = 0;
        ++e->redispatches;
        g_psx_debug_hooks.debug_server_log_restore_event(3, ctx->pc, 2);
        target = ctx->pc;
        continue;
      default:
        g_psx_dispatch_depth = 0;
        g_psx_debug_hooks.debug_server_log_restore_event(4, ctx->pc, 1);
        return;
    }
  }
}

// Delivers the pending interrupt: the guest handler runs as a nested dispatch in this frame.
// This frame arms exception_jmpbuf: it must stay trivially destructible.
static void deliver(PsxCpuContext *ctx, u32 cpc, u32 pending) {
  s_last_gate = PSX_IRQ_GATE_DELIVERED;
  g_psx_debug_hooks.event_ring_record_aux(EVR_IRQ_DELIVER, 0, cpc);
  ++s_deliveries;
  if (pending & 1u) ++s_deliveries_vblank;
  if (pending & 4u) ++s_deliveries_cdrom;

  PsxIrqCtxEntry *e = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
  std::memset(e, 0, sizeof *e);
  e->seq = g_irqctx_seq;
  e->cycle = psx_cycle_count;
  e->frame = static_cast<u32>(s_frame_count);
  e->istat = i_stat;
  e->imask = i_mask;
  e->sr = sr_of(ctx);
  e->game_word = ctx->read_word(GAME_IRQCTX_WORD);
  e->cdrom_dma_active = static_cast<u32>(g_psx_device_hooks.dma_cdrom_transfer_active());
  e->vblank_pending = (i_stat & i_mask & 1u) ? 1 : 0;
  e->dma_depth = static_cast<u32>(g_dma_exec_depth);
  // Advanced before the handler runs, so a nested delivery takes the next slot and e still points
  // to this one.
  ++g_irqctx_seq;
  g_psx_overlay_hooks.ls_note_exception_entry();

  const u32 prev_in_exception = in_exception_now();
  // Kept to find out afterwards which sources the handler acknowledged.
  const u32 prev_istat = i_stat;
  set_in_exception(1);
  ++s_nesting;
  ++s_exception_entries;
  PsxCpuContext *const prev_exc_ctx = s_exc_ctx;
  s_exc_ctx = ctx;

  // Exception code 0 means interrupt. IP2 follows the controller, so a delivery caused by a
  // software interrupt alone leaves it clear.
  u32 cause = ctx->cop0[PSX_COP0_CAUSE] & ~CAUSE_EXCCODE_MASK;
  if (prev_istat & i_mask & 0x7FFu) cause |= CAUSE_IP2;
  else cause &= ~CAUSE_IP2;
  ctx->cop0[PSX_COP0_CAUSE] = cause;
  s_rfe_escape_pending = 0;
  const u32 sr_entry = sr_of(ctx);
  // The low six bits are a stack of three mode and enable pairs. The push moves each up and leaves
  // the current pair 0, kernel mode with interrupts off: low bits 0x01 become 0x04.
  ctx->cop0[PSX_COP0_SR] = (sr_entry & ~0x3Fu) | ((sr_entry << 2) & 0x3Cu);

  u32 candidate = cpc;
  // With no latched PC, the context's own PC serves, but only when the scheduler resumed at top
  // level and it is nonzero and aligned.
  if (candidate == 0 && g_sched_top_level_resume && ctx->pc != 0 && (ctx->pc & 3u) == 0) candidate = ctx->pc;
  u32 epc;
  if (is_usable_epc(candidate)) {
    s_escape_reason = PSX_EXC_ESCAPE_NONE;
    epc = candidate;
  } else {
    // No resumable PC: the handler's final jump to the sentinel leaves it by the escape path.
    ctx->write_word(PSX_EXC_SENTINEL_PC, 0);
    epc = PSX_EXC_SENTINEL_PC;
    s_escape_reason = PSX_EXC_ESCAPE_SENTINEL;
  }
  g_exception_real_epc = epc;
  // A nested delivery overwrites the global, so the exit path works from this copy.
  const u32 real_epc = epc;
  ctx->cop0[PSX_COP0_EPC] = epc;

  e->resume_candidate = candidate;
  e->epc = epc;
  e->sp = ctx->gpr[29];
  e->pump_site = g_cosim_dirty_pump_site;
  u32 saved_gpr[32];
  // Taken before the vector stub's register is written below, so a restore undoes that write as
  // well.
  std::memcpy(saved_gpr, ctx->gpr, sizeof saved_gpr);
  const u32 saved_hi = ctx->hi;
  const u32 saved_lo = ctx->lo;
  const u32 entry_tcb = psx_sched_current_tcb(ctx);

  u32 handler;
  if (sr_entry & SR_BEV) {
    handler = BIOS_EXC_VECTOR;
  } else {
    // The RAM vector is "lui rt, hi; addiu/ori rt, rt, lo; jr rt": its target is dispatched directly.
    const u32 w0 = ctx->read_word(RAM_EXC_VECTOR);
    const u32 w1 = ctx->read_word(RAM_EXC_VECTOR + 4);
    // The shift drops the opcode and register fields of lui: 0x3C1A8005 followed by a low half of
    // 0x1000 gives 0x80051000.
    handler = (w0 << 16) + static_cast<u32>(static_cast<i32>(static_cast<i16>(w1 & 0xFFFFu)));
    const u32 rt = (w1 >> 16) & 31u;
    // The stub is not executed, so the register it would have left holding the target is set here.
    // Register 0 must stay zero.
    if (rt != 0) ctx->gpr[rt] = handler;
  }

  // Owner and pending jump belong to the enclosing handler, if there is one, and come back after
  // this one ends. The current fiber becomes the owner because the buffer about to be armed points
  // into its stack.
  void *const saved_owner = s_exc_owner_fiber;
  const int saved_pending_jump = s_pending_fiber_longjmp;
  s_exc_owner_fiber = psx_fiber_current();
  s_pending_fiber_longjmp = 0;
  if (g_psx_call_bail) {
    ++g_psx_bail_anomaly;
    g_psx_call_bail = 0;
  }
  const int saved_interp_active = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  const int cleared_latch = clear_resume_latch_switch();
  const u32 saved_safe_pc = g_dirty_safe_resume_pc;
  // check_pc() prefers this latch. Left set, check points inside the handler would take the
  // interrupted code's PC as their own.
  if (cleared_latch) g_dirty_safe_resume_pc = 0;

  std::jmp_buf saved_jmpbuf;
  // There is one global buffer. Without this copy an outer handler would lose its landing place as
  // soon as a nested one had run.
  std::memcpy(saved_jmpbuf, exception_jmpbuf, sizeof saved_jmpbuf);
  const int saved_phase = exec_phase_get();
  exec_phase_set(EXEC_PHASE_TRANSLATED);
  const int saved_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  ++g_exc_setjmp_epoch;

  // setjmp is called in run_handler(), so the saved values held in this frame survive a longjmp
  // without being volatile. Both the normal return and the escapes come back here, so the restores
  // below run in either case.
  run_handler(ctx, handler, e);

  std::memcpy(exception_jmpbuf, saved_jmpbuf, sizeof saved_jmpbuf);
  exec_phase_set(saved_phase);
  g_psx_dispatch_depth = saved_depth;
  s_exc_owner_fiber = saved_owner;
  s_pending_fiber_longjmp = saved_pending_jump;
  g_dirty_interp_active = saved_interp_active;
  if (cleared_latch) g_dirty_safe_resume_pc = saved_safe_pc;

  const int mode = same_thread_restore_mode();
  const u32 exit_tcb = psx_sched_current_tcb(ctx);
  // A TCB of 0 means the thread is unknown and counts as not the same.
  const int same = entry_tcb != 0 && entry_tcb == exit_tcb;
  // Compared as physical addresses, so a return through another mirror of the same code still
  // matches.
  const int at_epc = phys_of(ctx->pc) == phys_of(real_epc);
  const u32 reason = s_escape_reason;
  const RestoreDecision d = decide_restore(ctx, mode, same, at_epc, real_epc, reason);

  e->exit_pc = ctx->pc;
  e->escape_reason = reason;
  e->same_thread = d.flag;
  // Shows the sentinel rule or the flag, which need not equal d.restore.
  e->restored = reason == PSX_EXC_ESCAPE_SENTINEL ? 1 : d.flag;
  // The exit values must be read before the restore below overwrites them; the trace can then show
  // what the handler would have leaked into the interrupted code.
  e->v0_exit = ctx->gpr[2];
  e->v0_saved = saved_gpr[2];
  e->v1_exit = ctx->gpr[3];
  e->v1_saved = saved_gpr[3];
  e->ra_exit = ctx->gpr[31];
  e->ra_saved = saved_gpr[31];
  if (d.restore) {
    std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
    ctx->hi = saved_hi;
    ctx->lo = saved_lo;
  }

  s_rfe_escape_pending = 0;
  s_escape_reason = PSX_EXC_ESCAPE_NONE;
  const u32 sr_exit = sr_of(ctx);
  // A handler that did not return through RFE leaves the interrupt stack pushed.
  if (!(sr_exit & SR_IEC)) ctx->cop0[PSX_COP0_SR] = (sr_exit & ~0x3Fu) | ((sr_exit >> 2) & 0xFu);

  set_in_exception(prev_in_exception);
  if (s_nesting > 0) --s_nesting;
  s_exc_ctx = prev_exc_ctx;
  const bool outermost = prev_in_exception == 0;
  const int tcb_model = psx_hle_scheduler_enabled();
  // Here the guest is back in the interrupted thread with its own registers and no handler open,
  // so a state can be taken as if the interrupt had not split the code at real_epc.
  if (outermost && same && d.restore && tcb_model) g_psx_state_hooks.savestate_poll_irq_return(ctx, real_epc);

  const u64 now = psx_cycle_count;
  const u32 enabled_pending = i_stat & i_mask & 0x7FFu;
  const u32 sio_bit = 1u << 7;
  const bool sio_acked = (prev_istat & sio_bit) && !(i_stat & sio_bit);
  // Three outcomes. Nothing acknowledged and a source still enabled: 8192 cycles. Serial port bit
  // 7 acknowledged or still waiting: no cooldown. Anything else: 128 cycles, as when a handler
  // clears a lone vblank and i_stat goes from 1 to 0.
  if (i_stat == prev_istat && enabled_pending) {
    s_cooldown_end = now + COOLDOWN_UNACKED_CYCLES;
  } else if (!(sio_acked || (enabled_pending & sio_bit))) {
    s_cooldown_end = now + COOLDOWN_SHORT_CYCLES;
  } else {
    s_cooldown_end = 0;
  }

  // From here on it is about a handler that left another thread current. Just the outermost frame
  // acts on it, since an inner one still has a handler to return to.
  if (!(outermost && tcb_model && entry_tcb && exit_tcb && entry_tcb != exit_tcb)) return;
  if (ctx->read_word(exit_tcb + PSX_TCB_OFF_STATUS) != PSX_TCB_STATUS_USED) return;
  if (g_psx_overlay_hooks.overlay_loader_shadow_native_thread_switch_bail()) return;
  // Putting the switch off needs an address to go on from: outside the low 64 KB, aligned and
  // dispatchable. It applies while a dispatch or call unit is still open beneath this check point.
  const bool can_defer = defer_switch_allowed() && (real_epc & KERNEL_AREA_MASK) != 0 &&
                         (g_psx_dispatch_depth != 0 || g_call_unit_depth != 0) && real_epc != 0 &&
                         (real_epc & 3u) == 0 && real_epc != PSX_EXC_SENTINEL_PC && psx_is_dispatchable(real_epc);
  if (can_defer) {
    // The interrupted thread is put back whole, with registers, the SR from before the push, PC
    // and current TCB, so the guest goes on as if the handler had not chosen another thread.
    // try_deferred_switch() does the switch at a later check point.
    std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
    ctx->hi = saved_hi;
    ctx->lo = saved_lo;
    ctx->cop0[PSX_COP0_SR] = sr_entry;
    ctx->pc = real_epc;
    psx_sched_set_current_tcb(ctx, entry_tcb);
    s_defer_from = entry_tcb;
    s_defer_target = exit_tcb;
    s_defer_pending = 1;
    s_compiled_interrupt_resume_pc = 0;
    g_psx_debug_hooks.debug_server_log_thread_event(31, ctx, entry_tcb, exit_tcb, ctx->pc);
    return;
  }
  g_psx_debug_hooks.debug_server_log_thread_event(30, ctx, entry_tcb, exit_tcb, ctx->pc);
  // The latches describe the thread being left and must be cleared first: the escape does not come
  // back to this frame.
  s_compiled_interrupt_resume_pc = 0;
  g_dirty_interp_active = 0;
  psx_scheduler_escape(PSX_SCHED_ESCAPE_THREAD_SWITCH, exit_tcb, 0);
}

// Carries out a deferred thread switch at a safe check point; returns 0 when it must wait.
static int try_deferred_switch(PsxCpuContext *ctx) {
  const u32 cur = psx_sched_current_tcb(ctx);
  // Another thread has become current since, or the request is incomplete. It no longer fits and
  // is dropped, and the check goes on.
  if (s_defer_from == 0 || s_defer_target == 0 || cur != s_defer_from) {
    g_psx_debug_hooks.debug_server_log_thread_event(33, ctx, s_defer_from, s_defer_target, s_last_interrupt_check_pc);
    s_defer_pending = 0;
    s_defer_from = s_defer_target = 0;
    return 1;
  }
  const u32 pc = s_last_interrupt_check_pc;
  // No usable PC to save for the old thread. The request stays pending, but with 1 the caller
  // still evaluates interrupts; the 0 below ends the whole check.
  if (pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc) || g_cosim_dirty_pump_site != 0) return 1;
  if (g_psx_overlay_hooks.overlay_loader_shadow_native_thread_switch_bail()) return 0;
  const u32 from = s_defer_from;
  const u32 target = s_defer_target;
  s_defer_pending = 0;
  s_defer_from = s_defer_target = 0;
  // The registers go to the old thread's TCB with pc as its resume address, before the current TCB
  // changes. The request is already cleared, because the escape leaves this function.
  psx_save_context_to_tcb(ctx, from, pc);
  psx_sched_set_current_tcb(ctx, target);
  g_psx_debug_hooks.debug_server_log_thread_event(32, ctx, from, target, pc);
  g_dirty_interp_active = 0;
  s_compiled_interrupt_resume_pc = 0;
  g_dirty_safe_resume_pc = 0;
  psx_scheduler_escape(PSX_SCHED_ESCAPE_THREAD_SWITCH, target, 0);
  return 1;
}

// Passes the gates in a fixed order: a source, nesting, cooldown, global enable, mask. The first
// closed one is recorded and ends the call. i_stat is read again here, so a source raised by
// device work earlier in the same check still counts.
static void evaluate_and_deliver(PsxCpuContext *ctx, u32 cpc) {
  const u32 sr = sr_of(ctx);
  const u32 pending = i_stat & i_mask;
  const u32 soft = sr & ctx->cop0[PSX_COP0_CAUSE] & CAUSE_SOFT_IRQS;
  if (i_stat != s_last_istat_eval) {
    s_last_istat_eval = i_stat;
    g_psx_debug_hooks.event_ring_record(EVR_ISTAT_CHANGE, 0);
  }
  ++s_path_evaluations;
  if (pending == 0 && soft == 0) {
    set_gate(PSX_IRQ_GATE_NONE);
    return;
  }
  if (in_exception_now()) {
    const bool depth_ok = s_nesting <= 1;
    const bool iec = (sr & SR_IEC) != 0;
    // A handler can be interrupted only once it has enabled interrupts itself and no escape is
    // under way. One entered with the sentinel EPC carries its escape reason from the start, so it
    // is not interrupted at all.
    if (!depth_ok || s_rfe_escape_pending || s_escape_reason != 0 || !iec) {
      if (!depth_ok) ++s_gate_depth;
      else if (s_rfe_escape_pending) ++s_gate_rfe;
      else if (s_escape_reason != 0) ++s_gate_reason;
      else ++s_gate_iec;
      ++s_blocked_reentries;
      set_gate(PSX_IRQ_GATE_NESTING);
      return;
    }
  }
  if (s_cooldown_end != 0) {
    if (psx_cycle_count < s_cooldown_end) {
      set_gate(PSX_IRQ_GATE_COOLDOWN);
      return;
    }
    s_cooldown_end = 0;
  }
  if (!(sr & SR_IEC)) {
    set_gate(PSX_IRQ_GATE_IEC_CLEAR);
    return;
  }
  // Software interrupts were already matched against their own mask bits, so IM2 matters only for
  // hardware sources.
  if (!(soft != 0 || (pending != 0 && (sr & SR_IM2)))) {
    set_gate(PSX_IRQ_GATE_NO_SOURCE);
    return;
  }
  deliver(ctx, cpc, pending);
}

static void note_full_check(u32 cpc) {
  s_last_interrupt_check_pc = cpc;
  s_last_interrupt_check_cycle = psx_cycle_count;
  ++s_total_checks;
}

// Sorts each check point into one of three: a cheap exit with upkeep, a full check that also
// serves devices and polls, or a full check that goes almost straight to delivery. It may not
// return, since a stop, a thread switch or an escape can leave from within.
void psx_check_interrupts(PsxCpuContext *ctx) {
  // Comes first because the cooldown, the check cycle and device events are all measured against
  // the clock.
  psx_cyc_fold_all();
  // A stop request is served inside a handler too: a handler that never returns must not keep
  // the run from ending in order. Nothing returns into the abandoned handler.
  psx_soft_exit_poll();
  const u32 cpc = check_pc();
  const u32 sr = sr_of(ctx);
  u32 pending = i_stat & i_mask;
  ++s_path_entries;
  // A source is waiting but SR keeps it out, so a full check could not deliver it. A deferred
  // switch does not depend on SR and therefore takes the long way.
  if (!in_exception_now() && !s_defer_pending && pending != 0 && (sr & SR_IRQ_ALLOWED) != SR_IRQ_ALLOWED) {
    ++s_path_fast_sr;
    fast_maintenance(ctx);
    return;
  }
  if (!s_idle_decided) {
    s_idle_on = psx_idle_skip_is_enabled();
    s_idle_decided = 1;
  }
  bool device_work;
  if (in_exception_now()) {
    // The handler still runs with interrupts off, so nothing could be delivered.
    if (!(sr & SR_IEC)) return;
    device_work = true;
  } else {
    const u32 soft = sr & ctx->cop0[PSX_COP0_CAUSE] & CAUSE_SOFT_IRQS;
    if (pending == 0 && soft == 0 && !s_defer_pending) {
      bool now_pending = false;
      if (s_idle_on) {
        s_last_interrupt_check_pc = cpc;
        s_last_interrupt_check_cycle = psx_cycle_count;
        psx_idle_note_check(ctx, cpc);
        // The idle step can move the machine on to an event, so the sources are tested again. If
        // one has appeared, the full check follows without device work.
        now_pending = (i_stat & i_mask) != 0;
      }
      if (!now_pending) {
        ++s_path_fast_none;
        fast_maintenance(ctx);
        return;
      }
      device_work = false;
    } else {
      // An enabled hardware source that already waits goes to delivery without serving devices
      // first. A software interrupt alone, or a deferred switch, takes the device path.
      device_work = !(pending != 0 && !s_defer_pending);
    }
  }

  // Lockstep recording is suspended for the length of a full check.
  ++g_ls_suppress_record;
  note_full_check(cpc);
  if (device_work) {
    if (s_total_checks % POLL_PERIOD == 0) g_psx_debug_hooks.debug_server_poll();
    if (s_total_checks % CARD_UNSTICK_PERIOD == 0) g_psx_device_hooks.sio_wix_card_unstick_pump();
    interrupts_note_sio_progress();
    if (in_exception_now()) {
      // Inside a handler the scheduled events, the state polls and the deferred switch are left
      // out; they wait for a check point outside it.
      if ((i_stat & i_mask) == 0) psx_idle_note_check(ctx, s_last_interrupt_check_pc);
    } else {
      interrupts_service_scheduled_events();
      if ((i_stat & i_mask) == 0) psx_idle_note_check(ctx, s_last_interrupt_check_pc);
      run_polls(ctx, &s_last_interrupt_check_pc);
      if (s_defer_pending && !try_deferred_switch(ctx)) {
        // Every return after the increment has to undo it. Escapes that skip this are made good by
        // psx_exceptions_note_scheduler_escape().
        --g_ls_suppress_record;
        return;
      }
      ++s_frame_dispatch_count;
    }
  } else if (s_total_checks % POLL_PERIOD == 0) {
    run_polls(ctx, &s_last_interrupt_check_pc);
    g_psx_debug_hooks.debug_server_poll();
  } else if (g_psx_state_hooks.psx_state_poll_wanted()) {
    run_polls(ctx, &s_last_interrupt_check_pc);
  }
  evaluate_and_deliver(ctx, cpc);
  --g_ls_suppress_record;
}

// Lends the latch to one check and puts the old value back, so a check inside a handler does not
// disturb the outer code's resume address. A waiting savestate is served first, at exactly
// resume_pc, but not inside a handler.
void psx_check_interrupts_at(PsxCpuContext *ctx, u32 resume_pc) {
  const u32 saved = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = resume_pc;
  if (!in_exception_now() && g_psx_state_hooks.savestate_pending()) g_psx_state_hooks.savestate_poll(ctx, resume_pc);
  psx_check_interrupts(ctx);
  s_compiled_interrupt_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(u32 pc) {
  // Both cycle and place must match: the same PC reached again after the clock has moved is
  // checked anew.
  return s_last_interrupt_check_cycle == psx_get_cycle_count() &&
         phys_of(s_last_interrupt_check_pc) == phys_of(pc);
}

void psx_check_interrupts_dispatch_entry(PsxCpuContext *ctx, u32 pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(ctx, pc);
}

// A cheap test before a full check, which changes nothing but its counters. It looks at hardware
// sources alone, and a deferred switch answers yes before any gate is asked.
int psx_interrupt_delivery_needed(PsxCpuContext *ctx) {
  if (s_defer_pending) {
    ++s_need_deferred;
    return 1;
  }
  if ((i_stat & i_mask) == 0) {
    ++s_skip_none;
    return 0;
  }
  if ((sr_of(ctx) & SR_IRQ_ALLOWED) != SR_IRQ_ALLOWED) {
    ++s_skip_sr;
    return 0;
  }
  if (s_cooldown_end != 0 && psx_cycle_count < s_cooldown_end) {
    ++s_skip_cooldown;
    return 0;
  }
  if (in_exception_now() && (s_nesting > 1 || s_rfe_escape_pending || s_escape_reason != 0)) {
    ++s_skip_nesting;
    return 0;
  }
  ++s_need;
  return 1;
}

void psx_irq_arm_compiled_resume_pc(u32 pc) {
  // A zero or misaligned PC is ignored, and the earlier latches stay in force.
  if (pc == 0 || (pc & 3u)) return;
  s_compiled_interrupt_resume_pc = pc;
  s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
  s_compiled_interrupt_resume_pc = 0;
  s_last_interrupt_check_pc = 0;
  s_last_interrupt_check_cycle = ~0ull;
}

u32 psx_last_irq_check_pc() { return s_last_interrupt_check_pc; }
u32 psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
u64 psx_last_irq_check_cycle() { return s_last_interrupt_check_cycle; }
u64 psx_interrupt_total_checks() { return s_total_checks; }
u32 psx_interrupt_fast_maintenance() { return s_fast_maintenance; }
int psx_get_in_exception() { return static_cast<int>(in_exception_now()); }
int psx_exception_nesting_depth() { return s_nesting; }
u32 psx_exception_escape_reason() { return s_escape_reason; }
int psx_defer_switch_pending() { return s_defer_pending; }
// The two threads of a pending switch live only in this file's variables, which a restore clears,
// so a snapshot has to wait until the switch is done.
int interrupts_scheduler_disk_snapshot_ready() { return s_defer_pending ? 0 : 1; }
u64 psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
u16 psx_irq_last_gate_code() { return s_last_gate; }
u64 psx_irq_cooldown_end() { return s_cooldown_end; }

u32 psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }
u32 psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe() {
  const u32 site = g_cosim_dirty_pump_site;
  if (site == 0) return 1;
  const u32 pc = g_dirty_safe_resume_pc;
  if (g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u) || in_exception_now() || g_call_unit_depth) return 0;
  // Reached only with an aligned resume PC, no handler, no open call unit and a dispatch depth of
  // at most 1. Even then just sites 1 to 4 and 6 qualify; site 5 is refused.
  return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe_at(u32 pc) {
  if (g_cosim_dirty_pump_site == 0) return 1;
  if (pc == 0 || (pc & 3u) || phys_of(pc) != phys_of(g_dirty_safe_resume_pc)) return 0;
  return psx_irq_resume_context_snapshot_safe();
}

int psx_rfe_mark_escape() {
  if (!in_exception_now()) return 0;
  s_rfe_escape_pending = 1;
  // A sentinel reason is kept, because decide_restore() treats that exit differently.
  // psx_rfe_escape_check() turns it into an RFE if the guest leaves for a real address.
  if (s_escape_reason != PSX_EXC_ESCAPE_SENTINEL) s_escape_reason = PSX_EXC_ESCAPE_RFE;
  return static_cast<int>(in_exception_now());
}

void psx_exception_note_change_thread_escape() {
  s_escape_reason = PSX_EXC_ESCAPE_CHANGE_THREAD;
  // Cancels a marked RFE, so that the next escape check does not jump a second time for the same
  // exit.
  s_rfe_escape_pending = 0;
}

void psx_exception_jump(int v) {
  // Must come before the jump, which discards the frames in between without running them.
  g_psx_overlay_hooks.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  if (s_exc_owner_fiber && s_exc_owner_fiber != psx_fiber_current()) {
    // Only the fiber that armed the buffer may jump into it: the owner completes the jump when
    // it runs again (in its ChangeThread).
    s_pending_fiber_longjmp = v;
    psx_fiber_switch(static_cast<PsxFiber *>(s_exc_owner_fiber));
  }
  std::longjmp(exception_jmpbuf, v);
}

void psx_rfe_escape_check(PsxCpuContext *ctx) {
  if (!s_rfe_escape_pending || !in_exception_now() || ctx->pc == PSX_EXC_SENTINEL_PC) return;
  // The buffer belongs to another fiber's stack. The mark stays set, so the owner can still take
  // the escape at its own check.
  if (psx_fiber_current() != s_exc_owner_fiber) return;
  s_rfe_escape_pending = 0;
  if (s_escape_reason == PSX_EXC_ESCAPE_SENTINEL) s_escape_reason = PSX_EXC_ESCAPE_RFE;
  g_psx_overlay_hooks.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
  std::longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp() {
  g_psx_debug_hooks.debug_server_log_restore_event(2, s_exc_ctx ? s_exc_ctx->pc : 0, 1);
  psx_exception_jump(1);
}

void psx_restore_state_escape() {
  // Outside a handler no buffer is armed, so the caller simply carries on. Inside one, value 2
  // makes run_handler() dispatch again at the restored PC.
  if (!in_exception_now()) return;
  g_psx_debug_hooks.debug_server_log_restore_event(1, s_exc_ctx ? s_exc_ctx->pc : 0, 2);
  psx_exception_jump(2);
}

void *psx_exception_owner_fiber() { return s_exc_owner_fiber; }

int psx_exception_take_pending_fiber_longjmp() {
  // Read and cleared in one step, so the owner makes the jump once; 0 means none is waiting.
  const int v = s_pending_fiber_longjmp;
  s_pending_fiber_longjmp = 0;
  return v;
}

// Shared by reset and state restore. It clears the in-exception flag, after which
// psx_restore_state_escape() sees no handler and returns without jumping.
static void clear_exception_state() {
  set_in_exception(0);
  s_nesting = 0;
  s_frame_dispatch_count = 0;
  s_cooldown_end = 0;
  s_defer_pending = 0;
  s_defer_from = s_defer_target = 0;
  g_exception_real_epc = 0;
  s_escape_reason = PSX_EXC_ESCAPE_NONE;
  s_rfe_escape_pending = 0;
  s_pending_fiber_longjmp = 0;
  psx_irq_clear_resume_latches();
  s_fast_maintenance = 0;
  s_total_checks = 0;
  g_dirty_safe_resume_pc = 0;
  s_last_gate = PSX_IRQ_GATE_NONE;
  s_exc_ctx = nullptr;
}

// Unlike a restore, this also zeroes the dispatch depth and the nesting counters and has the idle
// setting read again. The path, skip and delivery counters run on.
void psx_exceptions_reset() {
  clear_exception_state();
  g_psx_dispatch_depth = 0;
  s_exception_entries = 0;
  s_blocked_reentries = 0;
  s_gate_depth = s_gate_rfe = s_gate_reason = s_gate_iec = 0;
  s_idle_decided = 0;
}

void psx_exceptions_note_scheduler_escape() {
  // A thread-switch escape from inside a check point skips the check's own end: lockstep
  // recording would otherwise stay suppressed for the rest of the run.
  g_ls_suppress_record = 0;
}

void psx_exceptions_resync_after_restore() {
  clear_exception_state();
  g_ls_suppress_record = 0;
}

void psx_exceptions_new_frame() { s_frame_dispatch_count = 0; }

void psx_get_freeze_diag(u64 *total_checks, int *dispatch_count, u32 *in_exception, u64 *cooldown_remaining,
                         u64 *exception_entries, u64 *blocked_reentries) {
  if (total_checks) *total_checks = s_total_checks;
  if (dispatch_count) *dispatch_count = s_frame_dispatch_count;
  if (in_exception) *in_exception = in_exception_now();
  // An expired cooldown can still hold its old end value until the next evaluation; it is reported
  // as 0 rather than as a wrapped difference.
  if (cooldown_remaining)
    *cooldown_remaining = (s_cooldown_end > psx_cycle_count) ? s_cooldown_end - psx_cycle_count : 0;
  if (exception_entries) *exception_entries = s_exception_entries;
  if (blocked_reentries) *blocked_reentries = s_blocked_reentries;
}

void psx_interrupt_delivery_diag(u64 *need_deferred, u64 *skip_none, u64 *skip_sr, u64 *skip_cooldown,
                                 u64 *skip_nesting, u64 *need) {
  if (need_deferred) *need_deferred = s_need_deferred;
  if (skip_none) *skip_none = s_skip_none;
  if (skip_sr) *skip_sr = s_skip_sr;
  if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
  if (skip_nesting) *skip_nesting = s_skip_nesting;
  if (need) *need = s_need;
}

void psx_interrupt_check_path_diag(u64 *entries, u64 *fast_sr, u64 *fast_none, u64 *total_checks,
                                   u64 *evaluations, u64 *deliveries) {
  if (entries) *entries = s_path_entries;
  if (fast_sr) *fast_sr = s_path_fast_sr;
  if (fast_none) *fast_none = s_path_fast_none;
  // This count restarts at a reset or state restore while the others here do not, so they need not
  // add up.
  if (total_checks) *total_checks = s_total_checks;
  if (evaluations) *evaluations = s_path_evaluations;
  if (deliveries) *deliveries = s_deliveries;
}

// Each refused re-entry is counted under the first test that failed, so the four add up to the
// blocked re-entries since the last reset.
void psx_interrupt_nestgate_diag(u64 *depth, u64 *rfe_pending, u64 *escape_reason, u64 *iec) {
  if (depth) *depth = s_gate_depth;
  if (rfe_pending) *rfe_pending = s_gate_rfe;
  if (escape_reason) *escape_reason = s_gate_reason;
  if (iec) *iec = s_gate_iec;
}

void interrupts_log_last_vblank_irqctx(const char *tag) {
  // Before the ring has filled, just the written slots are visited: with a sequence of 5 the loop
  // reads entries 4 down to 0. The newest one with a vblank pending is printed; without any,
  // nothing is.
  const u64 n = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
  for (u64 i = 0; i < n; ++i) {
    const PsxIrqCtxEntry &e = g_irqctx_ring[(g_irqctx_seq - 1 - i) & (PSX_IRQCTX_RING_SIZE - 1)];
    if (!e.vblank_pending) continue;
    std::fprintf(stderr,
                 "vantrel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 tag ? tag : "?", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                 e.restored, e.same_thread, e.escape_reason, e.exit_pc, e.epc, e.v0_exit, e.v0_saved, e.v1_exit,
                 e.v1_saved);
    return;
  }
}
