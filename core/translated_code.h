#pragma once
// What translated code (and the stand-in that plays its part) may rely on, and what it must do.
//
// A backend's dispatch(ctx, pc) runs guest code at pc in the shared context and returns when the
// guest code at pc returns; dispatch_call(ctx, pc, ra) calls the guest function at pc as if from a
// call site whose return address is ra and returns when control reaches ra. Either may be left at
// any depth by a long jump (scheduler escape, exception escape): frames of translated code must
// therefore hold no object with a non-trivial destructor and no host resource across a call into
// the runtime.
//
// The contract, piece by piece:
//  - Memory: only through the six callbacks of PsxCpuContext (or psx_read_* of core/memory.h),
//    with g_debug_last_store_pc and g_debug_current_func_addr kept current (debug/core_services.h).
//  - Time: charge cycles with psx_cyc_charge (or the same protocol inlined: add to the batch,
//    fold when it reaches g_psx_cyc_batch_limit; a registered local accumulator is folded by the
//    runtime at check points and device accesses). g_psx_dispatch_depth counts nested dispatches:
//    increment on entry of a dispatch, decrement on its return.
//  - Interrupts: psx_check_interrupts, psx_check_interrupts_at (with the PC execution resumes at)
//    or psx_check_interrupts_dispatch_entry at block and call boundaries.
//  - Traps: psx_syscall (ctx->pc = the SYSCALL's address first), psx_break, psx_arith_overflow,
//    psx_unaligned_access, psx_unknown_dispatch; on return ctx->pc == 0 means continue after the
//    trapping instruction or call site, anything else is where execution continues.
//  - RFE inside a delivered handler: psx_rfe_mark_escape, then psx_rfe_escape_check at the next
//    dispatch boundary; a dispatch of 0x80000048 (the exception sentinel) goes to
//    psx_unknown_dispatch, which leaves the handler by the exception long jump.
//  - BIOS calls: when g_psx_bios_hle_hook is installed, call it at every dispatch of the vectors
//    0xA0, 0xB0, 0xC0 and of psx_bios_image.shell_entry_phys; a result of 1 means return to ra
//    at once with v0 as set.
//  - Coprocessor 2: gte_execute and the register accessors.
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
