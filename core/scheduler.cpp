// The guest execution loop.
//
// g_scheduler_jmpbuf is armed at the loop head; thread switches, resumes after state loads, the
// lobby request and soft exits long-jump back to it from any depth of guest code. The loop's own
// frame and every frame below it must stay trivially destructible: plain C-style code only.
#include "core/scheduler.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/fatal.h"
#include "core/threads.h"
#include "core/frame_counter.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

PsxSchedEscape g_sched_escape = {0, 0, 0};
PsxSchedEscapeRingEntry g_sched_escape_ring[PSX_SCHED_ESCAPE_RING_SIZE];
u64 g_sched_escape_seq = 0;
std::jmp_buf g_scheduler_jmpbuf;
int g_in_scheduler_run = 0;
int g_sched_snapshot_boundary = 0;
u32 g_sched_return_tcb = 0;
int g_sched_top_level_resume = 0;
int g_return_to_lobby_req = 0;
int g_psx_dispatch_depth = 0;

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != PSX_EXC_SENTINEL_PC; }

void psx_sched_escape_ring_record(u32 kind, u32 from_tcb, u32 to_tcb, const PsxCpuContext *ctx) {
  PsxSchedEscapeRingEntry &e = g_sched_escape_ring[g_sched_escape_seq & (PSX_SCHED_ESCAPE_RING_SIZE - 1)];
  e.seq = static_cast<u32>(g_sched_escape_seq);
  e.frame = static_cast<u32>(s_frame_count);
  e.kind = kind;
  e.from_tcb = from_tcb;
  e.to_tcb = to_tcb;
  e.zero = 0;
  e.pc = ctx ? ctx->pc : 0;
  e.ra = ctx ? ctx->gpr[31] : 0;
  e.sp = ctx ? ctx->gpr[29] : 0;
  ++g_sched_escape_seq;
}

void psx_scheduler_escape(u32 kind, u32 target_tcb, u32 resume_pc) {
  if (!g_in_scheduler_run) return;
  g_sched_escape.kind = kind;
  g_sched_escape.target_tcb = target_tcb;
  g_sched_escape.resume_pc = resume_pc;
  std::longjmp(g_scheduler_jmpbuf, 1);
}

// Per-dispatch state that an escape leaves stale; cycles still in the batch or the local
// accumulator belong to code that was abandoned and are dropped.
static void reset_after_escape() {
  g_psx_overlay_hooks.overlay_loader_shadow_scheduler_escape_fixup();
  psx_exceptions_note_scheduler_escape();
  g_sched_snapshot_boundary = 0;
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  psx_in_device_service = 0;
  g_call_unit_depth = 0;
  g_cosim_dirty_pump_site = 0;
  g_dirty_safe_resume_pc = 0;
  if (g_psx_cyc_local_acc) {
    *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
  }
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
}

void psx_sched_resume_pc_fatal(u32 tcb, u32 pc) {
  char msg[128];
  std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
  psx_crash_txt_write(msg);
  psx_fatal_halt(msg);
}

// The loop head's choice of where to run; returns 0 when the loop must end.
static int choose_resume_pc(PsxCpuContext *ctx, u32 *resume) {
  switch (g_sched_escape.kind) {
    case PSX_SCHED_ESCAPE_STOP:
    case PSX_SCHED_ESCAPE_LOBBY:
      return 0;
    case PSX_SCHED_ESCAPE_FATAL: {
      g_in_scheduler_run = 0;
      const char *msg = "scheduler: structured FATAL escape";
      psx_crash_txt_write(msg);
      psx_fatal_halt(msg);
    }
    case PSX_SCHED_ESCAPE_RESUME_AT:
      if (g_sched_escape.resume_pc != 0) {
        g_sched_escape.kind = PSX_SCHED_ESCAPE_NONE;
        *resume = g_sched_escape.resume_pc;
        ctx->pc = *resume;
        psx_irq_arm_compiled_resume_pc(*resume);
        return 1;
      }
      break;
    default:
      break;
  }
  const u32 tcb = psx_sched_current_tcb(ctx);
  g_sched_escape.kind = PSX_SCHED_ESCAPE_NONE;
  if (psx_tcb_valid(ctx, tcb)) {
    const u32 pc = psx_restore_context_from_tcb(ctx, tcb);
    if (!psx_is_dispatchable(pc)) psx_sched_resume_pc_fatal(tcb, pc);
    ctx->pc = pc;
    *resume = pc;
  } else {
    *resume = ctx->pc;
  }
  return 1;
}

// The body of one loop pass after the head has been armed.
static void run_pass(PsxCpuContext *ctx, int *again) {
  *again = 0;
  if (psx_soft_exit_signal_pending()) {
    // SIGINT/SIGTERM/SIGHUP/SIGUSR1: leave the loop so the host shuts down in order.
    g_sched_escape.kind = PSX_SCHED_ESCAPE_STOP;
    return;
  }
  u32 resume = 0;
  if (!choose_resume_pc(ctx, &resume)) return;
  if (g_psx_state_hooks.savestate_pending() && psx_is_dispatchable(resume)) {
    g_sched_snapshot_boundary = 1;
    g_psx_state_hooks.savestate_poll(ctx, resume);
    g_sched_snapshot_boundary = 0;
  }
  psx_dispatch(ctx, resume);

  const u32 ret = g_sched_return_tcb;
  const u32 cur = psx_sched_current_tcb(ctx);
  if (ret != 0 && psx_tcb_valid(ctx, ret) && ret != cur) {
    // The thread switched to by ChangeThread returned: go back to the thread that switched.
    g_sched_return_tcb = 0;
    psx_sched_set_current_tcb(ctx, ret);
    g_sched_escape.kind = PSX_SCHED_ESCAPE_THREAD_SWITCH;
    psx_sched_escape_ring_record(PSX_SCHED_ESCAPE_THREAD_SWITCH, psx_sched_current_tcb(ctx), ret, ctx);
    *again = 1;
    return;
  }
  u32 pc = 0;
  if (g_psx_host_hooks.psx_netplay_rb_recover_null_pc(ctx, &pc) && pc != 0) {
    g_sched_escape.kind = PSX_SCHED_ESCAPE_RESUME_AT;
    g_sched_escape.resume_pc = pc;
    *again = 1;
    return;
  }
  g_sched_escape.kind = PSX_SCHED_ESCAPE_STOP;
}

void psx_scheduler_run(PsxCpuContext *ctx) {
  g_in_scheduler_run = 1;
  g_sched_escape.kind = PSX_SCHED_ESCAPE_NONE;
  int again = 1;
  while (again) {
    if (setjmp(g_scheduler_jmpbuf) != 0) {
      // An escape may have left a guest thread's fiber: the loop runs on the main one.
      psx_fiber_note_escape_to_main();
      reset_after_escape();
    }
    run_pass(ctx, &again);
  }
  g_in_scheduler_run = 0;
}

void psx_scheduler_resume_at(u32 pc) {
  if (!psx_is_dispatchable(pc)) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    psx_crash_txt_write(msg);
    psx_fatal_halt(msg);
  }
  g_sched_top_level_resume = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  psx_scheduler_escape(PSX_SCHED_ESCAPE_RESUME_AT, 0, pc);
  // Outside the loop there is nothing to jump to: the record stays for the loop's next start.
  g_sched_escape.kind = PSX_SCHED_ESCAPE_RESUME_AT;
  g_sched_escape.resume_pc = pc;
}

int psx_scheduler_snapshot_at(u32 pc) {
  if (!g_in_scheduler_run || g_sched_snapshot_boundary || !psx_is_dispatchable(pc)) return 0;
  psx_irq_arm_compiled_resume_pc(pc);
  psx_scheduler_escape(PSX_SCHED_ESCAPE_RESUME_AT, 0, pc);
  return 0;
}

void psx_request_return_to_lobby() {
  g_return_to_lobby_req = 1;
  psx_scheduler_escape(PSX_SCHED_ESCAPE_LOBBY, 0, 0);
}

int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

int psx_scheduler_snapshot_boundary_active() { return g_sched_snapshot_boundary; }
int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }
u32 psx_scheduler_snapshot_return_tcb() { return g_sched_return_tcb; }
int psx_scheduler_disk_snapshot_ready() { return interrupts_scheduler_disk_snapshot_ready(); }

static void put32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
static u32 get32(const u8 *p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

void psx_scheduler_snapshot_write(u8 *buffer, u32 size) {
  if (!buffer || size != PSX_SCHEDULER_SNAPSHOT_BYTES) return;
  put32(buffer, g_sched_return_tcb);
  put32(buffer + 4, 0);
  put32(buffer + 8, 0);
  put32(buffer + 12, 0);
}

int psx_scheduler_snapshot_read(const u8 *buffer, u32 size, PsxCpuContext *ctx) {
  if (size != PSX_SCHEDULER_SNAPSHOT_BYTES || !buffer || !ctx) return 0;
  if (get32(buffer + 4) || get32(buffer + 8) || get32(buffer + 12)) return 0;
  const u32 ret = get32(buffer);
  if (ret != 0 && !psx_tcb_valid(ctx, ret)) return 0;
  g_sched_return_tcb = ret;
  g_sched_escape.kind = PSX_SCHED_ESCAPE_NONE;
  g_sched_escape.target_tcb = 0;
  g_sched_escape.resume_pc = 0;
  g_sched_top_level_resume = 0;
  return 1;
}

void psx_soft_exit_poll() {
  if (!psx_soft_exit_signal_pending() || !g_in_scheduler_run) return;
  psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}
