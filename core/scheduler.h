#pragma once
// The guest execution loop and its escapes.
//
// Guest execution is one long call tree below psx_scheduler_run; the loop is re-entered only by
// long jumps ("escapes") from deep inside that tree.
#include <csetjmp>

#include "core/cpu_context.h"

enum PsxSchedEscapeKind : u32 {
  PSX_SCHED_ESCAPE_NONE = 0,
  PSX_SCHED_ESCAPE_THREAD_SWITCH = 1,
  PSX_SCHED_ESCAPE_RESUME_AT = 2,
  PSX_SCHED_ESCAPE_STOP = 3,
  PSX_SCHED_ESCAPE_LOBBY = 4,
  PSX_SCHED_ESCAPE_FATAL = 5,
};

struct PsxSchedEscape {
  u32 kind;
  u32 target_tcb;
  u32 resume_pc;
};
extern PsxSchedEscape g_sched_escape;

struct PsxSchedEscapeRingEntry {
  u32 seq, frame, kind, from_tcb, to_tcb, zero, pc, ra, sp;
};
constexpr u32 PSX_SCHED_ESCAPE_RING_SIZE = 256;
extern PsxSchedEscapeRingEntry g_sched_escape_ring[PSX_SCHED_ESCAPE_RING_SIZE];
extern u64 g_sched_escape_seq;

extern std::jmp_buf g_scheduler_jmpbuf;
extern int g_in_scheduler_run;
extern int g_sched_snapshot_boundary;
extern u32 g_sched_return_tcb;
extern int g_sched_top_level_resume;
extern int g_return_to_lobby_req;
extern int g_psx_dispatch_depth;

void psx_scheduler_run(PsxCpuContext *ctx);

int psx_is_dispatchable(u32 pc);
// A switch to a thread that cannot run (never started: its TCB holds no resume PC) is fatal, the
// same in both thread models.
[[noreturn]] void psx_sched_resume_pc_fatal(u32 tcb, u32 pc);
void psx_scheduler_resume_at(u32 pc);
int psx_scheduler_snapshot_at(u32 pc);
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();

int psx_scheduler_snapshot_boundary_active();
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
u32 psx_scheduler_snapshot_return_tcb();
int psx_scheduler_disk_snapshot_ready();

// Records one escape-ring entry.
void psx_sched_escape_ring_record(u32 kind, u32 from_tcb, u32 to_tcb, const PsxCpuContext *ctx);
// Sets the escape record and long-jumps to the loop; returns (without jumping) only when the
// loop is not running.
void psx_scheduler_escape(u32 kind, u32 target_tcb, u32 resume_pc);

// Section 17 of the state snapshot.
constexpr u32 PSX_SCHEDULER_SNAPSHOT_BYTES = 16;
struct PsxSchedulerSnapshot {
  u32 return_tcb;
  u32 reserved[3];
};
void psx_scheduler_snapshot_write(u8 *buffer, u32 size);
int psx_scheduler_snapshot_read(const u8 *buffer, u32 size, PsxCpuContext *ctx);

// Acts on a pending soft-exit signal (SIGINT, SIGTERM, SIGHUP, SIGUSR1) at a safe point: while the
// loop runs it escapes to it with kind 3 so that the host shuts down in order after the loop
// returns.
void psx_soft_exit_poll();
