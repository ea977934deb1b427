// Debug probes of the interpreter: the call-return ring that the debug server lists, the
// instruction-freeze counter and translated code's instruction-log marker.
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/debug_state.h"
#include "core/frame_counter.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"

u32 g_callret_lo = 0;
u32 g_callret_hi = 0;
u64 g_callret_seq = 0;
CallretEntry g_callret_ring[CALLRET_RING_SIZE];

int callret_armed() { return g_callret_lo < g_callret_hi; }

static u64 exception_entries() {
  u64 entries = 0;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
  return entries;
}

void callret_begin(CallretStart *start, const PsxCpuContext *ctx, u32 call_pc, u32 target) {
  start->seq = g_callret_seq++;
  start->blocks = g_dirty_ram_blocks_run;
  start->exc_entries = exception_entries();
  CallretEntry &e = g_callret_ring[start->seq & (CALLRET_RING_SIZE - 1)];
  e = CallretEntry{};
  e.cyc = psx_cycle_count;
  e.f = static_cast<u32>(s_frame_count);
  e.pc = call_pc;
  e.tgt = target;
  e.sp_b = ctx->gpr[29];
  e.ra_b = ctx->gpr[31];
  e.s0_b = ctx->gpr[16];
  e.s3_b = ctx->gpr[19];
}

void callret_end(const CallretStart *start, const PsxCpuContext *ctx, u32 path) {
  // Calls recorded inside this one may have wrapped the ring over its slot; the newer entry wins.
  // A re-arm (which restarts the sequence) during the call also drops it.
  if (g_callret_seq <= start->seq || g_callret_seq - start->seq > CALLRET_RING_SIZE) return;
  CallretEntry &e = g_callret_ring[start->seq & (CALLRET_RING_SIZE - 1)];
  e.path = path;
  e.pc_a = ctx->pc;
  e.ra_a = ctx->gpr[31];
  e.sp_a = ctx->gpr[29];
  e.s0_a = ctx->gpr[16];
  e.s3_a = ctx->gpr[19];
  e.v0_a = ctx->gpr[2];
  e.bail = static_cast<u32>(g_psx_call_bail);
  // The core keeps its pending-RFE-escape flag and static-dispatch hit count to itself; both stay
  // 0 here.
  e.rfe = 0;
  e.esc = psx_exception_escape_reason();
  e.in_exc = static_cast<u32>(psx_get_in_exception());
  e.dstatic = 0;
  e.dblocks = static_cast<u32>(g_dirty_ram_blocks_run - start->blocks);
  e.dexc = static_cast<u32>(exception_entries() - start->exc_entries);
  e.last_func = g_debug_current_func_addr;
}

void insn_freeze_note_dispatch(u32 phys) {
  if (g_insn_freeze_addr == 0 || phys != g_insn_freeze_addr) return;
  // The count starts at 1, so an nth of 0 never freezes.
  if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

void dirty_ram_log_marker(u32 pc, u32 word, u32 tag) {
  // A frozen log keeps the entry that was current when the freeze hit, for the client to read.
  if (g_insn_log_frozen) return;
  DirtyRamInsnLog &e = g_dirty_ram_insn_log;
  e = DirtyRamInsnLog{};
  e.seq = g_dirty_ram_insn_log_seq++;
  e.pc = pc;
  e.insn = word;
  e.frame = static_cast<u32>(s_frame_count);
  e.transferred = static_cast<u8>(tag - 0x38u);
}

// Watches a client sets through the debug server. Nothing in the interpreter reads the gate or
// fills the three snapshots yet; their valid flags stay 0 until a recorder does.
u32 g_insn_gate_lo = 0, g_insn_gate_hi = 0;
u32 g_insn_freeze_on_target = 0;
int g_freeze_snap_valid = 0;
u32 g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
u32 g_freeze_snap_gpr[32];
u32 g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
int g_s3_smear_valid = 0;
u32 g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
    g_s3_smear_frame = 0;
u32 g_ra_load_watch = 0;
int g_ra_load_snap_valid = 0;
u32 g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
u32 g_ra_load_snap_gpr[32];
