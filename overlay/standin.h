#pragma once
// The stand-in for translated code: a whole-machine mode of the interpreter that a generated
// BIOS backend record uses as its dispatch callbacks.
#include "core/cpu_context.h"

// The stand-in's interrupt check points (its instruction count is g_standin_insns_run).
extern u64 g_standin_checks;

// Runs guest code at pc until the guest code at that PC returns (or an escape leaves it).
void psx_standin_dispatch(PsxCpuContext *ctx, u32 pc);
// Calls the guest function at pc as if from a call site whose return address is return_address;
// returns when control reaches return_address.
void psx_standin_dispatch_call(PsxCpuContext *ctx, u32 pc, u32 return_address);
// Called on every escape (to the scheduler loop or out of an exception handler): nothing of the
// trap or delay slot in progress survives it.
void psx_standin_note_escape(int to_scheduler);
// Every call the stand-in makes (its delay slot already run): the first one a thread's top-level
// program makes tells where that program's own frame ends.
void standin_note_call(const PsxCpuContext *ctx);
// Every exception the stand-in raises, once CAUSE, EPC and BadVaddr are set: one that keeps coming
// back with nothing changed, its handler returning to it as it stands or nothing returning from it
// at all, for a guest second, ends the run with its report.
void standin_note_exception(PsxCpuContext *ctx);
// Every RFE the stand-in runs, with the PC execution resumes at: a handler that resumes anywhere but
// at its fault, or there with the fault no longer standing, has mended it.
void standin_note_return_from_exception(PsxCpuContext *ctx, u32 resume_pc);
