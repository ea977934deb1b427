// Host fibers and the fiber thread model: every guest thread gets a host execution context with
// its own stack, so ChangeThread swaps contexts and the old thread's native call chain stays
// intact until it is switched back to.
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/env.h"
#include "core/exceptions.h"
#include "core/host_stack.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "core/traps.h"
#include "core/machine_hooks.h"

// Runs guest threads as cooperative ucontext fibers, with s_slots tying TCB addresses to fibers.
// psx_change_thread_fiber saves the leaving thread's registers to its TCB, finds or makes the
// target's fiber and switches to it; the call goes on only when something switches back. A new
// fiber starts in trampoline, then psx_thread_fiber_entry dispatches from the PC saved in the TCB
// and at the end switches to the recorded return fiber. psx_fiber_convert_thread must come before
// the first switch, which saves into s_current.
struct PsxFiber {
  ucontext_t uc;
  void *stack;
  size_t stack_bytes;
  void (*entry)(void *);
  void *arg;
};

namespace {

constexpr size_t MIN_FIBER_STACK = 8192;

// Null until psx_fiber_convert_thread has run; after that it names the fiber whose stack is
// running.
PsxFiber *s_current = nullptr;
PsxFiber *s_main = nullptr;

struct ThreadSlot {
  u32 tcb;
  PsxFiber *fiber;
  PsxFiber *return_fiber;
  u32 return_tcb;
  PsxCpuContext *ctx;
  u32 used;
  u32 owns_fiber;
  u32 exited;
};
ThreadSlot s_slots[PSX_THREAD_FIBER_SLOTS];

// makecontext passes int arguments only: the record's address arrives in two halves.
void trampoline(unsigned hi, unsigned lo) {
  // An address of 0x7F1234567890 comes as hi 0x7F12 and lo 0x34567890.
  auto *f = reinterpret_cast<PsxFiber *>((static_cast<std::uintptr_t>(hi) << 32) | lo);
  f->entry(f->arg);
  trap_crash("host fiber entry function returned");
}

// Kept out of line: a fresh context is captured once and never resumed here, so the caller's
// locals need no protection from a second return.
__attribute__((noinline)) int capture_context(ucontext_t *uc) { return getcontext(uc); }

u32 tcb_status(PsxCpuContext *ctx, u32 tcb) { return ctx->read_word(tcb + PSX_TCB_OFF_STATUS); }

ThreadSlot *find_slot(u32 tcb) {
  for (ThreadSlot &s : s_slots)
    if (s.used && s.tcb == tcb) return &s;
  return nullptr;
}

ThreadSlot *take_free_slot() {
  for (ThreadSlot &s : s_slots)
    if (!s.used) {
      s = ThreadSlot{};
      return &s;
    }
  trap_crash("BIOS thread fiber table full");
}

void create_thread_fiber(PsxCpuContext *ctx, ThreadSlot *slot, u32 tcb) {
  slot->tcb = tcb;
  slot->ctx = ctx;
  slot->return_fiber = nullptr;
  slot->return_tcb = 0;
  slot->used = 1;
  slot->owns_fiber = 1;
  slot->exited = 0;
  slot->fiber = psx_fiber_create(psx_thread_fiber_stack_bytes(), psx_thread_fiber_entry, slot);
  if (!slot->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
}

}  // namespace

PsxFiber *psx_fiber_convert_thread() {
  if (s_current) return s_current;
  auto *f = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  s_current = s_main = f;
  return f;
}

PsxFiber *psx_fiber_create(size_t stack_bytes, void (*entry)(void *), void *arg) {
  auto *f = static_cast<PsxFiber *>(std::calloc(1, sizeof(PsxFiber)));
  if (!f) return nullptr;
  f->stack_bytes = stack_bytes < MIN_FIBER_STACK ? MIN_FIBER_STACK : stack_bytes;
  f->stack = std::malloc(f->stack_bytes);
  // getcontext has to fill the context before makecontext may alter it. When malloc failed the
  // stack is null, which free accepts.
  if (!f->stack || capture_context(&f->uc) != 0) {
    std::free(f->stack);
    std::free(f);
    return nullptr;
  }
  f->entry = entry;
  f->arg = arg;
  f->uc.uc_stack.ss_sp = f->stack;
  f->uc.uc_stack.ss_size = f->stack_bytes;
  f->uc.uc_link = nullptr;
  const auto addr = reinterpret_cast<std::uintptr_t>(f);
  makecontext(&f->uc, reinterpret_cast<void (*)()>(trampoline), 2, static_cast<unsigned>(addr >> 32),
              static_cast<unsigned>(addr & 0xFFFFFFFFu));
  return f;
}

// The main fiber stands for the thread and has no stack of its own.
static void use_stack_of(const PsxFiber *fiber) {
  if (fiber->stack) host_stack_use(fiber->stack, fiber->stack_bytes);
  else host_stack_use_thread();
}

void psx_fiber_switch(PsxFiber *fiber) {
  if (!fiber || fiber == s_current) return;
  PsxFiber *prev = s_current;
  // Set before the swap: the code after it runs only once this fiber is resumed, and whoever
  // resumes it has set s_current by then.
  s_current = fiber;
  // Whoever switches sets the floor of the stack that runs next, the one switched back to as well.
  use_stack_of(fiber);
  swapcontext(&prev->uc, &fiber->uc);
}

PsxFiber *psx_fiber_current() { return s_current; }

void psx_fiber_destroy(PsxFiber *fiber) {
  if (!fiber) return;
  std::free(fiber->stack);
  std::free(fiber);
}

// For control that reached the thread's own stack without psx_fiber_switch: no context is swapped.
// Left stale, s_current would make the next switch save the main context into another fiber's
// record.
void psx_fiber_note_escape_to_main() {
  if (s_main) s_current = s_main;
  host_stack_use_thread();
}

size_t psx_thread_fiber_stack_bytes() {
  static size_t bytes = 0;
  if (bytes == 0) {
    const char *v = psx_env_get("PSX_FIBER_STACK_KB");
    unsigned long kb = PSX_FIBER_STACK_KB_DEFAULT;
    if (v && *v) {
      char *end = nullptr;
      kb = std::strtoul(v, &end, 10);
      // Guest code runs native call chains on this stack: a small one would overflow.
      if (kb < PSX_FIBER_STACK_KB_MIN) kb = PSX_FIBER_STACK_KB_MIN;
      // Keeps the product below from overflowing: strtoul reads "-1" as its largest value, which
      // is cut down here.
      if (kb > SIZE_MAX / 1024) kb = SIZE_MAX / 1024;
    }
    bytes = static_cast<size_t>(kb) * 1024;
  }
  return bytes;
}

u32 psx_thread_fiber_slots_used() {
  u32 n = 0;
  for (const ThreadSlot &s : s_slots) n += s.used ? 1 : 0;
  return n;
}

void psx_thread_fibers_reset() {
  for (ThreadSlot &s : s_slots) {
    // The running fiber is not freed, as this call stands on its stack.
    if (s.owns_fiber && s.fiber && s.fiber != s_current) psx_fiber_destroy(s.fiber);
    s = ThreadSlot{};
  }
}

// Returns 1 when the overlay loader's hook calls the switch off, before the slot table is touched.
int psx_change_thread_fiber(PsxCpuContext *ctx, u32 from, u32 to) {
  g_psx_overlay_hooks.ds_note_thread_switch();
  if (to == from) {
    g_psx_debug_hooks.debug_server_log_thread_event(5, ctx, to, to, ctx->gpr[31]);
    g_pc0_reason = PSX_PC0_CHANGE_THREAD_SELF;
    ctx->pc = 0;
    return 0;
  }
  if (g_psx_overlay_hooks.overlay_loader_shadow_native_thread_switch_bail()) return 1;
  PsxFiber *main = psx_fiber_convert_thread();
  if (!main) trap_crash("psx_fiber_convert_thread failed");

  ThreadSlot *from_slot = find_slot(from);
  if (!from_slot) from_slot = take_free_slot();
  from_slot->fiber = s_current;
  from_slot->tcb = from;
  from_slot->ctx = ctx;
  // Marked used before a row is taken for the target, or take_free_slot would hand out this one.
  from_slot->used = 1;
  from_slot->owns_fiber = s_current != main;
  from_slot->exited = 0;

  bool saved = false;
  const u32 from_status = tcb_status(ctx, from);
  // A thread still in use is saved with its return address, gpr 31. One whose TCB was freed has
  // nothing to come back to: its row is marked exited, so a later thread in the same TCB starts
  // afresh.
  if (from_status == PSX_TCB_STATUS_USED) {
    psx_save_context_to_tcb(ctx, from, ctx->gpr[31]);
    saved = true;
  } else if (from_status == PSX_TCB_STATUS_FREE) {
    from_slot->exited = 1;
    g_psx_debug_hooks.debug_server_log_thread_event(6, ctx, from, to, 0);
  }
  if (tcb_status(ctx, to) != PSX_TCB_STATUS_USED) {
    g_psx_debug_hooks.debug_server_log_thread_event(7, ctx, from, to, 0);
    return psx_thread_return_to_current(ctx);
  }

  // A row whose fiber has not exited is left alone: the switch then resumes that thread's call
  // chain where it stopped.
  ThreadSlot *to_slot = find_slot(to);
  if (!to_slot) {
    to_slot = take_free_slot();
    create_thread_fiber(ctx, to_slot, to);
  } else if (!to_slot->fiber) {
    create_thread_fiber(ctx, to_slot, to);
  } else if (to_slot->exited) {
    // The thread's guest code returned earlier: it starts again on a fresh fiber.
    if (to_slot->owns_fiber && to_slot->fiber != s_current) psx_fiber_destroy(to_slot->fiber);
    create_thread_fiber(ctx, to_slot, to);
  }
  // Set anew at each switch to this thread: if A starts B and C later switches to B, the end of B
  // goes back to C.
  to_slot->return_tcb = from;
  to_slot->return_fiber = from_slot->fiber;

  psx_sched_set_current_tcb(ctx, to);
  psx_restore_context_from_tcb(ctx, to);
  g_psx_debug_hooks.debug_server_log_thread_event(8, ctx, from, to, 0);
  psx_fiber_switch(to_slot->fiber);

  // Switched back to this thread.
  if (saved && psx_tcb_valid(ctx, from)) {
    psx_sched_set_current_tcb(ctx, from);
    psx_restore_context_from_tcb(ctx, from);
  }
  // A pending jump is taken only on the fiber that owns it, since longjmp must land on the stack
  // it was set on.
  if (psx_exception_owner_fiber() == static_cast<void *>(s_current)) {
    const int v = psx_exception_take_pending_fiber_longjmp();
    if (v) psx_exception_jump(v);
  }
  g_psx_debug_hooks.debug_server_log_thread_event(9, ctx, to, from, 0);
  g_pc0_reason = PSX_PC0_FIBER_RETURNED;
  ctx->pc = 0;
  return 0;
}

void psx_thread_fiber_entry(void *arg) {
  auto *slot = static_cast<ThreadSlot *>(arg);
  PsxCpuContext *ctx = slot->ctx;
  g_psx_debug_hooks.debug_server_log_thread_event(10, ctx, slot->tcb, 0, 0);
  psx_sched_set_current_tcb(ctx, slot->tcb);
  if (ctx->read_word(slot->tcb + PSX_TCB_OFF_PC) == PSX_EXC_SENTINEL_PC) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXC_SENTINEL_PC, slot->tcb, "thread_fiber_entry dispatch");
    trap_crash(msg);
  }
  const u32 resume = psx_restore_context_from_tcb(ctx, slot->tcb);
  // Cleared so that the reason logged after the dispatch stems from this run.
  g_pc0_reason = PSX_PC0_NONE;
  if (!psx_is_dispatchable(resume)) psx_sched_resume_pc_fatal(slot->tcb, resume);
  ctx->pc = resume;
  psx_dispatch(ctx, resume);
  g_psx_debug_hooks.debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, ctx, slot->tcb, resume, g_pc0_reason);
  g_psx_debug_hooks.debug_server_log_thread_event(11, ctx, slot->tcb, 0, 0);
  // Set before the switch, since this fiber is not meant to run again; if resumed, it would fall
  // through to the trap at the end.
  slot->exited = 1;
  if (slot->return_fiber) {
    if (psx_tcb_valid(ctx, slot->return_tcb)) {
      psx_sched_set_current_tcb(ctx, slot->return_tcb);
      psx_restore_context_from_tcb(ctx, slot->return_tcb);
    }
    g_psx_debug_hooks.debug_server_log_thread_event(12, ctx, slot->tcb, slot->return_tcb, 0);
    psx_fiber_switch(slot->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}
