#pragma once
// Exact fast-forward of a guest poll loop.
//
// A guest waiting for a device (vblank in I_STAT, a flag an interrupt handler sets in RAM) spins
// in a short loop that only loads, computes and branches back. When one pass of such a loop
// leaves the whole machine as it found it, every further pass is the same pass a fixed number of
// cycles later, until a device event changes what the loads return. Those passes are taken in
// one step here: the clock advances by whole passes, stopping short of the next device service,
// and the instructions are counted as run. Registers, memory, the cycle count and the instruction
// at which an interrupt is taken are what running the passes gives.
//
// Only loads of memory and of registers that change at device events alone (I_STAT, I_MASK) take
// part: a loop that reads a register whose value follows the clock or whose read does something
// (GPUSTAT, the timers, the serial port), or that stores anything, is never fast-forwarded.
#include "core/clock.h"
#include "core/cpu_context.h"

// Longest loop body (branch and delay slot included) considered, in bytes.
constexpr u32 POLL_SKIP_MAX_LOOP_BYTES = 16 * 4;

// 1 (the default) fast-forwards loops that qualify; 0 runs every pass.
extern int g_poll_skip_enabled;
// Passes and cycles fast-forwarded so far.
extern u64 g_poll_skip_passes;
extern u64 g_poll_skip_cycles;

// Loops set aside, by branch address, until a cycle: one whose words or load addresses do not
// qualify for POLL_SKIP_STATIC_REJECT_CYCLES (its base registers may differ on a later entry, or
// its code may be replaced); one whose passes did not settle, until the next device service.
struct PollSkipRejected {
  u32 branch_pc;
  u64 until_cycle;
};
constexpr u32 POLL_SKIP_REJECT_SLOTS = 16;
constexpr u64 POLL_SKIP_STATIC_REJECT_CYCLES = 1u << 20;
extern PollSkipRejected g_poll_skip_rejected[POLL_SKIP_REJECT_SLOTS];

// Out of line: records, compares and fast-forwards; returns the instructions fast-forwarded.
u32 poll_skip_consider(PsxCpuContext *ctx, u32 branch_pc, u32 target);

// Called when the branch at branch_pc (its delay slot run) has sent execution back to target.
// Returns the instructions fast-forwarded (0 when the loop does not qualify or nothing is gained);
// the clock and the machine are then where those instructions leave them.
inline u32 poll_skip_at_backward_branch(PsxCpuContext *ctx, u32 branch_pc, u32 target) {
  const PollSkipRejected &r = g_poll_skip_rejected[(branch_pc >> 2) % POLL_SKIP_REJECT_SLOTS];
  // Set aside while the clock is below until_cycle and at most the longest time before it (a
  // state load may take the clock back).
  if (r.branch_pc == branch_pc && r.until_cycle - psx_cycle_count - 1 < POLL_SKIP_STATIC_REJECT_CYCLES) return 0;
  return poll_skip_consider(ctx, branch_pc, target);
}

// Forgets the loop being watched and every loop set aside.
void poll_skip_reset();
