// Coprocessor 0 and exception entry: what the interpreter does when the processor's status
// changes (a move to or from coprocessor 0, a return from exception, an exception taken). All of
// it is rare next to the work of the execution core, which calls in here out of line.
#include "overlay/interp_cop0.h"

#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"
#include "overlay/standin.h"

int g_interp_rfe_seen = 0;
int g_interp_rfe_escape_hint = 0;

// Bits of the status register: the boot exception vectors, and the interrupt-enable/mode stack
// (current, previous, old) that an exception pushes and an RFE pops.
constexpr u32 SR_BEV = 1u << 22;
constexpr u32 SR_KU_IE_STACK = 0x3Fu;
// CAUSE: the branch-delay flag, the coprocessor number of a coprocessor-unusable exception, and
// the two software interrupt bits a program may write.
constexpr u32 CAUSE_BD = 0x80000000u;
constexpr u32 CAUSE_CE = 0x30000000u;
constexpr u32 CAUSE_SW = 0x300u;
constexpr u32 COP0_BADVADDR = 8;

int interp_refuse(u32 pc, u32 insn, const char *reason) {
  ++g_dirty_ram_aborts;
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = insn;
  g_unsupported_reason = reason;
  return 1;
}

static inline u32 exception_vector(const PsxCpuContext *ctx) {
  return (ctx->cop0[PSX_COP0_SR] & SR_BEV) ? 0xBFC00180u : 0x80000080u;
}

void interp_enter_exception(PsxCpuContext *ctx, u32 pc, u32 code, u32 badvaddr, u32 cop) {
  // A load in flight completes as the console takes the exception.
  if (g_interp_whole_machine) dirty_ram_ld_delay_flush(ctx);
  u32 cause = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
  u32 epc = pc;
  if (g_interp_ds_branch_pc != 0) {
    cause |= CAUSE_BD;
    epc = g_interp_ds_branch_pc;
    g_interp_ds_exception = 1;
  }
  if (code == PSX_EXC_CPU) cause = (cause & ~CAUSE_CE) | ((cop & 3) << 28);
  if (code == PSX_EXC_ADEL || code == PSX_EXC_ADES) ctx->cop0[COP0_BADVADDR] = badvaddr;
  ctx->cop0[PSX_COP0_CAUSE] = cause;
  ctx->cop0[PSX_COP0_EPC] = epc;
  const u32 sr = ctx->cop0[PSX_COP0_SR];
  ctx->cop0[PSX_COP0_SR] = (sr & ~SR_KU_IE_STACK) | ((sr << 2) & 0x3Cu);
  ctx->pc = exception_vector(ctx);
  if (g_interp_whole_machine) standin_note_exception(ctx);
}

int interp_refuse_or_raise(PsxCpuContext *ctx, u32 pc, u32 insn, const char *reason, u32 code, u32 cop) {
  if (!g_interp_whole_machine) return interp_refuse(pc, insn, reason);
  interp_enter_exception(ctx, pc, code, 0, cop);
  return 1;
}

// Where a handler's RFE resumes: the target of the jump whose delay slot holds it, or the next
// instruction when it stands alone; ~0u (no PC) behind a conditional branch, which no handler
// returns through.
static u32 rfe_resume_pc(PsxCpuContext *ctx, u32 pc) {
  const u32 jump = g_interp_ds_branch_pc;
  if (jump == 0) return pc + 4;
  const u32 w = interp_fetch_any(ctx, jump);
  const u32 op = w >> 26;
  if (op == 0 && ((w & 0x3Fu) == 8 || (w & 0x3Fu) == 9)) return ctx->gpr[(w >> 21) & 31u];
  if (op == 2 || op == 3) return (pc & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
  return ~0u;
}

// A write to SR or CAUSE that lets a software interrupt in: it is taken before the next
// instruction. Returns 1 when it was (ctx->pc is then where the guest goes on).
static int take_software_interrupt(PsxCpuContext *ctx, u32 pc) {
  const u32 resume = pc + 4;
  const int whole = g_interp_whole_machine;
  const u32 ds = g_interp_ds_branch_pc;
  ctx->pc = resume;
  g_dirty_safe_resume_pc = resume;
  psx_check_interrupts(ctx);
  g_dirty_safe_resume_pc = 0;
  g_interp_whole_machine = whole;
  g_interp_ds_branch_pc = ds;
  return ctx->pc != resume ? 1 : 0;
}

static void return_from_exception(PsxCpuContext *ctx, u32 pc) {
  u32 *c0 = ctx->cop0;
  const u32 sr = c0[PSX_COP0_SR];
  c0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  g_interp_rfe_seen = 1;
  if (psx_rfe_mark_escape()) g_interp_rfe_escape_hint = 1;
  if (g_interp_whole_machine) standin_note_return_from_exception(ctx, rfe_resume_pc(ctx, pc));
}

int interp_exec_cop0(PsxCpuContext *ctx, u32 pc, u32 insn, u32 rs, u32 rt, u32 rd) {
  u32 *c0 = ctx->cop0;
  switch (rs) {
    case 0:
    case 2:
      ctx->gpr[rt] = c0[rd];
      ctx->pending_load_cycles = 0;
      ctx->pending_load_reg = static_cast<u8>(rt);
      return 0;
    case 4:
    case 6: {
      const u32 v = ctx->gpr[rt];
      if (rd == PSX_COP0_CAUSE) {
        c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & ~CAUSE_SW) | (v & CAUSE_SW);
      } else {
        c0[rd] = v;
      }
      if (rd != PSX_COP0_SR && rd != PSX_COP0_CAUSE) return 0;
      const u32 sr = c0[PSX_COP0_SR];
      if ((sr & c0[PSX_COP0_CAUSE] & CAUSE_SW) == 0 || (sr & 1u) == 0) return 0;
      // In a delay slot the whole machine takes it at the next check point.
      if (g_interp_whole_machine && g_interp_ds_branch_pc != 0) return 0;
      return take_software_interrupt(ctx, pc);
    }
    case 16:
      if ((insn & 0x3F) == 16) {
        return_from_exception(ctx, pc);
        return 0;
      }
      break;
    default:
      break;
  }
  return interp_refuse_or_raise(ctx, pc, insn, "COP0 op", PSX_EXC_RI, 0);
}
