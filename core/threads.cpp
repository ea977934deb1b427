// Guest thread control blocks, the thread-model switch and ChangeThread. The TCB-switching model
// lives here; the host-fiber model is in fibers.cpp.
#include "core/threads.h"

#include <cstdio>

#include "core/env.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/core_services.h"
#include "debug/exec_hooks.h"
#include "overlay/exec_hooks.h"

// Moves the guest CPU between threads by copying registers to and from thread control blocks in
// guest memory. psx_change_thread checks the request, then hands it to the fiber model or saves
// the running thread, repoints the current-thread cell and leaves through the scheduler. Refused
// requests, and those made inside an exception, reload the current thread instead. Saves and
// restores are also noted in a ring that shares one running sequence number.
PsxThreadCtxEntry g_thread_ctx_ring[PSX_THREAD_CTX_RING_SIZE];
u64 g_thread_ctx_seq = 0;

constexpr u32 K0 = 26;

// Shifts the low four status bits up by two, as exception entry does: 0x401 becomes 0x404, and
// sr_pop turns that back into 0x401. Bits 4 and 5 do not survive the round trip.
static inline u32 sr_push(u32 sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
static inline u32 sr_pop(u32 sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }

int psx_tcb_valid(PsxCpuContext *ctx, u32 tcb) {
  const u32 base = ctx->read_word(PSX_TCB_ARRAY_BASE);
  const u32 size = ctx->read_word(PSX_TCB_ARRAY_SIZE);
  if (base == 0 || size == 0) return 0;
  // Unsigned on purpose: a tcb below base wraps to a huge offset, so the one comparison with size
  // rejects it too.
  const u32 off = tcb - base;
  return off < size && off % PSX_TCB_SIZE == 0;
}

// Two reads, since the fixed address holds a pointer to the cell that holds the TCB; 0 means there
// is no current thread.
u32 psx_sched_current_tcb(PsxCpuContext *ctx) {
  const u32 cell = ctx->read_word(PSX_CURRENT_THREAD_CELL_PTR);
  return cell ? ctx->read_word(cell) : 0;
}

void psx_sched_set_current_tcb(PsxCpuContext *ctx, u32 tcb) {
  const u32 cell = ctx->read_word(PSX_CURRENT_THREAD_CELL_PTR);
  if (cell) ctx->write_word(cell, tcb);
}

static void ring_record(PsxCpuContext *ctx, u32 restore, u32 tcb, u32 resume_pc) {
  // The mask picks the right slot only while the ring size is a power of two.
  PsxThreadCtxEntry &e = g_thread_ctx_ring[g_thread_ctx_seq & (PSX_THREAD_CTX_RING_SIZE - 1)];
  e.seq = static_cast<u32>(g_thread_ctx_seq);
  e.frame = static_cast<u32>(s_frame_count);
  e.restore = restore;
  e.tcb = tcb;
  e.resume_pc = resume_pc;
  e.sp = ctx->gpr[29];
  e.ra = ctx->gpr[31];
  e.sr = ctx->cop0[PSX_COP0_SR];
  e.epc = ctx->cop0[PSX_COP0_EPC];
  ++g_thread_ctx_seq;
}

[[noreturn]] static void sentinel_fatal(u32 tcb, const char *site) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                PSX_EXC_SENTINEL_PC, tcb, site);
  trap_crash(msg);
}

void psx_save_context_to_tcb(PsxCpuContext *ctx, u32 tcb, u32 resume_pc) {
  // Checked before the first write, so the TCB is still intact when the run ends here.
  if (resume_pc == PSX_EXC_SENTINEL_PC) sentinel_fatal(tcb, "save_context_to_tcb");
  for (u32 i = 1; i < 32; ++i) {
    // k0 is left out because a restore overwrites it with the resume PC. The others go to tcb + 8
    // + 4 * i, so sp (29) lands at tcb + 124.
    if (i == K0) continue;
    ctx->write_word(tcb + 8 + 4 * i, ctx->gpr[i]);
  }
  ctx->write_word(tcb + PSX_TCB_OFF_PC, resume_pc);
  ctx->write_word(tcb + PSX_TCB_OFF_HI, ctx->hi);
  ctx->write_word(tcb + PSX_TCB_OFF_LO, ctx->lo);
  // Stored pushed, as if an exception had interrupted the thread, because both loaders pop it.
  ctx->write_word(tcb + PSX_TCB_OFF_SR, sr_push(ctx->cop0[PSX_COP0_SR]));
  ctx->write_word(tcb + PSX_TCB_OFF_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
  ring_record(ctx, 0, tcb, resume_pc);
  debug_server_log_thread_event(1, ctx, tcb, resume_pc, 0);
}

void psx_sched_save_context(PsxCpuContext *ctx, u32 tcb, u32 resume_pc) { psx_save_context_to_tcb(ctx, tcb, resume_pc); }

u32 psx_restore_context_from_tcb(PsxCpuContext *ctx, u32 tcb) {
  for (u32 i = 1; i < 32; ++i) {
    if (i == K0) continue;
    ctx->gpr[i] = ctx->read_word(tcb + 8 + 4 * i);
  }
  ctx->hi = ctx->read_word(tcb + PSX_TCB_OFF_HI);
  ctx->lo = ctx->read_word(tcb + PSX_TCB_OFF_LO);
  ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(tcb + PSX_TCB_OFF_SR));
  ctx->cop0[PSX_COP0_CAUSE] = ctx->read_word(tcb + PSX_TCB_OFF_CAUSE);
  // Has to follow the CAUSE load, which has just put back the value from the time of the save.
  psx_irq_refresh_cause_ip2();
  const u32 resume = ctx->read_word(tcb + PSX_TCB_OFF_PC);
  // The BIOS jumps to the resume PC through k0.
  ctx->gpr[K0] = resume;
  if (resume == PSX_EXC_SENTINEL_PC) sentinel_fatal(tcb, "restore_context_from_tcb");
  ring_record(ctx, 1, tcb, resume);
  debug_server_log_thread_event(2, ctx, psx_sched_current_tcb(ctx), resume, 0);
  return resume;
}

static int s_hle_default = 1;
static int s_hle_decided = -1;

int psx_hle_scheduler_enabled() {
  if (s_hle_decided < 0) {
    const char *v = psx_env_get("PSX_HLE_SCHEDULER");
    // Only the first character counts: "0" and "01" choose fibers, "off" chooses TCB switching.
    // Unset or empty takes the default.
    s_hle_decided = (v && *v) ? (v[0] != '0') : s_hle_default;
  }
  return s_hle_decided;
}

// Has no effect once psx_hle_scheduler_enabled has been called, as the first answer is kept.
void psx_hle_scheduler_set_default(int tcb_switching) { s_hle_default = tcb_switching ? 1 : 0; }

// Loads the current thread back and continues there; inside a handler the handler is left.
int psx_thread_return_to_current(PsxCpuContext *ctx) {
  const u32 cur = psx_sched_current_tcb(ctx);
  if (cur) {
    // Unlike psx_restore_context_from_tcb, this loads k0 from the TCB as well and leaves CAUSE
    // alone.
    for (u32 i = 1; i < 32; ++i) ctx->gpr[i] = ctx->read_word(cur + 8 + 4 * i);
    ctx->hi = ctx->read_word(cur + PSX_TCB_OFF_HI);
    ctx->lo = ctx->read_word(cur + PSX_TCB_OFF_LO);
    ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->read_word(cur + PSX_TCB_OFF_SR));
    ctx->pc = ctx->read_word(cur + PSX_TCB_OFF_PC);
    if (psx_get_in_exception()) {
      psx_exception_note_change_thread_escape();
      psx_exception_jump(1);
    }
  } else {
    // Without a current TCB this acts as a return from exception: the status bits are popped, with
    // bits 4 and 5 kept, and execution goes on at EPC.
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    ctx->pc = ctx->cop0[PSX_COP0_EPC];
  }
  return 1;
}

static u32 read_status(PsxCpuContext *ctx, u32 tcb) { return ctx->read_word(tcb + PSX_TCB_OFF_STATUS); }

int psx_change_thread(PsxCpuContext *ctx, u32 to) {
  const u32 from = psx_sched_current_tcb(ctx);
  const int in_exc = psx_get_in_exception();
  debug_server_log_thread_event(in_exc ? 24 : 20, ctx, from, to, ctx->pc);
  if (in_exc) return psx_thread_return_to_current(ctx);
  debug_server_log_thread_event(3, ctx, from, to, 0);
  if (!psx_tcb_valid(ctx, from) || !psx_tcb_valid(ctx, to)) {
    debug_server_log_thread_event(4, ctx, from, to, 0);
    return psx_thread_return_to_current(ctx);
  }
  if (!psx_hle_scheduler_enabled()) return psx_change_thread_fiber(ctx, from, to);
  // Switching to itself saves and loads nothing; this is the one path here that sets pc to 0 and
  // returns 0.
  if (to == from) {
    debug_server_log_thread_event(5, ctx, to, to, ctx->gpr[31]);
    ctx->pc = 0;
    return 0;
  }
  if (read_status(ctx, to) != PSX_TCB_STATUS_USED) {
    debug_server_log_thread_event(7, ctx, from, to, 0);
    return psx_thread_return_to_current(ctx);
  }
  // Asked before the save, so a bail leaves the TCBs and the current-thread cell untouched.
  if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
  // Saved with ra as resume PC, so the thread later continues as if its call had returned. A TCB
  // no longer marked used is not written.
  if (read_status(ctx, from) == PSX_TCB_STATUS_USED) psx_save_context_to_tcb(ctx, from, ctx->gpr[31]);
  psx_sched_set_current_tcb(ctx, to);
  g_sched_return_tcb = from;
  psx_sched_escape_ring_record(PSX_SCHED_ESCAPE_THREAD_SWITCH, from, to, ctx);
  debug_server_log_thread_event(8, ctx, from, to, 0);
  if (parity_trace_is_armed()) {
    parity_trace_record(3, ctx->pc, ctx->gpr[31], ctx->gpr[29], to,
                        [](void *user, u32 addr) { return static_cast<PsxCpuContext *>(user)->read_word(addr); }, ctx);
  }
  // Comes last because the cell and g_sched_return_tcb must already be set; the target's registers
  // are not loaded in this function.
  psx_scheduler_escape(PSX_SCHED_ESCAPE_THREAD_SWITCH, to, 0);
  return 1;
}
