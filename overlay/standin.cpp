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

#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"
#include "overlay/interp.h"

u64 g_standin_checks = 0;

// The kernel's call vectors: a jump there with the function number in t1 is a BIOS call.
static inline bool is_bios_call_vector(u32 phys) { return phys == 0xA0 || phys == 0xB0 || phys == 0xC0; }

// Offers a dispatch target to the BIOS-call hook; true when the hook handled the call (the call
// then returns to ra at once with v0 as set).
static bool bios_hook_handles(PsxCpuContext *ctx, u32 target) {
  if (g_psx_bios_hle_hook == nullptr) return false;
  const u32 phys = target & 0x1FFFFFFFu;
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
static u32 s_idle_boundaries = 0;

// Anything a check point must act on now: a pending enabled interrupt line, a software
// interrupt, or a deferred guest thread switch.
static inline bool check_point_due(const PsxCpuContext *ctx) {
  if ((i_stat & i_mask) != 0) return true;
  if (ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) return true;
  if (++s_idle_boundaries >= STANDIN_IDLE_CHECK_INTERVAL) return true;
  return psx_defer_switch_pending() != 0;
}

// The check point at a block or call boundary; returns the PC execution continues at.
static u32 boundary_check(PsxCpuContext *ctx, u32 t) {
  if (!check_point_due(ctx)) return t;
  s_idle_boundaries = 0;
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
  return ctx->pc != 0 ? ctx->pc : t;
}

// Runs guest code from pc until control reaches ret (ctx->pc is then 0, "returned"). A run that
// holds the exception vector of a SYSCALL returns instead at the handler's return from exception,
// with ctx->pc where the handler resumes.
static void standin_run(PsxCpuContext *ctx, u32 pc, u32 ret, bool exception_vector_run) {
  const int saved_whole = g_interp_whole_machine;
  const int saved_phase = g_exec_phase;
  g_interp_whole_machine = 1;
  g_exec_phase = EXEC_PHASE_TRANSLATED;
  ++g_psx_dispatch_depth;
  interp_reset_transient_state();
  if (exception_vector_run) g_interp_rfe_seen = 0;

  u32 t = pc;
  u32 exit_pc = 0;  // 0: the run returned to ret
  // A dispatch into guest code is a call target like any inline call below.
  g_psx_debug_hooks.fntrace_record(ctx, t);
  psx_dispatch_watch(t, ctx);
  if (bios_hook_handles(ctx, t)) t = ctx->gpr[31];
  if (t != ret) t = boundary_check(ctx, t);

  while (t != ret) {
    int transferred = 0;
    t = interp_run_whole_machine(ctx, t, ret, &transferred);
    if (!transferred) break;
    if (g_interp_rfe_escape_hint) psx_rfe_escape_check(ctx);
    if (exception_vector_run && g_interp_rfe_seen) {
      g_interp_rfe_seen = 0;
      exit_pc = t;
      break;
    }
    if (t == ret) break;
    if (t == 0 || t == PSX_EXC_SENTINEL_PC) {
      // A jump to no code: the core resolves the sentinel (leaving the handler) or ends the run.
      dirty_ram_ld_delay_flush(ctx);
      psx_unknown_dispatch(ctx, t, t & 0x1FFFFFFFu);
      g_interp_whole_machine = 1;
      if (ctx->pc == 0) break;
      t = ctx->pc;
    }
    if (bios_hook_handles(ctx, t)) {
      t = ctx->gpr[31];
      if (t == ret) break;
    }
    t = boundary_check(ctx, t);
  }

  dirty_ram_ld_delay_flush(ctx);
  ctx->pc = exit_pc;
  --g_psx_dispatch_depth;
  g_exec_phase = saved_phase;
  g_interp_whole_machine = saved_whole;
}

void psx_standin_dispatch(PsxCpuContext *ctx, u32 pc) {
  const bool vector_run = g_interp_syscall_armed != 0;
  g_interp_syscall_armed = 0;
  standin_run(ctx, pc, vector_run ? 0xFFFFFFFFu : ctx->gpr[31], vector_run);
}

void psx_standin_dispatch_call(PsxCpuContext *ctx, u32 pc, u32 return_address) {
  g_interp_syscall_armed = 0;
  ctx->gpr[31] = return_address;
  standin_run(ctx, pc, return_address, false);
}
