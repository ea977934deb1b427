// Precise slices: compiled overlay code hands a block to the interpreter when an interrupt or a
// device event falls inside it, so that the interrupt is taken at the exact instruction.
#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/env.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"

// Interprets one block instruction by instruction until an interrupt is taken, control transfers,
// an instruction is refused, a call bails or the iteration cap is reached. psx_slice_block_impl
// first decides whether a slice is needed and returns 0 before changing ctx if not. Inside the
// loop irq_deliverable is tested around the instructions, and take_interrupt returns the PC to
// continue from. On exit ctx->pc holds that PC and the mode globals saved at entry are restored.
// The g_slice_ values only record what happened; no decision here depends on them.
int g_psx_precise_slice = 0;
u64 g_slice_fired = 0;
u64 g_slice_irq_taken = 0;
u32 g_slice_entry_deliverable = 0;
u32 g_slice_last_block = 0;
u32 g_slice_last_first_pc = 0;
u32 g_slice_last_first_insn = 0;
u32 g_slice_last_committed = 0;
u32 g_slice_last_istat = 0;
u32 g_slice_last_imask = 0;
u32 g_slice_last_sr = 0;
u32 g_slice_exit_pc = 0;
u32 g_slice_exit_reason = 0;
u32 g_slice_exit_iter = 0;
u32 g_slice_exit_want = 0;
u32 g_slice_exit_dispatchable = 0;
u32 g_slice_exit_dirty = 0;
u32 g_slice_exit_in_text = 0;

static int s_precise_always = -1;
static long s_precise_margin = 0;
static int s_precise_margin_set = 0;

// Guarantees that a slice ends even when its code meets no interrupt, bail or transfer.
constexpr u32 SLICE_ITERATION_CAP = 200000;

enum SliceExit : u32 { SLICE_NONE = 0, SLICE_TRANSFER = 1, SLICE_REFUSED = 2, SLICE_BAIL = 3, SLICE_CAP = 4 };

// Masking the segment bits makes 0x80012340 and 0x00012340 test the same RAM address; anything at
// or above 2 MB reports 0.
static u32 dirty_flag(u32 pc) {
  const u32 phys = pc & 0x1FFFFFFFu;
  return phys < 0x200000 && dirty_ram_is_dirty(phys) ? 1u : 0u;
}

void psx_precise_slice_init_from_env() {
  static int cache = -1;
  g_psx_precise_slice = psx_env_flag("PSX_PRECISE_SLICE", &cache, PsxEnvRule::OnlyOne);
}

// A hardware request needs SR bit 0x400, while a software one needs its own mask bit in 0x300;
// both need SR bit 0. With i_stat & i_mask nonzero, SR 0x401 delivers but 0x001 does not unless a
// software request is enabled.
static bool irq_deliverable(const PsxCpuContext *ctx) {
  const u32 sr = ctx->cop0[PSX_COP0_SR];
  const u32 soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
  if (((i_stat & i_mask) | soft) == 0) return false;
  if (psx_get_in_exception() || (sr & 1u) == 0) return false;
  return (sr & 0x400u) != 0 || soft != 0;
}

// Takes the interrupt before the instruction at pc; returns where execution continues.
static u32 take_interrupt(PsxCpuContext *ctx, u32 pc) {
  ctx->pc = pc;
  g_slice_last_committed = pc;
  g_slice_last_istat = i_stat;
  g_slice_last_imask = i_mask;
  g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
  dirty_ram_ld_delay_flush(ctx);
  const u32 saved_site = g_cosim_dirty_pump_site;
  const u32 saved_safe = g_dirty_safe_resume_pc;
  g_cosim_dirty_pump_site = 7;
  g_dirty_safe_resume_pc = pc;
  psx_check_interrupts(ctx);
  g_cosim_dirty_pump_site = saved_site;
  g_dirty_safe_resume_pc = saved_safe;
  g_interp_whole_machine = 0;
  interp_reset_transient_state();
  ++g_slice_irq_taken;
  // A zero PC after the check means no new destination was given, so execution resumes at the
  // interrupted instruction.
  if (ctx->pc == 0) {
    ++g_async_rfe_fire_count;
    return pc;
  }
  return ctx->pc;
}

extern "C" int psx_slice_block_impl(PsxCpuContext *ctx, u32 block_pc, u32 block_cycles, int force) {
  if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
  const bool always = psx_env_flag("PSX_PRECISE_ALWAYS", &s_precise_always, PsxEnvRule::OnlyOne) != 0;
  const long margin_raw = psx_env_long("PSX_PRECISE_MARGIN", &s_precise_margin, &s_precise_margin_set, 0);
  // A negative margin becomes 0; cast directly to u64 it would be huge and make nearly every block
  // qualify.
  const u64 margin = margin_raw > 0 ? static_cast<u64>(margin_raw) : 0;

  const bool deliverable = irq_deliverable(ctx);
  // The sum is done in 64 bits so it cannot wrap. A block of 40 cycles with margin 10 qualifies
  // when the next event is 50 cycles away, but not 51.
  const bool event_inside = static_cast<u64>(block_cycles) + margin >= cycles_to_next_event();
  if (!deliverable && !always && !force && !event_inside) return 0;

  g_slice_entry_deliverable = deliverable ? 1 : 0;
  ++g_slice_fired;
  const int saved_precise = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = exec_phase_get();
  const int saved_whole = g_interp_whole_machine;
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  exec_phase_set(EXEC_PHASE_INTERP);
  g_interp_whole_machine = 0;
  ctx->pc = block_pc;
  g_slice_last_block = block_pc;
  g_slice_last_first_pc = block_pc;
  g_slice_last_first_insn = fetch_word(block_pc & 0x1FFFFC);
  g_slice_exit_pc = block_pc;
  g_slice_exit_reason = SLICE_NONE;
  g_slice_exit_dirty = dirty_flag(block_pc);

  u32 pc = block_pc;
  u32 iter = 0;
  u32 reason = SLICE_NONE;
  for (;;) {
    // Catches an interrupt that is already deliverable at entry, before the block's first
    // instruction runs.
    if (irq_deliverable(ctx)) {
      pc = take_interrupt(ctx, pc);
      reason = SLICE_TRANSFER;
      break;
    }
    u32 next = 0;
    g_unsupported_seen = 0;
    const int result = exec_one_fetched(ctx, pc, fetch_word(pc & 0x1FFFFC), &next);
    ++g_dirty_ram_insns_run;
    // pc is left on the refused instruction, so execution resumes at it and not after it.
    if (g_unsupported_seen) {
      reason = SLICE_REFUSED;
      break;
    }
    pc = result == 0 ? next : ctx->pc;
    // The instruction may itself have made an interrupt deliverable. This comes before the bail
    // and transfer exits so that the interrupt is not left behind when the slice ends.
    if (irq_deliverable(ctx)) {
      pc = take_interrupt(ctx, pc);
      reason = g_psx_call_bail ? SLICE_BAIL : SLICE_TRANSFER;
      break;
    }
    if (g_psx_call_bail) {
      reason = SLICE_BAIL;
      break;
    }
    if (result != 0) {
      reason = SLICE_TRANSFER;
      break;
    }
    // Only instructions that keep the loop going are counted: a transfer on the third one exits
    // with iter at 2.
    if (++iter >= SLICE_ITERATION_CAP) {
      reason = SLICE_CAP;
      break;
    }
  }

  dirty_ram_ld_delay_flush(ctx);
  ctx->pc = pc;
  g_slice_exit_pc = pc;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = iter;
  g_slice_exit_dispatchable = 1;
  g_slice_exit_dirty = dirty_flag(pc);
  g_slice_exit_in_text = 0;
  g_precise_mode = saved_precise;
  g_dirty_interp_active = saved_active;
  exec_phase_set(saved_phase);
  g_interp_whole_machine = saved_whole;
  return 1;
}
