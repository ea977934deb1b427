#pragma once
// CPU traps (SYSCALL, BREAK, overflow, unaligned access) and dispatches to targets without code.
//
// Return convention: when a trap entry returns, ctx->pc == 0 means "continue after the trapping
// instruction (or call site)"; any other value is where execution continues.
#include "core/cpu_context.h"

// Why the last trap or dispatch ended with pc == 0.
enum : u32 {
  PSX_PC0_NONE = 0,
  PSX_PC0_CHANGE_THREAD_SELF = 1,
  PSX_PC0_FIBER_RETURNED = 2,
  PSX_PC0_CRITICAL_SECTION = 3,
  PSX_PC0_UNKNOWN_DISPATCH = 4,
};
extern u32 g_pc0_reason;

// The caller stores the SYSCALL instruction's address in ctx->pc first. Returns 0 when execution
// continues after the instruction (pc == 0), 1 when pc says where to continue.
int psx_syscall(PsxCpuContext *ctx);
// The branch whose delay slot holds the SYSCALL being trapped, 0 when it is not in a delay slot.
// The caller sets it just before psx_syscall, which takes (and clears) it: the exception then
// names the branch in EPC and sets CAUSE.BD, as the console does, so that the handler can tell
// where to resume.
extern u32 g_psx_syscall_branch_pc;
[[noreturn]] void psx_break(PsxCpuContext *ctx, u32 code, u32 pc);
[[noreturn]] void psx_arith_overflow(PsxCpuContext *ctx);
[[noreturn]] void psx_unaligned_access(PsxCpuContext *ctx, u32 address, u32 pc);
void psx_unknown_dispatch(PsxCpuContext *ctx, u32 address, u32 physical);
// The instruction that jumped to the target being dispatched, when the caller knows it (0 when
// not): the unknown-dispatch report names it with sp, since ra alone does not say where the guest
// was once a lost return address made it 0. psx_unknown_dispatch takes (and clears) it.
extern u32 g_psx_unknown_dispatch_jump_pc;

// Writes text as the only line of "psx_crash.txt" and halts.
[[noreturn]] void trap_crash(const char *text);

// Wild control flow seen by native code: a ledger of (call-site ra, wild PC) pairs.
constexpr u32 PSX_BAIL_LEDGER_SLOTS = 1024;
constexpr u32 PSX_BAIL_LEDGER_PROBES = 16;
struct PsxBailSlot {
  u32 site_ra, wild_pc, site_sp, guest_sp;
  u64 count;
  u32 first_frame;
  u8 used;
};
struct PsxBailFirst {
  u32 site_ra, wild_pc, site_sp, guest_sp, frame;
  u8 in_exception;
  u8 latched;
};
void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);
// The used slot with the largest count (the first among equals); zeros when empty. Every
// pointer may be null.
void psx_bail_ledger_top(u32 *site_ra, u32 *wild_pc, u32 *site_sp, u32 *guest_sp, u64 *count, u32 *distinct);
const PsxBailSlot *psx_bail_ledger_slot(u32 index);
const PsxBailFirst *psx_bail_first();

// Latches, once, the first place where ra became 1 from something else.
struct PsxRaTripwire {
  u32 site, pc, prev_ra, frame, sp;
  u8 in_exception;
  u8 latched;
};
void psx_ra_tripwire(PsxCpuContext *ctx, u32 prev_ra, u32 pc, u32 site);
const PsxRaTripwire *psx_ra_tripwire_get();
