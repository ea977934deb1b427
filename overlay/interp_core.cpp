// The interpreter's execution core: decode, execute and time one guest instruction.
//
// Everything here runs on the emulation thread and is reached once per guest instruction, so the
// common path (a spent credit or a one-cycle charge, RAM loads on the fast path) calls no other
// module and allocates nothing.
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timed_loads.h"
#include "core/traps.h"
#include "core/debug_state.h"
#include "core/env.h"
#include "devices/gte/pgxp.h"
#include "devices/polled_read.h"
#include "core/overlay_state.h"
#include "core/plain_store.h"
#include "core/cyc_charge.h"
#include "overlay/interp.h"
#include "overlay/interp_cop0.h"
#include "overlay/interp_decode.h"
#include "overlay/interp_ws.h"
#include "overlay/poll_skip.h"
#include "overlay/standin.h"
#include "overlay/standin_calls.h"

int g_unsupported_seen = 0;
u32 g_unsupported_pc = 0;
u32 g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
u64 g_dirty_ram_aborts = 0;
u64 g_dirty_ram_insns_run = 0;

int g_interp_whole_machine = 0;
InterpCop2Ops g_interp_cop2 = {};
int g_interp_ds_exception = 0;
int g_interp_syscall_armed = 0;

// The pending load-delay write: a loaded value that the load's delay slot must not see yet.
static int s_ld_pend_armed = 0;
static int s_ld_pend_age = 0;  // 0 while the next instruction is the delay slot, 1 afterwards
static u32 s_ld_pend_rt = 0;
static u32 s_ld_pend_val = 0;

u32 g_interp_ds_branch_pc = 0;

static u8 *s_ram = nullptr;

static inline u8 *ram() {
  if (__builtin_expect(s_ram == nullptr, 0)) s_ram = memory_get_ram_ptr();
  return s_ram;
}


// --- Timing -------------------------------------------------------------------------------------

// One cycle on the clock, servicing devices when an event falls due.
static inline void charge_one_cycle_plain() {
  if (g_psx_cycle_fast_limit != 0 && psx_cycle_count + 1 <= g_psx_cycle_fast_limit) {
    ++psx_cycle_count;
    return;
  }
  psx_cycle_count += 1u + g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (__builtin_expect(psx_cycle_count >= psx_next_service_cycle || psx_next_service_cycle == 0, 0) &&
      !psx_in_device_service)
    psx_devices_service_to_now();
}

static inline void charge_one_cycle() {
  if (__builtin_expect(g_event_step_conservative != 0, 0)) {
    psx_cyc_charge_insn();
    return;
  }
  charge_one_cycle_plain();
}

// Cycles of whole-machine instructions that touch nothing but general registers, not yet on the
// clock: they reach it in one charge before the next instruction that can see or change anything
// else (a load, a store, a coprocessor, a trap, a branch and its boundary), so no device, check
// point or guest read ever finds the clock short. Device events fall due at most a few
// register-only instructions late, where no guest code could tell.
static u32 s_block_cycles = 0;

static inline void commit_block_cycles() {
  const u32 n = s_block_cycles;
  if (n == 0) return;
  s_block_cycles = 0;
  psx_cycle_count += n + g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (__builtin_expect(psx_cycle_count >= psx_next_service_cycle || psx_next_service_cycle == 0, 0) &&
      !psx_in_device_service)
    psx_devices_service_to_now();
}

// Step 1 of the timing model: a credit left by the last load is spent instead of a cycle.
static inline void instruction_charge(PsxCpuContext *ctx) {
  u8 &credit = ctx->reg_delay[ctx->delay_reg];
  if (credit != 0) {
    --credit;
  } else if (!g_ls_replay_active) {
    charge_one_cycle();
  }
}

// Step 1 in the fast mode, where neither a replay nor the conservative event step can be on.
static inline void instruction_charge_fast(PsxCpuContext *ctx) {
  u8 &credit = ctx->reg_delay[ctx->delay_reg];
  if (credit != 0) {
    --credit;
    return;
  }
  charge_one_cycle_plain();
}

// Step 2: the registers this instruction touches lose their credits; the previous load's
// destination receives its credits now. Everything is read before the first store: byte stores
// may alias any field, and the compiler would read each again.
static inline void credit_update(PsxCpuContext *ctx, const InterpDecoded &d) {
  u8 *credits = ctx->reg_delay;
  const u32 p = ctx->pending_load_reg;
  const u8 cycles = static_cast<u8>(ctx->pending_load_cycles);
  const u8 delay_reg = ctx->delay_reg;
  const u32 n = d.nclr;
  const u8 c0 = d.clr[0], c1 = d.clr[1], c2 = d.clr[2];
  if (n != 0) {
    credits[c0] = 0;
    credits[c1] = 0;
    credits[c2] = 0;
  }
  // "No register" (32) keeps no credits and adds nothing to the overlap register.
  if (p < 32) {
    credits[p] = cycles;
    ctx->delay_reg = static_cast<u8>(delay_reg | p);
  }
  ctx->last_load_reg = static_cast<u8>(p);
  ctx->pending_load_reg = PSX_NO_REG;
}

// The fold rule in the fast mode (no replay, no conservative step): an open batch takes the full
// rule, otherwise the clock grows and the devices are serviced when due.
static inline void fold_fast(u32 n) {
  if (__builtin_expect(g_psx_cyc_batch != 0, 0)) {
    psx_cyc_fold(n);
    return;
  }
  psx_cycle_count += n;
  if (__builtin_expect(psx_cycle_count >= psx_next_service_cycle || psx_next_service_cycle == 0, 0) &&
      !psx_in_device_service)
    psx_devices_service_to_now();
}

// Fold-rule charge of the fast-path load's wait.
static inline void charge_load_wait(u32 n) {
  if (g_event_step_conservative || g_ls_replay_active) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cyc_fold(n);
}

// The RAM fast path of word and halfword loads; returns false when the load must take the slow
// path through the bus.
static inline bool load_delay_on() {
  return __builtin_expect(g_psx_load_delay >= 0, 1) ? g_psx_load_delay != 0 : psx_load_delay_enabled() != 0;
}

static inline bool ram_fast_path(u32 addr) {
  return g_ls_mode == 0 && g_ds_recording == 0 && (addr & 0x1F800000u) == 0;
}

// Timing of a fast-path RAM load (the value is read by the caller).
template <int kFast>
static inline void fast_load_timing(PsxCpuContext *ctx, u32 rs, u32 rt, bool half) {
  if (kFast) {
    instruction_charge_fast(ctx);
  } else {
    instruction_charge(ctx);
  }
  if (rs != 0) ctx->reg_delay[rs] = 0;
  u32 p = ctx->pending_load_reg;
  if (p == rt) p = 0;
  // The overlap being spent ends with this load; the retired load's credits start now (clearing
  // first keeps the retired register's credits when both name the same register).
  ctx->reg_delay[(ctx->delay_reg | (p & 31)) & 31] = 0;
  if (p < 32) ctx->reg_delay[p] = static_cast<u8>(ctx->pending_load_cycles);
  ctx->last_load_reg = static_cast<u8>(p);
  ctx->pending_load_reg = PSX_NO_REG;
  ctx->delay_reg = 0;
  ctx->pending_load_cycles = 5;
  // A load that found another in flight overlaps the bus round trip with it.
  const u32 wait = p == PSX_NO_REG ? 7 : 5;
  if (half) {
    psx_cyc_charge(wait);
  } else if (kFast) {
    fold_fast(wait);
  } else {
    charge_load_wait(wait);
  }
  ctx->pending_load_reg = static_cast<u8>(rt);
}

u32 fetch_word(u32 phys) {
  u32 w;
  std::memcpy(&w, ram() + (phys & (PSX_RAM_SIZE - 4)), 4);
  return w;
}

// kFast: the caller's fast mode has checked the replay, recording and load-delay switches.
template <int kFast>
static inline u32 load_word_timed(PsxCpuContext *ctx, u32 addr, u32 rt, u32 base_mask) {
  if (kFast ? (addr & 0x1F800000u) == 0 : ram_fast_path(addr)) {
    if (kFast || load_delay_on()) fast_load_timing<kFast>(ctx, base_mask ? __builtin_ctz(base_mask) : 0, rt, false);
    return fetch_word(addr & 0x1FFFFC);
  }
  return psx_cyc_load_word_slow(ctx, addr, rt, base_mask);
}

u32 psx_cyc_load_word(PsxCpuContext *ctx, u32 addr, u32 rt, u32 base_mask) {
  return load_word_timed<false>(ctx, addr, rt, base_mask);
}

template <int kFast>
static inline u16 load_half(PsxCpuContext *ctx, u32 addr, u32 rs, u32 rt) {
  if (kFast ? (addr & 0x1F800000u) == 0 : ram_fast_path(addr)) {
    if (kFast || load_delay_on()) fast_load_timing<kFast>(ctx, rs, rt, true);
    u16 v;
    std::memcpy(&v, ram() + (addr & 0x1FFFFE), 2);
    return v;
  }
  return psx_cyc_load_half_slow(ctx, addr, rt, 1u << rs);
}

// --- Refusals and exceptions --------------------------------------------------------------------

static inline int address_error(PsxCpuContext *ctx, u32 pc, u32 addr, bool store) {
  interp_enter_exception(ctx, pc, store ? PSX_EXC_ADES : PSX_EXC_ADEL, addr, 0);
  return 1;
}

// --- Fetch -----------------------------------------------------------------------------------

u32 interp_fetch_slow(PsxCpuContext *ctx, u32 pc) {
  const u32 phys = pc & 0x1FFFFFFFu;
  if (phys < 0x00800000u) return fetch_word(phys & 0x1FFFFC);
  if (phys >= 0x1FC00000u && phys < 0x1FC80000u) {
    u32 w;
    std::memcpy(&w, memory_get_bios_ptr() + (phys & 0x7FFFC), 4);
    return w;
  }
  return ctx->read_word(pc & ~3u);
}

static inline u32 fetch_for_mode(PsxCpuContext *ctx, u32 pc) {
  return g_interp_whole_machine ? interp_fetch_any(ctx, pc) : fetch_word(pc & 0x1FFFFC);
}

static inline void apply_pending_load(PsxCpuContext *ctx) {
  if (s_ld_pend_rt != 0) ctx->gpr[s_ld_pend_rt] = s_ld_pend_val;
  s_ld_pend_armed = 0;
  ctx->gpr[0] = 0;
}

// The operation of a register-only instruction (IDF_REG_ONLY).
static inline __attribute__((always_inline)) void exec_reg_only(u32 *r, const InterpDecoded &d) {
  const u32 rs = d.rs, rt = d.rt, rd = d.rd, imm = d.imm;
  switch (d.kind) {
    case IK_SLL: r[rd] = r[rt] << d.sa; break;
    case IK_SRL: r[rd] = r[rt] >> d.sa; break;
    case IK_SRA: r[rd] = static_cast<u32>(static_cast<i32>(r[rt]) >> d.sa); break;
    case IK_SLLV: r[rd] = r[rt] << (r[rs] & 31); break;
    case IK_SRLV: r[rd] = r[rt] >> (r[rs] & 31); break;
    case IK_SRAV: r[rd] = static_cast<u32>(static_cast<i32>(r[rt]) >> (r[rs] & 31)); break;
    case IK_ADDU: r[rd] = r[rs] + r[rt]; break;
    case IK_SUBU: r[rd] = r[rs] - r[rt]; break;
    case IK_AND: r[rd] = r[rs] & r[rt]; break;
    case IK_OR: r[rd] = r[rs] | r[rt]; break;
    case IK_XOR: r[rd] = r[rs] ^ r[rt]; break;
    case IK_NOR: r[rd] = ~(r[rs] | r[rt]); break;
    case IK_SLT: r[rd] = static_cast<i32>(r[rs]) < static_cast<i32>(r[rt]) ? 1u : 0u; break;
    case IK_SLTU: r[rd] = r[rs] < r[rt] ? 1u : 0u; break;
    case IK_ADDIU: r[rt] = r[rs] + imm; break;
    case IK_SLTI: r[rt] = static_cast<i32>(r[rs]) < static_cast<i32>(imm) ? 1u : 0u; break;
    case IK_SLTIU: r[rt] = r[rs] < imm ? 1u : 0u; break;
    case IK_ANDI: r[rt] = r[rs] & imm; break;
    case IK_ORI: r[rt] = r[rs] | imm; break;
    case IK_XORI: r[rt] = r[rs] ^ imm; break;
    case IK_LUI: r[rt] = imm; break;
    default: break;
  }
  r[0] = 0;
}

// In whole-machine mode only RAM at and above the overlay floor is marked: code there has no
// translated form and is what overlay capture records; everything below is the game's own text
// and the kernel, which translated code covers.
static inline bool whole_marks_word(u32 pc) {
  const u32 floor = g_overlay_region_floor;
  return (pc & 0x1FFFFFFFu) - floor < PSX_RAM_SIZE - floor;
}

// A plain jump from code outside overlay RAM into it (a tail call, a jump table) is where translated
// code, which has no form for the target, hands over to the overlay dispatch. A jump inside overlay
// code goes on in the routine it is in, and a JR $ra or an exception handler's return (the jump
// with RFE in its slot) resumes a frame already entered: those stay interpreted.
static inline bool jump_enters_overlay(u32 pc, u32 target) {
  return __builtin_expect(whole_marks_word(target), 0) && !whole_marks_word(pc);
}

// A register jump the pre-decoded blocks leave to the slow path: a misaligned target faults there,
// and a jump to 0 has its site noted there.
static inline bool jr_leaves_block(u32 target) { return ((target & 3) | (target == 0)) != 0; }

u32 g_interp_zero_jump_pc = 0;

static inline bool plain_jump(const InterpDecoded &d) { return d.kind == IK_J || (d.kind == IK_JR && d.rs != 31); }

// RFE: COP0, the coprocessor-operation form, function 16 (the bits between are not decoded).
static inline bool is_rfe(u32 word) { return (word & 0xFFE0003Fu) == 0x42000010u; }

// The jump at pc into overlay code whose target ctx->pc holds (its delay slot run). True when native
// code ran the routine; ctx->pc is then where the guest goes on. The clock is brought up to the
// jump first: the native routine runs from there.
static __attribute__((noinline)) bool overlay_jump_serviced(PsxCpuContext *ctx, u32 pc) {
  if (is_rfe(interp_fetch_any(ctx, pc + 4))) return false;
  commit_block_cycles();
  return standin_jump_serviced(ctx, ctx->pc) != 0;
}

static inline void mark_executed(u32 pc) {
  const u32 phys = pc & 0x1FFFFFFFu;
  if ((pc & 3) != 0 || phys >= PSX_RAM_SIZE) return;
  const u32 word = phys >> 2;
  u8 &b = g_dirty_ram_exec_pc_bitmap[word >> 3];
  const u8 bit = static_cast<u8>(1u << (word & 7));
  if ((b & bit) == 0) {
    b |= bit;
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
  }
}

// The run loop's modes: the general one, the fast one, and the fast one with the precise-vertex
// shadow on, which also notes each instruction the shadow follows.
constexpr int kFastOff = 0, kFastPlain = 1, kFastShadowed = 2;

// A register-only instruction in the fast modes: the same steps as the full path (load-delay
// step, cache fetch, credit or a cycle for the block, credit update, operation, shadow note)
// without the tests that cannot apply to it. It cannot fault, so a delay slot needs no branch
// context.
template <int kFast>
static inline __attribute__((always_inline)) void reg_only_step(PsxCpuContext *ctx, u32 pc, const InterpDecoded &d) {
  if (__builtin_expect(whole_marks_word(pc), 0)) mark_executed(pc);
  if (s_ld_pend_armed) {
    if (s_ld_pend_age == 1) {
      apply_pending_load(ctx);
    } else if (d.written == s_ld_pend_rt) {
      // On the R3000A a write to the loaded register in the load's delay slot wins.
      s_ld_pend_armed = 0;
    } else {
      s_ld_pend_age = 1;
    }
  }
  if (g_psx_icache_active && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) psx_icache_fetch_miss(ctx, pc);
  u8 &credit = ctx->reg_delay[ctx->delay_reg];
  if (credit != 0) {
    --credit;
  } else {
    ++s_block_cycles;
  }
  credit_update(ctx, d);
  if (kFast == kFastShadowed && (d.flags & IDF_PGXP)) {
    static_assert(offsetof(InterpDecoded, rt) == offsetof(InterpDecoded, rs) + 1 &&
                  offsetof(InterpDecoded, rd) == offsetof(InterpDecoded, rs) + 2);
    const u32 rs_value = ctx->gpr[d.rs], rt_value = ctx->gpr[d.rt];
    exec_reg_only(ctx->gpr, d);
    pgxp_interp_note(ctx, ~d.tag, &d.rs, d.imm, rs_value, rt_value);
  } else {
    exec_reg_only(ctx->gpr, d);
  }
}

template <bool kWhole, int kFast>
static void slot_exec(PsxCpuContext *ctx, u32 pc);

// Runs the delay slot; true when the slot entered an exception (ctx->pc is then the vector and the
// branch's own outcome is void).
template <bool kWhole, int kFast>
static inline bool run_delay_slot(PsxCpuContext *ctx, u32 pc) {
  g_interp_ds_exception = 0;
  if (kFast) {
    // Most delay slots hold a register-only instruction (or a nop): run it here.
    const u32 slot_pc = pc + 4;
    InterpDecoded scratch;
    const InterpDecoded &d = interp_decoded_at(slot_pc, interp_fetch_any(ctx, slot_pc), &scratch);
    if ((d.flags & IDF_REG_ONLY)) {
      reg_only_step<kFast>(ctx, slot_pc, d);
      ++g_dirty_ram_insns_run;
      return false;
    }
  }
  slot_exec<kWhole, kFast>(ctx, pc + 4);
  return g_interp_ds_exception != 0;
}

// --- Execution ---------------------------------------------------------------------------------

static inline bool cop2_present() { return g_interp_cop2.execute != nullptr; }
// The whole machine answers coprocessor 2 only while SR.CU2 is set; otherwise the console raises
// coprocessor unusable. The overlay mode runs what the game's own code runs, as it always has.
static inline bool cop2_off(const PsxCpuContext *ctx) {
  return g_interp_whole_machine && (ctx->cop0[PSX_COP0_SR] & (1u << 30)) == 0;
}

static int exec_cop2(PsxCpuContext *ctx, u32 pc, u32 insn, u32 rs, u32 rt, u32 rd) {
  if (!cop2_present() || cop2_off(ctx)) return interp_refuse_or_raise(ctx, pc, insn, "COP2 op", PSX_EXC_CPU, 2);
  if (insn & (1u << 25)) {
    g_interp_cop2.execute(ctx, insn & 0x1FFFFFFu);
    return 0;
  }
  switch (rs) {
    case 0:
      psx_gte_read(ctx, rt);
      ctx->gpr[rt] = g_interp_cop2.read_data(ctx, rd);
      return 0;
    case 2:
      psx_gte_read(ctx, rt);
      ctx->gpr[rt] = g_interp_cop2.read_ctrl(ctx, rd);
      return 0;
    case 4:
      psx_gte_stall(ctx);
      g_interp_cop2.write_data(ctx, rd, ctx->gpr[rt]);
      return 0;
    case 6:
      psx_gte_stall(ctx);
      g_interp_cop2.write_ctrl(ctx, rd, ctx->gpr[rt]);
      return 0;
    default:
      return interp_refuse_or_raise(ctx, pc, insn, "COP2 op", PSX_EXC_RI, 0);
  }
}

static inline u32 lwl_merge(u32 w, u32 r, u32 sh) {
  switch (sh) {
    case 0: return (w << 24) | (r & 0x00FFFFFFu);
    case 1: return (w << 16) | (r & 0x0000FFFFu);
    case 2: return (w << 8) | (r & 0x000000FFu);
    default: return w;
  }
}
static inline u32 lwr_merge(u32 w, u32 r, u32 sh) {
  switch (sh) {
    case 0: return w;
    case 1: return (w >> 8) | (r & 0xFF000000u);
    case 2: return (w >> 16) | (r & 0xFFFF0000u);
    default: return (w >> 24) | (r & 0xFFFFFF00u);
  }
}
static inline u32 swl_merge(u32 w, u32 r, u32 sh) {
  switch (sh) {
    case 0: return (r >> 24) | (w & 0xFFFFFF00u);
    case 1: return (r >> 16) | (w & 0xFFFF0000u);
    case 2: return (r >> 8) | (w & 0xFF000000u);
    default: return r;
  }
}
static inline u32 swr_merge(u32 w, u32 r, u32 sh) {
  switch (sh) {
    case 0: return r;
    case 1: return (r << 8) | (w & 0x000000FFu);
    case 2: return (r << 16) | (w & 0x0000FFFFu);
    default: return (r << 24) | (w & 0x00FFFFFFu);
  }
}

// A taken or untaken conditional branch: the condition is already evaluated.
template <bool kWhole, int kFast>
static inline int finish_branch(PsxCpuContext *ctx, u32 pc, bool taken, u32 imm) {
  if (run_delay_slot<kWhole, kFast>(ctx, pc)) return 1;
  ctx->pc = taken ? pc + 4 + (imm << 2) : pc + 8;
  return 1;
}

// JR/JALR to a misaligned target, its delay slot already run: the jump itself completes, and the
// fetch at the target raises the address error there (EPC = BadVaddr = the target, not in a delay
// slot).
static __attribute__((noinline)) int misaligned_fetch(PsxCpuContext *ctx, u32 target) {
  const u32 saved = g_interp_ds_branch_pc;
  g_interp_ds_branch_pc = 0;
  interp_enter_exception(ctx, target, PSX_EXC_ADEL, target, 0);
  g_interp_ds_branch_pc = saved;
  return 1;
}

// The SPECIAL functions the decoded executor does not run itself: traps, multiply and divide,
// the HI/LO moves and reserved functions.
static int exec_special(PsxCpuContext *ctx, u32 pc, u32 insn, u32 *next_pc) {
  (void)next_pc;
  u32 *r = ctx->gpr;
  const u32 rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
  switch (insn & 0x3F) {
    case 12: {
      // The trap may dispatch the exception vector as a nested run of guest code.
      const int whole = g_interp_whole_machine;
      const u32 ds = g_interp_ds_branch_pc;
      // The exception completes a load still in flight before the handler (or a thread switch
      // that saves the registers) sees them.
      if (whole) dirty_ram_ld_delay_flush(ctx);
      g_interp_syscall_armed = whole;
      ctx->pc = pc;
      g_psx_syscall_branch_pc = ds;
      psx_syscall(ctx);
      g_interp_syscall_armed = 0;
      g_interp_whole_machine = whole;
      g_interp_ds_branch_pc = ds;
      if (ctx->pc == 0) return 0;
      // The handler's return from exception decides where a SYSCALL in a delay slot goes on: the
      // branch that owns the slot no longer chooses.
      if (ds != 0) g_interp_ds_exception = 1;
      return 1;
    }
    case 13:
      if (g_interp_whole_machine) {
        interp_enter_exception(ctx, pc, PSX_EXC_BP, 0, 0);
        return 1;
      }
      psx_break(ctx, (insn >> 6) & 0xFFFFF, pc);
    case 15: return 0;
    case 16: psx_muldiv_stall(ctx); r[rd] = ctx->hi; break;
    case 17: ctx->hi = r[rs]; break;
    case 18: psx_muldiv_stall(ctx); r[rd] = ctx->lo; break;
    case 19: ctx->lo = r[rs]; break;
    case 24: {
      const i64 p = static_cast<i64>(static_cast<i32>(r[rs])) * static_cast<i32>(r[rt]);
      ctx->lo = static_cast<u32>(p);
      ctx->hi = static_cast<u32>(static_cast<u64>(p) >> 32);
      psx_muldiv_set(ctx, psx_mult_latency_s(static_cast<i32>(r[rs])));
      break;
    }
    case 25: {
      const u64 p = static_cast<u64>(r[rs]) * r[rt];
      ctx->lo = static_cast<u32>(p);
      ctx->hi = static_cast<u32>(p >> 32);
      psx_muldiv_set(ctx, psx_mult_latency_u(r[rs]));
      break;
    }
    case 26: {
      const i32 n = static_cast<i32>(r[rs]), d = static_cast<i32>(r[rt]);
      if (d == 0) {
        ctx->hi = static_cast<u32>(n);
        ctx->lo = n < 0 ? 1u : 0xFFFFFFFFu;
      } else if (static_cast<u32>(n) == 0x80000000u && d == -1) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
      } else {
        ctx->lo = static_cast<u32>(n / d);
        ctx->hi = static_cast<u32>(n % d);
      }
      psx_muldiv_set(ctx, 37);
      break;
    }
    case 27: {
      const u32 n = r[rs], d = r[rt];
      if (d == 0) {
        ctx->hi = n;
        ctx->lo = 0xFFFFFFFFu;
      } else {
        ctx->lo = n / d;
        ctx->hi = n % d;
      }
      psx_muldiv_set(ctx, 37);
      break;
    }
    default: return interp_refuse_or_raise(ctx, pc, insn, "SPECIAL funct", PSX_EXC_RI, 0);
  }
  return 0;
}

// The instruction body on a decoded word, inlined into the whole-machine run loop; everything else
// reaches it through exec_one_fetched_inner.
template <bool kWhole, int kFast>
static inline __attribute__((always_inline)) int execute_decoded(PsxCpuContext *ctx, u32 pc, const InterpDecoded &d,
                                                                 u32 *next_pc) {
  // kWhole: the caller is the whole-machine run loop, where the mode is known to be on.
  const bool whole = kWhole || g_interp_whole_machine;
  if (!whole || __builtin_expect(whole_marks_word(pc), 0)) mark_executed(pc);
  *next_pc = pc + 4;
  const u32 rs = d.rs, rt = d.rt, rd = d.rd;
  const u32 imm = d.imm;
  u32 *r = ctx->gpr;

  if (kWhole && !(d.flags & IDF_REG_ONLY)) commit_block_cycles();

  if (kFast) {
    // The fast mode starts only with the cache switch resolved and no replay running.
    if (g_psx_icache_active && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) psx_icache_fetch_miss(ctx, pc);
  } else if (!g_ls_replay_active) {
    if (__builtin_expect(g_psx_icache_active < 0, 0)) {
      psx_icache_fetch(ctx, pc);
    } else if (g_psx_icache_active && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc) {
      psx_icache_fetch_miss(ctx, pc);
    }
  }

  if (kWhole && (d.flags & IDF_REG_ONLY)) {
    u8 &credit = ctx->reg_delay[ctx->delay_reg];
    if (credit != 0) {
      --credit;
    } else if (kFast) {
      ++s_block_cycles;
    } else if (!g_ls_replay_active) {
      if (__builtin_expect(g_event_step_conservative != 0, 0)) {
        psx_cyc_charge_insn();
      } else {
        ++s_block_cycles;
      }
    }
    credit_update(ctx, d);
  } else if (!(d.flags & IDF_LOAD)) {
    if (kFast) {
      instruction_charge_fast(ctx);
    } else {
      instruction_charge(ctx);
    }
    credit_update(ctx, d);
  }

  // Precise-vertex shadow, part 1 of 2: the instruction's fields and its operands as it finds
  // them (the fast modes work on the decode slot, which a call below may fill again).
  const bool pgxp = (kFast == kFastShadowed || (!kFast && __builtin_expect(g_pgxp_active != 0, 0))) && (d.flags & IDF_PGXP);
  static_assert(offsetof(InterpDecoded, rt) == offsetof(InterpDecoded, rs) + 1 &&
                offsetof(InterpDecoded, rd) == offsetof(InterpDecoded, rs) + 2 &&
                offsetof(InterpDecoded, rs) + 4 <= sizeof(InterpDecoded));
  u32 pgxp_rs = 0, pgxp_rt = 0, pgxp_word = 0;
  u8 pgxp_regs[4];  // rs, rt, rd (and one byte more, taken in the same load)
  if (pgxp) {
    pgxp_rs = r[rs];
    pgxp_rt = r[rt];
    pgxp_word = ~d.tag;
    std::memcpy(pgxp_regs, &d.rs, 4);
  }

  // Widescreen sites: the engine's widened result may replace this instruction's.
  const int ws = !kFast && __builtin_expect(g_ws_guest_hooks_on != 0, 0) ? interp_ws_before(ctx, pc, ~d.tag)
                                                                         : INTERP_WS_NONE;
  int result = 0;
  if (ws != INTERP_WS_DONE) switch (d.kind) {
    case IK_SLL: r[rd] = r[rt] << d.sa; break;
    case IK_SRL: r[rd] = r[rt] >> d.sa; break;
    case IK_SRA: r[rd] = static_cast<u32>(static_cast<i32>(r[rt]) >> d.sa); break;
    case IK_SLLV: r[rd] = r[rt] << (r[rs] & 31); break;
    case IK_SRLV: r[rd] = r[rt] >> (r[rs] & 31); break;
    case IK_SRAV: r[rd] = static_cast<u32>(static_cast<i32>(r[rt]) >> (r[rs] & 31)); break;
    case IK_JR: {
      const u32 target = r[rs];
      if (__builtin_expect(target == 0, 0)) g_interp_zero_jump_pc = pc;
      if (run_delay_slot<kWhole, kFast>(ctx, pc)) return 1;
      if (__builtin_expect(target & 3, 0)) return misaligned_fetch(ctx, target);
      ctx->pc = target;
      if (whole && jump_enters_overlay(pc, target) && rs != 31) overlay_jump_serviced(ctx, pc);
      result = 1;
      break;
    }
    case IK_JALR: {
      const u32 target = r[rs];
      if (__builtin_expect(target == 0, 0)) g_interp_zero_jump_pc = pc;
      if (rd != 0) r[rd] = pc + 8;
      if (run_delay_slot<kWhole, kFast>(ctx, pc)) return 1;
      if (__builtin_expect(target & 3, 0)) return misaligned_fetch(ctx, target);
      result = interp_call_handoff(ctx, pc, target, rd == 31 ? 1 : 2, next_pc);
      break;
    }
    case IK_ADD: {
      const u32 a = r[rs], b = r[rt], s = a + b;
      if (whole && (~(a ^ b) & (a ^ s) & 0x80000000u)) {
        interp_enter_exception(ctx, pc, PSX_EXC_OV, 0, 0);
        return 1;
      }
      r[rd] = s;
      break;
    }
    case IK_ADDU: r[rd] = r[rs] + r[rt]; break;
    case IK_SUB: {
      const u32 a = r[rs], b = r[rt], s = a - b;
      if (whole && ((a ^ b) & (a ^ s) & 0x80000000u)) {
        interp_enter_exception(ctx, pc, PSX_EXC_OV, 0, 0);
        return 1;
      }
      r[rd] = s;
      break;
    }
    case IK_SUBU: r[rd] = r[rs] - r[rt]; break;
    case IK_AND: r[rd] = r[rs] & r[rt]; break;
    case IK_OR: r[rd] = r[rs] | r[rt]; break;
    case IK_XOR: r[rd] = r[rs] ^ r[rt]; break;
    case IK_NOR: r[rd] = ~(r[rs] | r[rt]); break;
    case IK_SLT: r[rd] = static_cast<i32>(r[rs]) < static_cast<i32>(r[rt]) ? 1u : 0u; break;
    case IK_SLTU: r[rd] = r[rs] < r[rt] ? 1u : 0u; break;
    case IK_SPECIAL_OTHER: result = exec_special(ctx, pc, ~d.tag, next_pc); break;
    case IK_REGIMM: {
      // The console decodes only bit 0 (BGEZ or BLTZ) and, for rt 16 and 17, the link; every
      // other rt is one of those two branches. The overlay mode keeps refusing them.
      if (!whole && (d.flags & IDF_REGIMM_ODD)) return interp_refuse(pc, ~d.tag, "REGIMM rt");
      bool taken = (rt & 1) ? static_cast<i32>(r[rs]) >= 0 : static_cast<i32>(r[rs]) < 0;
      if (__builtin_expect(ws >= INTERP_WS_BRANCH_TAKEN, 0)) taken = ws == INTERP_WS_BRANCH_TAKEN;
      if ((rt & 0x1E) == 16) r[31] = pc + 8;
      result = finish_branch<kWhole, kFast>(ctx, pc, taken, imm);
      break;
    }
    case IK_J:
      if (run_delay_slot<kWhole, kFast>(ctx, pc)) return 1;
      ctx->pc = ((pc + 4) & 0xF0000000u) | imm;
      if (whole && jump_enters_overlay(pc, ctx->pc)) overlay_jump_serviced(ctx, pc);
      result = 1;
      break;
    case IK_JAL:
      r[31] = pc + 8;
      if (run_delay_slot<kWhole, kFast>(ctx, pc)) return 1;
      result = interp_call_handoff(ctx, pc, ((pc + 4) & 0xF0000000u) | imm, 0, next_pc);
      break;
    case IK_BEQ: result = finish_branch<kWhole, kFast>(ctx, pc, r[rs] == r[rt], imm); break;
    case IK_BNE: result = finish_branch<kWhole, kFast>(ctx, pc, r[rs] != r[rt], imm); break;
    case IK_BLEZ: result = finish_branch<kWhole, kFast>(ctx, pc, static_cast<i32>(r[rs]) <= 0, imm); break;
    case IK_BGTZ: result = finish_branch<kWhole, kFast>(ctx, pc, static_cast<i32>(r[rs]) > 0, imm); break;
    case IK_ADDI: {
      const u32 a = r[rs], s = a + imm;
      if (whole && (~(a ^ imm) & (a ^ s) & 0x80000000u)) {
        interp_enter_exception(ctx, pc, PSX_EXC_OV, 0, 0);
        return 1;
      }
      r[rt] = s;
      break;
    }
    case IK_ADDIU: r[rt] = r[rs] + imm; break;
    case IK_SLTI: r[rt] = static_cast<i32>(r[rs]) < static_cast<i32>(imm) ? 1u : 0u; break;
    case IK_SLTIU: r[rt] = r[rs] < imm ? 1u : 0u; break;
    case IK_ANDI: r[rt] = r[rs] & imm; break;
    case IK_ORI: r[rt] = r[rs] | imm; break;
    case IK_XORI: r[rt] = r[rs] ^ imm; break;
    case IK_LUI: r[rt] = imm; break;
    case IK_COP0: result = interp_exec_cop0(ctx, pc, ~d.tag, rs, rt, rd); break;
    case IK_COP2: result = exec_cop2(ctx, pc, ~d.tag, rs, rt, rd); break;
    case IK_LB:
    case IK_LBU: {
      const u32 addr = r[rs] + imm;
      const bool sign = d.kind == IK_LB;
      const u8 v = psx_cyc_load_byte(ctx, addr, rt, 1u << rs);
      r[rt] = sign ? static_cast<u32>(static_cast<i32>(static_cast<i8>(v))) : v;
      break;
    }
    case IK_LH:
    case IK_LHU: {
      const u32 addr = r[rs] + imm;
      if (addr & 1) return address_error(ctx, pc, addr, false);
      const bool sign = d.kind == IK_LH;
      const u16 v = load_half<kFast>(ctx, addr, rs, rt);
      r[rt] = sign ? static_cast<u32>(static_cast<i32>(static_cast<i16>(v))) : v;
      break;
    }
    case IK_LWL:
    case IK_LWR: {
      const u32 addr = r[rs] + imm;
      const bool left = d.kind == IK_LWL;
      const u32 w = load_word_timed<kFast>(ctx, addr & ~3u, rt, 1u << rs);
      r[rt] = left ? lwl_merge(w, r[rt], addr & 3) : lwr_merge(w, r[rt], addr & 3);
      break;
    }
    case IK_LW: {
      const u32 addr = r[rs] + imm;
      if (addr & 3) return address_error(ctx, pc, addr, false);
      r[rt] = load_word_timed<kFast>(ctx, addr, rt, 1u << rs);
      if (__builtin_expect(ws == INTERP_WS_AFTER_LOAD, 0)) interp_ws_after_load(ctx, pc, ~d.tag);
      break;
    }
    case IK_SB: {
      const u32 addr = r[rs] + imm;
      g_debug_last_store_pc = pc;
      ctx->write_byte(addr, static_cast<u8>(r[rt]));
      break;
    }
    case IK_SH: {
      const u32 addr = r[rs] + imm;
      if (addr & 1) return address_error(ctx, pc, addr, true);
      g_debug_last_store_pc = pc;
      ctx->write_half(addr, static_cast<u16>(r[rt]));
      break;
    }
    case IK_SWL:
    case IK_SWR: {
      const u32 addr = r[rs] + imm;
      const bool left = d.kind == IK_SWL;
      g_debug_last_store_pc = pc;
      const u32 w = ctx->read_word(addr & ~3u);
      ctx->write_word(addr & ~3u, left ? swl_merge(w, r[rt], addr & 3) : swr_merge(w, r[rt], addr & 3));
      break;
    }
    case IK_SW: {
      const u32 addr = r[rs] + imm;
      if (addr & 3) return address_error(ctx, pc, addr, true);
      g_debug_last_store_pc = pc;
      ctx->write_word(addr, r[rt]);
      break;
    }
    case IK_LWC2: {
      if (!cop2_present() || cop2_off(ctx)) return interp_refuse_or_raise(ctx, pc, ~d.tag, "primary opcode", PSX_EXC_CPU, 2);
      const u32 addr = r[rs] + imm;
      psx_gte_stall(ctx);
      const u32 v = psx_cyc_lwc2_read(ctx, addr);
      g_interp_cop2.write_data(ctx, rt, v);
      break;
    }
    case IK_SWC2: {
      if (!cop2_present() || cop2_off(ctx)) return interp_refuse_or_raise(ctx, pc, ~d.tag, "primary opcode", PSX_EXC_CPU, 2);
      const u32 addr = r[rs] + imm;
      psx_gte_stall(ctx);
      g_debug_last_store_pc = pc;
      const u32 v = g_interp_cop2.read_data(ctx, rt);
      ctx->write_word(addr, v);
      if (g_interp_cop2.precision_store_word) g_interp_cop2.precision_store_word(addr, rt);
      break;
    }
    case IK_COP_ABSENT:
      // Coprocessors 1 and 3 do not exist on this console.
      return interp_refuse_or_raise(ctx, pc, ~d.tag, "primary opcode", PSX_EXC_CPU, (~d.tag >> 26) & 3);
    default:
      return interp_refuse_or_raise(ctx, pc, ~d.tag, "primary opcode", PSX_EXC_RI, 0);
  }
  // Precise-vertex shadow, part 2 of 2: the one call for every hooked load, store, ALU and COP2
  // instruction that completed.
  if (__builtin_expect(pgxp, 0)) pgxp_interp_note(ctx, pgxp_word, pgxp_regs, imm, pgxp_rs, pgxp_rt);
  r[0] = 0;
  return result;
}

// --- Load delay slot ---------------------------------------------------------------------------


// Kernel code (BIOS ROM and the first 64 KiB of RAM) is written for the load delay slot; the
// whole machine models it everywhere, as the console does.
static inline bool load_delay_modelled(u32 pc) {
  if (g_interp_whole_machine) return true;
  const u32 phys = pc & 0x1FFFFFFFu;
  return (phys >= 0x1FC00000u && phys < 0x1FC80000u) || (pc & 0x1FFF0000u) == 0;
}

u32 interp_gpr_written(u32 insn) {
  InterpDecoded d;
  interp_decode(insn, &d);
  return d.written;
}

int exec_one_fetched_inner(PsxCpuContext *ctx, u32 pc, u32 insn, u32 *next_pc) {
  InterpDecoded scratch;
  const InterpDecoded d = interp_decoded_at(pc, insn, &scratch);
  return execute_decoded<false, false>(ctx, pc, d, next_pc);
}

// The load-delay-slot step around one instruction.
template <bool kWhole, int kFast>
static inline __attribute__((always_inline)) int execute_with_load_delay(PsxCpuContext *ctx, u32 pc,
                                                                         const InterpDecoded &d, u32 *next_pc) {
  const bool whole = kWhole || g_interp_whole_machine;
  const u32 rt = d.rt;
  if (s_ld_pend_armed) {
    if (s_ld_pend_age == 1) {
      apply_pending_load(ctx);
    } else if ((d.flags & IDF_LWLR) && rt == s_ld_pend_rt) {
      // LWL/LWR merge with the word their partner just loaded.
      apply_pending_load(ctx);
    } else if (whole && !(d.flags & IDF_LOAD) && d.written == s_ld_pend_rt) {
      // On the R3000A a write to the loaded register in the load's delay slot wins: the late
      // load result is dropped.
      s_ld_pend_armed = 0;
    } else {
      s_ld_pend_age = 1;
    }
  }
  // MFC0 delivers its result one instruction late on the console, like a load.
  const bool delayed_load = ((d.flags & IDF_DELAYED_LOAD) && (whole || load_delay_modelled(pc))) ||
                            ((d.flags & IDF_MFC0) && whole);
  if (!delayed_load) return execute_decoded<kWhole, kFast>(ctx, pc, d, next_pc);
  const u32 old = ctx->gpr[rt];
  const int result = execute_decoded<kWhole, kFast>(ctx, pc, d, next_pc);
  const u32 loaded = ctx->gpr[rt];
  // A second load into a register whose first load is still pending wins even when it reads
  // the value the register happens to hold.
  if (loaded != old || (s_ld_pend_armed && s_ld_pend_rt == rt)) {
    if (s_ld_pend_armed && s_ld_pend_rt != rt) apply_pending_load(ctx);
    ctx->gpr[rt] = old;
    s_ld_pend_armed = 1;
    s_ld_pend_age = 0;
    s_ld_pend_rt = rt;
    s_ld_pend_val = loaded;
  }
  ctx->gpr[0] = 0;
  return result;
}

int exec_one_fetched(PsxCpuContext *ctx, u32 pc, u32 insn, u32 *next_pc) {
  InterpDecoded scratch;
  const InterpDecoded d = interp_decoded_at(pc, insn, &scratch);
  return execute_with_load_delay<false, false>(ctx, pc, d, next_pc);
}

// The delay slot of the branch at pc - 4.
template <bool kWhole, int kFast>
static __attribute__((noinline)) void slot_exec(PsxCpuContext *ctx, u32 pc) {
  const u32 insn = kWhole ? interp_fetch_any(ctx, pc) : fetch_for_mode(ctx, pc);
  InterpDecoded scratch;
  const InterpDecoded d = interp_decoded_at(pc, insn, &scratch);
  if (d.flags & IDF_CONTROL) {
    interp_refuse(pc, insn, "control-transfer in delay slot");
    return;
  }
  if (kFast && (d.flags & IDF_REG_ONLY)) {
    reg_only_step<kFast>(ctx, pc, d);
    ++g_dirty_ram_insns_run;
    return;
  }
  const u32 saved = g_interp_ds_branch_pc;
  g_interp_ds_branch_pc = pc - 4;
  u32 next;
  execute_with_load_delay<kWhole, kFast>(ctx, pc, d, &next);
  g_interp_ds_branch_pc = saved;
  ++g_dirty_ram_insns_run;
}

void exec_delay_slot(PsxCpuContext *ctx, u32 pc) { slot_exec<false, false>(ctx, pc); }

u64 g_standin_insns_run = 0;

u32 g_interp_transfers_left = 0;

// A boundary the run may cross without its caller: nothing to deliver, no return from exception
// to act on, and a target that is neither a kernel call vector, the shell anchor nor no code.
// Split in two for the whole blocks, which cross the same target again and again: the machine's
// part, and the target's, which only depends on the target (the shell anchor is set once, when the
// backend is activated, before any guest code runs).
static inline bool chain_state_allows(const PsxCpuContext *ctx) {
  return (psx_irq_deliverable(ctx) | u32(g_interp_rfe_escape_hint) |
          (ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & 0x300u)) == 0;
}
static inline bool chain_target_allows(u32 pc) {
  if (pc == 0 || pc == PSX_EXC_SENTINEL_PC) return false;
  const u32 phys = pc & 0x1FFFFFFFu;
  if (phys - 0xA0u <= 0x20u && (phys & 0xFu) == 0) return false;
  const u32 anchor = psx_bios_image.shell_entry_phys;
  return anchor == 0 || (pc != anchor && phys != (anchor & 0x1FFFFFFFu));
}
static inline bool chain_past_boundary(const PsxCpuContext *ctx, u32 pc) {
  return chain_target_allows(pc) && chain_state_allows(ctx);
}

// The fast mode: every switch that adds work to an instruction (lockstep replay and recording,
// data-shard recording, the conservative event step, the precise-vertex and widescreen hooks) is
// off, the cache switch is resolved and load delays are on. It runs the same model with those
// tests left out. The switches change only between runs (at check points, from the debug server
// or a state load), so each run decides once.
static inline bool fast_mode_ok() {
  return !g_ls_replay_active && g_ls_mode == 0 && !g_ds_recording && !g_event_step_conservative &&
         !g_ws_guest_hooks_on && g_psx_icache_active >= 0 && load_delay_on();
}

// --- Straight runs in the fast modes -------------------------------------------------------------
//
// The common instructions (register-only work, RAM and device loads, stores, conditional branches
// and plain jumps) run here with nothing generic around them: the decoded slots of consecutive
// words are walked in order, the cycles of register-only work are kept in a local until the next
// instruction that can see the clock, and the end tests run on locals. Every step is the one the
// general path takes for that instruction, in the same order, so the guest sees the same values and
// the clock the same cycles. An instruction this runner does not take (calls, coprocessors, traps,
// partial-word loads, anything that would fault) goes back to the general path untouched: the
// runner tests what could fault before it changes any state.

// How a straight run stopped.
enum : int { STRAIGHT_GENERAL = 0, STRAIGHT_ENDED = 1 };

// The load-delay step for an instruction that is not a load (the general path's rule).
static inline __attribute__((always_inline)) void ld_pend_step_plain(PsxCpuContext *ctx, u32 written) {
  if (__builtin_expect(s_ld_pend_armed, 0)) {
    if (s_ld_pend_age == 1) {
      apply_pending_load(ctx);
    } else if (written == s_ld_pend_rt) {
      // On the R3000A a write to the loaded register in the load's delay slot wins.
      s_ld_pend_armed = 0;
    } else {
      s_ld_pend_age = 1;
    }
  }
}

// A register as the next instruction's load-delay step will leave it: a load retiring now is
// already visible. Used to test an address or jump target before any state changes.
static inline u32 reg_after_ld_step(const PsxCpuContext *ctx, u32 reg) {
  if (__builtin_expect(s_ld_pend_armed, 0) && s_ld_pend_age == 1 && reg == s_ld_pend_rt && reg != 0)
    return s_ld_pend_val;
  return ctx->gpr[reg];
}

// Puts the locally held register-only cycles on the clock (commit_block_cycles on a local).
static inline __attribute__((always_inline)) void commit_local_cycles(u32 &cyc) {
  if (cyc == 0) return;
  s_block_cycles = cyc;
  cyc = 0;
  commit_block_cycles();
}

// True when the timing model holds nothing: no credits, no load retiring or in flight. Then an
// instruction's credit step is a plain cycle and its credit update changes nothing, and it stays so
// until the next load.
// The single-byte fields go first: the credits were most likely just stored a byte at a time, and
// reading them back as wide words that soon stalls on the store buffer.
static inline bool timing_quiet(const PsxCpuContext *ctx) {
  // One byte each (relaxed atomic loads keep the compiler from merging them into one wide read).
  if (__atomic_load_n(&ctx->last_load_reg, __ATOMIC_RELAXED) != PSX_NO_REG) return false;
  if (__atomic_load_n(&ctx->pending_load_reg, __ATOMIC_RELAXED) != PSX_NO_REG) return false;
  if (ctx->reg_delay[__atomic_load_n(&ctx->delay_reg, __ATOMIC_RELAXED)] != 0) return false;
  u64 w[4];
  std::memcpy(w, ctx->reg_delay, sizeof w);
  return (w[0] | w[1] | w[2] | w[3]) == 0;
}

// Where the branch or plain jump at `at` goes, decided as the fast paths decide it (the delay
// slot has not run yet). The link forms of REGIMM write r31 as they decide.
static inline __attribute__((always_inline)) u32 fast_branch_target(u32 *r, const InterpDecoded &d, u32 at) {
  const u32 rs = d.rs, rt = d.rt;
  switch (d.kind) {
    case IK_BEQ: return r[rs] == r[rt] ? at + 4 + (d.imm << 2) : at + 8;
    case IK_BNE: return r[rs] != r[rt] ? at + 4 + (d.imm << 2) : at + 8;
    case IK_BLEZ: return static_cast<i32>(r[rs]) <= 0 ? at + 4 + (d.imm << 2) : at + 8;
    case IK_BGTZ: return static_cast<i32>(r[rs]) > 0 ? at + 4 + (d.imm << 2) : at + 8;
    case IK_REGIMM: {
      // The console decodes only bit 0 of rt (BGEZ or BLTZ) and, for rt 16 and 17, the link.
      const bool taken = (rt & 1) ? static_cast<i32>(r[rs]) >= 0 : static_cast<i32>(r[rs]) < 0;
      if ((rt & 0x1E) == 16) r[31] = at + 8;
      r[0] = 0;
      return taken ? at + 4 + (d.imm << 2) : at + 8;
    }
    case IK_J: return ((at + 4) & 0xF0000000u) | d.imm;
    default: return r[rs];  // IK_JR
  }
}

// --- Pre-decoded blocks ----------------------------------------------------------------------
//
// A block is a run of RAM code up to a conditional branch or plain jump whose delay slot is
// register-only work, made only of instructions whose timing is fixed: register-only work, word
// loads from RAM or from a polled register (I_STAT, I_MASK, GPUSTAT: each load is timed for the
// kind it last found), halfword and byte loads from RAM, and stores. Its cycles and the timing state it leaves depend only on the load
// timing state it starts from, which in a loop is the same every time round: they are worked out
// for the state last seen at its start and kept until it starts from another. The load-delay
// handling each load needs is worked out once when the block is built. A block runs whole, charged
// at once, only when no device event falls due before its last cycle, no load result is in flight,
// and every cache line it runs from is already in the instruction cache: then no device, check
// point or guest read can tell it from the instruction-by-instruction run (a polled register is
// read with the clock where that run has it, and brings nothing up to date). An address that would
// fault, reach another device or find the other kind of memory than its load was timed for stops
// the block before that instruction, with the clock and timing state rebuilt as the
// instruction-by-instruction run would have them there.

constexpr u32 BLOCK_MAX_OPS = 32;
constexpr u32 BLOCK_MAX_STORES = 8;

// The load timing state as the instruction-by-instruction run has it at a store: a store can
// leave the run (an escape from the bus), and what it leaves behind must be what that run leaves.
struct BlockTimingState {
  u8 credits[32];
  u8 delay_reg, last_load, pending;
  u32 pending_cycles;
};
constexpr u32 BLOCK_TABLE_SIZE = 4096;

// What a block instruction does, chosen when the block is built: register-only work writing a
// register other than r0 runs straight from these codes; the rest takes the general block step.
enum : u8 {
  BC_GENERAL = 0, BC_NOP, BC_SLL, BC_SRL, BC_SRA, BC_SLLV, BC_SRLV, BC_SRAV, BC_ADDU, BC_SUBU, BC_AND, BC_OR,
  BC_XOR, BC_NOR, BC_SLT, BC_SLTU, BC_ADDIU, BC_SLTI, BC_SLTIU, BC_ANDI, BC_ORI, BC_XORI, BC_LUI,
  BC_LW, BC_STORE, BC_BRANCH, BC_END,
  // Shorter forms of the commonest: a word load written at once, a word store, the two branches.
  BC_LW_DIRECT, BC_SW, BC_BEQ, BC_BNE,
  // A polled device register read into a register written at once.
  BC_LW_POLLED,
  // A halfword or byte load from RAM, and its short forms written at once.
  BC_LOAD_PART, BC_LH_DIRECT, BC_LHU_DIRECT, BC_LB_DIRECT, BC_LBU_DIRECT,
};

// The halfword and byte loads a block takes (from RAM only), and every load it takes.
static inline bool block_part_load(const InterpDecoded &d) {
  return d.kind == IK_LH || d.kind == IK_LHU || d.kind == IK_LB || d.kind == IK_LBU;
}
static inline bool block_load(const InterpDecoded &d) { return d.kind == IK_LW || block_part_load(d); }

// A byte load also charges the poll-proof cycles that the word and halfword loads leave out: with
// those on, byte loads stay out of blocks.
static bool block_byte_loads_ok() {
  static long pp = 0;
  static int pp_set = 0;
  return psx_env_long("PSX_POLL_PROOF", &pp, &pp_set, 0) <= 0;
}

// The value of a halfword or byte load from RAM (the address aligned and in RAM).
static inline __attribute__((always_inline)) u32 ram_part_load(u8 kind, u32 addr) {
  const u8 *p = g_psx_ram + (addr & 0x1FFFFFu);
  switch (kind) {
    case IK_LH: {
      i16 v;
      std::memcpy(&v, p, 2);
      return static_cast<u32>(static_cast<i32>(v));
    }
    case IK_LHU: {
      u16 v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case IK_LB: return static_cast<u32>(static_cast<i32>(static_cast<i8>(*p)));
    default: return *p;
  }
}

// False when a halfword or byte load at addr is not one a block takes: misaligned, or not RAM.
static inline bool part_load_in_ram(u8 kind, u32 addr) {
  const u32 align = kind == IK_LH || kind == IK_LHU ? 1u : 0u;
  return (addr & (0x1F800000u | align)) == 0 && addr < 0xC0000000u;
}

static bool block_branch(const InterpDecoded &d) {
  switch (d.kind) {
    case IK_BEQ: case IK_BNE: case IK_BLEZ: case IK_BGTZ: case IK_REGIMM: case IK_J: case IK_JR:
      return true;
    default:
      return false;
  }
}

static u8 block_code(const InterpDecoded &d, bool step) {
  if (d.kind == IK_LW) return BC_LW;
  if (block_part_load(d)) return BC_LOAD_PART;
  if (block_branch(d)) return step ? BC_GENERAL : d.kind == IK_BEQ ? BC_BEQ : d.kind == IK_BNE ? BC_BNE : BC_BRANCH;
  if (d.kind == IK_SW && !step) return BC_SW;
  if (d.kind == IK_SW || d.kind == IK_SH || d.kind == IK_SB) return BC_STORE;
  if (!(d.flags & IDF_REG_ONLY) || step) return BC_GENERAL;
  if (d.written == 0) return BC_NOP;
  switch (d.kind) {
    case IK_SLL: return BC_SLL;
    case IK_SRL: return BC_SRL;
    case IK_SRA: return BC_SRA;
    case IK_SLLV: return BC_SLLV;
    case IK_SRLV: return BC_SRLV;
    case IK_SRAV: return BC_SRAV;
    case IK_ADDU: return BC_ADDU;
    case IK_SUBU: return BC_SUBU;
    case IK_AND: return BC_AND;
    case IK_OR: return BC_OR;
    case IK_XOR: return BC_XOR;
    case IK_NOR: return BC_NOR;
    case IK_SLT: return BC_SLT;
    case IK_SLTU: return BC_SLTU;
    case IK_ADDIU: return BC_ADDIU;
    case IK_SLTI: return BC_SLTI;
    case IK_SLTIU: return BC_SLTIU;
    case IK_ANDI: return BC_ANDI;
    case IK_ORI: return BC_ORI;
    case IK_XORI: return BC_XORI;
    case IK_LUI: return BC_LUI;
    default: return BC_GENERAL;
  }
}

static inline bool block_store_code(u8 code) { return code == BC_STORE || code == BC_SW; }

struct BlockOp {
  InterpDecoded d;
  u16 cum_before;  // cycles of the block's instructions before this one
  u16 cum_after;   // ... up to and including this one
  u8 direct;       // a word load whose result may be written at once (the next instruction does not name it)
  u8 step;         // runs the load-delay step first (a result may be in flight)
  u8 code;         // BC_*
  u8 index;        // position in the block
  u8 store;        // a store's entry in the block's timing states
  u8 io;           // a word load found reading a polled device register, timed with its wait
};

// The precise-vertex shadow's notes over a whole block (shadowed mode). Most blocks touch no
// precise value: when no register their notes read (before the block writes it) is live at the
// start, and no word they load or store is on a live page, the notes only clear live bits, make
// LUI results exact integers and give halfword loads their loaded values' shadows (an exact high
// half). The block then runs quietly: that effect, worked out once per block, is applied at once
// (before each store, so that a store that leaves the run leaves the shadow as the
// instruction-by-instruction notes would, and at the end), except for the halfword loads' shadows,
// which their quiet handlers put in place as they load (no LUI before them in the block writes the
// same register, so the order of the two does not change). A live page met on the way applies the
// notes so far and notes the rest one by one.
struct BlockShadow {
  const PgxpNoteTables *tables;  // the note tables this was worked out for (null: not yet)
  u8 quiet_ok;                   // every note of the block can be told in advance
  u8 again_ok;                   // after a quiet run, running again is quiet with nothing to apply
                                 // (no LUI made a register live that the block reads first)
  u8 n_lui;
  u8 lui[BLOCK_MAX_OPS];  // the LUIs' op indices, in order
  u64 half_ops;           // bit i: instruction i is a halfword load whose note a quiet run takes
  // Bit i: instruction i steps a pointer (ADDIU r, r, k) that no other instruction of the block
  // writes and no other note reads. Its note touches nothing but that register's shadow, and the
  // register's value before it is its value at the end less k: a quiet run makes that same note
  // at the end of the pass (or where the pass is left), whatever the register holds.
  u64 deferred;
  u64 deferred_regs;  // their registers
  u64 reads;              // live bits that make the block noted one by one
  u64 clears, sets;       // the notes' effect on the live bits: live = (live & ~clears) | sets
};

struct Block {
  u32 pc;
  u8 state;  // 0: empty, 1: runnable, 2: not a block (the instruction-by-instruction runner takes it)
  u8 n_ops;  // including the branch and its delay slot
  u8 timed;   // the cycles below hold for the entry state below
  u8 steady;  // ... and the block ends in that same state
  u8 n_lines;
  // Not a block (state 2): how many of words[] hold the code that decided it, from ram_lo. Other
  // code loaded over it later is looked at afresh.
  u8 n_check;
  // It ends in a plain jump (plain_jump), the one way out of it that may enter overlay code.
  u8 ends_in_jump;
  u32 total;
  u32 ram_lo, ram_hi;  // RAM offsets of its code, [lo, hi)
  u32 line_pcs[BLOCK_MAX_OPS / 4 + 2];
  u32 words[BLOCK_MAX_OPS];
  BlockOp ops[BLOCK_MAX_OPS + 1];  // and the end mark after the branch's delay slot
  // The load timing state at the start that the cycles were worked out for (the last-load
  // register is only ever written, so it does not count), and the state left at the end.
  u8 entry_credits[32];
  u8 entry_delay_reg, entry_pending;
  u32 entry_pending_cycles;
  u8 end_credits[32];
  u8 end_delay_reg, end_last_load, end_pending;
  u32 end_pending_cycles;
  BlockTimingState at_store[BLOCK_MAX_STORES];
  BlockShadow sh;
};

static Block s_blocks[BLOCK_TABLE_SIZE];
u64 g_interp_whole_blocks = 0;
u64 g_interp_quiet_blocks = 0;

// One instruction's cycles and timing-state change in the fixed-timing case (the clock is left
// alone): the charge step and credit update, or the fast word-load step.
static u32 block_timing_step(PsxCpuContext *c, const BlockOp &op) {
  const InterpDecoded &d = op.d;
  u32 cycles = 0;
  u8 &credit = c->reg_delay[c->delay_reg];
  if (credit != 0) {
    --credit;
  } else {
    cycles = 1;
  }
  if (!block_load(d)) {
    credit_update(c, d);
    return cycles;
  }
  if (d.rs != 0) c->reg_delay[d.rs] = 0;
  u32 p = c->pending_load_reg;
  if (p == d.rt) p = 0;
  c->reg_delay[(c->delay_reg | (p & 31)) & 31] = 0;
  if (p < 32) c->reg_delay[p] = static_cast<u8>(c->pending_load_cycles);
  c->last_load_reg = static_cast<u8>(p);
  c->delay_reg = 0;
  const int width = d.kind == IK_LW ? PSX_LOAD_WORD : d.kind == IK_LH || d.kind == IK_LHU ? PSX_LOAD_HALF : PSX_LOAD_BYTE;
  const u32 wait = psx_load_wait_states(op.io ? 0x1F801070u : 0u, width);
  c->pending_load_cycles = wait;
  c->pending_load_reg = static_cast<u8>(d.rt);
  // A load that found another in flight overlaps the bus round trip with it.
  return cycles + wait + (p == PSX_NO_REG ? 2 : 0);
}

static bool block_op_ok(const InterpDecoded &d) {
  if (d.flags & IDF_REG_ONLY) return true;
  if (d.kind == IK_LB || d.kind == IK_LBU) return block_byte_loads_ok();
  return block_load(d) || d.kind == IK_SW || d.kind == IK_SH || d.kind == IK_SB;
}


static void mark_stretch_executed(u32 from, u32 to) {
  for (u32 pc = from; pc < to; pc += 4) mark_executed(pc);
}

static void mark_block_executed(const Block &b) { mark_stretch_executed(b.ram_lo, b.ram_lo + 4 * b.n_ops); }

// Builds the block at pc into b (state 2 when the code there is not one).
static void block_build(Block &b, u32 pc) {
  b.pc = pc;
  b.sh.tables = nullptr;
  b.state = 2;
  b.n_ops = 0;
  b.n_check = 0;
  if (pc >= 0xA0000000u || (pc & 0x1F800000u) != 0) return;
  const u32 lo = pc & 0x1FFFFCu;
  b.ram_lo = lo;
  u32 n = 0;
  u32 stores = 0;
  bool ended = false;
  while (n + 2 <= BLOCK_MAX_OPS) {
    const u32 off = lo + 4 * n;
    if (off + 4 > PSX_RAM_SIZE - 4) return;  // the branch and its slot must be in this copy of RAM
    InterpDecoded d;
    b.words[n] = fetch_word(off);
    b.n_check = static_cast<u8>(n + 1);
    interp_decode(b.words[n], &d);
    if (block_branch(d)) {
      InterpDecoded slot;
      b.words[n + 1] = fetch_word(off + 4);
      b.n_check = static_cast<u8>(n + 2);
      interp_decode(b.words[n + 1], &slot);
      if (!(slot.flags & IDF_REG_ONLY)) return;
      b.ops[n].d = d;
      b.ops[n + 1].d = slot;
      n += 2;
      ended = true;
      break;
    }
    if (!block_op_ok(d)) return;
    if (!(d.flags & IDF_REG_ONLY) && !block_load(d) && stores++ == BLOCK_MAX_STORES) return;
    b.ops[n++].d = d;
  }
  if (!ended) return;
  b.n_ops = static_cast<u8>(n);
  b.ends_in_jump = plain_jump(b.ops[n - 2].d) ? 1 : 0;
  b.ram_lo = lo;
  b.ram_hi = lo + 4 * n;
  b.n_lines = 0;
  for (u32 i = 0; i < n; ++i) {
    b.words[i] = ~b.ops[i].d.tag;
    const u32 at = pc + 4 * i;
    if (i == 0 || (at & 0xC) == 0) b.line_pcs[b.n_lines++] = at;
  }
  b.timed = 0;
  for (u32 i = 0; i < n; ++i) {
    b.ops[i].direct = 0;
    b.ops[i].step = 0;
    b.ops[i].io = 0;
  }
  // Load delays: a load whose next instruction names neither of its registers (and that does
  // not follow another load in flight) writes its result at once; otherwise the result waits as
  // the general path has it, and the next two instructions run the load-delay step.
  bool in_flight_before = false;
  for (u32 i = 0; i < n; ++i) {
    BlockOp &op = b.ops[i];
    if (!block_load(op.d)) continue;
    const InterpDecoded &next = b.ops[i + 1].d;  // a load is never the last instruction
    const bool named = next.rs == op.d.rt || next.rt == op.d.rt;
    if (op.d.rt != 0 && !named && !in_flight_before) {
      op.direct = 1;
    } else if (op.d.rt != 0) {
      b.ops[i + 1].step = 1;
      if (i + 2 < n) b.ops[i + 2].step = 1;
    }
    in_flight_before = !op.direct && op.d.rt != 0;
    // A load whose next instruction is also a load keeps the flag for that one.
    if (!block_load(next)) in_flight_before = false;
  }
  // A load just before the branch leaves its result in flight into the slot, which resolves it;
  // the block never ends with one in flight.
  u32 store = 0;
  for (u32 i = 0; i < n; ++i) {
    b.ops[i].code = block_code(b.ops[i].d, b.ops[i].step != 0);
    if (b.ops[i].direct && !b.ops[i].step) {
      const u8 kind = b.ops[i].d.kind;
      if (kind == IK_LW) b.ops[i].code = BC_LW_DIRECT;
      if (kind == IK_LH) b.ops[i].code = BC_LH_DIRECT;
      if (kind == IK_LHU) b.ops[i].code = BC_LHU_DIRECT;
      if (kind == IK_LB) b.ops[i].code = BC_LB_DIRECT;
      if (kind == IK_LBU) b.ops[i].code = BC_LBU_DIRECT;
    }
    b.ops[i].index = static_cast<u8>(i);
    b.ops[i].store = static_cast<u8>(block_store_code(b.ops[i].code) ? store++ : 0);
  }
  BlockOp &end = b.ops[n];
  end = BlockOp{};
  end.code = BC_END;
  end.index = static_cast<u8>(n);
  b.state = 1;
}

// Works out the block's cycles and end state for the load timing state ctx starts it with.
static void block_time(Block &b, const PsxCpuContext *ctx) {
  PsxCpuContext sim;
  std::memcpy(sim.reg_delay, ctx->reg_delay, 32);
  sim.delay_reg = ctx->delay_reg;
  sim.last_load_reg = ctx->last_load_reg;
  sim.pending_load_reg = ctx->pending_load_reg;
  sim.pending_load_cycles = ctx->pending_load_cycles;
  std::memcpy(b.entry_credits, ctx->reg_delay, 32);
  b.entry_delay_reg = ctx->delay_reg;
  b.entry_pending = ctx->pending_load_reg;
  b.entry_pending_cycles = ctx->pending_load_cycles;
  u32 cum = 0;
  for (u32 i = 0; i < b.n_ops; ++i) {
    BlockOp &op = b.ops[i];
    op.cum_before = static_cast<u16>(cum);
    cum += block_timing_step(&sim, op);
    if (block_store_code(op.code)) {
      BlockTimingState &t = b.at_store[op.store];
      std::memcpy(t.credits, sim.reg_delay, 32);
      t.delay_reg = sim.delay_reg;
      t.last_load = sim.last_load_reg;
      t.pending = sim.pending_load_reg;
      t.pending_cycles = sim.pending_load_cycles;
    }
    op.cum_after = static_cast<u16>(cum);
  }
  b.total = cum;
  std::memcpy(b.end_credits, sim.reg_delay, 32);
  b.end_delay_reg = sim.delay_reg;
  b.end_last_load = sim.last_load_reg;
  b.end_pending = sim.pending_load_reg;
  b.end_pending_cycles = sim.pending_load_cycles;
  b.timed = 1;
  b.steady = std::memcmp(b.end_credits, b.entry_credits, 32) == 0 && b.end_delay_reg == b.entry_delay_reg &&
             b.end_pending == b.entry_pending && b.end_pending_cycles == b.entry_pending_cycles;
}

static inline bool block_timed_for(const Block &b, const PsxCpuContext *ctx) {
  u64 x[4], y[4];
  std::memcpy(x, b.entry_credits, 32);
  std::memcpy(y, ctx->reg_delay, 32);
  const u64 diff = (x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]);
  return b.timed && diff == 0 && b.entry_delay_reg == ctx->delay_reg && b.entry_pending == ctx->pending_load_reg &&
         b.entry_pending_cycles == ctx->pending_load_cycles;
}

// True when code other than what made b "not a block" was loaded over it since.
static inline bool block_code_replaced(const Block &b) {
  for (u32 i = 0; i < b.n_check; ++i)
    if (fetch_word(b.ram_lo + 4 * i) != b.words[i]) return true;
  return false;
}

// False when the code at pc is known not to be a block (a loop that polls a device, say): the
// run goes on instruction by instruction without looking further.
static inline bool block_may_start(u32 pc) {
  const Block &b = s_blocks[(pc >> 2) & (BLOCK_TABLE_SIZE - 1)];
  return b.pc != pc || b.state != 2 || block_code_replaced(b);
}

// True when the blocks' RAM stores may take the bus's short path themselves: the context stores
// through the bus and no store needs more than its bytes whatever its address.
static inline bool block_plain_stores(const PsxCpuContext *ctx) {
  return ctx->write_word == psx_write_word && ctx->write_half == psx_write_half &&
         ctx->write_byte == psx_write_byte && memory_plain_store_gate() == 0;
}

// The live-bit effect of the notes of a block's instructions so far (see BlockShadow); exact: the
// registers in sets that a LUI made live (the rest a halfword load made live, with no valid x).
struct ShadowScan {
  u64 reads = 0, clears = 0, sets = 0, exact = 0;
};

// Adds the note of d to s; false when it cannot be told in advance, or when it reads a register an
// earlier LUI or halfword load of the block made live (that note would call its handler), other
// than a halfword store's read of a halfword load's register (whose x is not valid).
static bool shadow_scan_op(ShadowScan &s, const PgxpNoteTables *t, const InterpDecoded &d) {
  if (!(d.flags & IDF_PGXP)) return true;
  PgxpQuietNote q;
  if (!pgxp_quiet_note(t, ~d.tag, &d.rs, d.imm, &q)) return false;
  if (q.reads & s.sets & ~(q.reads_x & ~s.exact)) return false;
  // A register an earlier note of the block cleared is not live whatever it was at the start.
  s.reads |= q.reads & ~s.clears;
  s.clears |= q.clears;
  s.sets &= ~q.clears;
  s.exact &= ~q.clears;
  if (q.lui_rt != 0 || q.half_rt != 0) {
    const u64 bit = u64{1} << (q.lui_rt | q.half_rt);
    s.clears |= bit;
    s.sets |= bit;
    s.exact = q.lui_rt != 0 ? s.exact | bit : s.exact & ~bit;
  }
  return true;
}

// Works out b's BlockShadow for the note tables in force.
static void block_shadow_summarize(Block &b) {
  BlockShadow &sh = b.sh;
  sh.tables = g_pgxp_notes;
  sh.quiet_ok = 0;
  sh.n_lui = 0;
  sh.half_ops = 0;
  sh.deferred = 0;
  sh.deferred_regs = 0;
  for (u32 i = 0; i < b.n_ops; ++i) {
    const InterpDecoded &d = b.ops[i].d;
    PgxpQuietNote q;
    if (d.kind != IK_ADDIU || d.rs != d.rt || d.rt == 0 || !(d.flags & IDF_PGXP) ||
        !pgxp_quiet_note(sh.tables, ~d.tag, &d.rs, d.imm, &q) || !((q.reads >> d.rt) & 1))
      continue;
    bool alone = true;
    for (u32 j = 0; j < b.n_ops && alone; ++j) {
      const InterpDecoded &o = b.ops[j].d;
      if (j == i) continue;
      PgxpQuietNote oq{};
      if ((o.flags & IDF_PGXP) && pgxp_quiet_note(sh.tables, ~o.tag, &o.rs, o.imm, &oq) && ((oq.reads >> d.rt) & 1))
        alone = false;
      if (o.written == d.rt) alone = false;
    }
    if (alone) {
      sh.deferred |= u64{1} << i;
      sh.deferred_regs |= u64{1} << d.rt;
    }
  }
  ShadowScan s;
  u64 lui_regs = 0;
  for (u32 i = 0; i < b.n_ops; ++i) {
    const InterpDecoded &d = b.ops[i].d;
    if ((sh.deferred >> i) & 1) continue;
    if (!shadow_scan_op(s, sh.tables, d)) return;
    PgxpQuietNote q;
    if (!(d.flags & IDF_PGXP) || !pgxp_quiet_note(sh.tables, ~d.tag, &d.rs, d.imm, &q)) continue;
    if (q.lui_rt != 0) {
      sh.lui[sh.n_lui++] = static_cast<u8>(i);
      lui_regs |= u64{1} << q.lui_rt;
    }
    if (q.half_rt != 0) {
      if ((lui_regs >> q.half_rt) & 1) return;
      sh.half_ops |= u64{1} << i;
    }
  }
  sh.reads = s.reads;
  sh.clears = s.clears;
  sh.sets = s.sets;
  sh.quiet_ok = 1;
  sh.again_ok = (s.sets & s.reads) == 0;
}

// Applies the notes of a quiet block's instructions before instruction k: the live bits as given,
// and the shadows of its LUIs (in order, so the last LUI into a register wins).
static inline void block_shadow_apply(const Block &b, u64 clears, u64 sets, u32 k) {
  for (u32 j = 0; j < b.sh.n_lui && b.sh.lui[j] < k; ++j) {
    const InterpDecoded &d = b.ops[b.sh.lui[j]].d;
    g_pgxp_regs[d.rt] = pgxp_exact_integer(d.imm);
  }
  g_pgxp_live = (g_pgxp_live & ~clears) | sets;
}

// The notes of a quiet pass's pointer steps in `ops` (see BlockShadow::deferred). A step whose
// register is not live changes nothing.
static inline __attribute__((always_inline)) void block_shadow_note_deferred(PsxCpuContext *ctx, const Block &b,
                                                                             u64 ops) {
  if ((g_pgxp_live & b.sh.deferred_regs) == 0) return;
  for (; ops != 0; ops &= ops - 1) {
    const InterpDecoded &d = b.ops[__builtin_ctzll(ops)].d;
    if (!((g_pgxp_live >> d.rt) & 1)) continue;
    const u32 before = ctx->gpr[d.rt] - d.imm;
    pgxp_interp_note(ctx, ~d.tag, &d.rs, d.imm, before, before);
  }
}

// The same for any k (where a quiet block is left or starts noting one by one); *noted: the
// pointer steps already noted in this pass, to which those before k are added.
static void block_shadow_catch_up(PsxCpuContext *ctx, const Block &b, u32 k, u64 *noted) {
  ShadowScan s;
  for (u32 j = 0; j < k; ++j)
    if (!((b.sh.deferred >> j) & 1)) shadow_scan_op(s, b.sh.tables, b.ops[j].d);
  block_shadow_apply(b, s.clears, s.sets, k);
  const u64 steps = b.sh.deferred & ((u64{1} << k) - 1) & ~*noted;
  block_shadow_note_deferred(ctx, b, steps);
  *noted |= steps;
}

// How a run of blocks stopped.
enum : int { BLOCKS_GO_ON = 0, BLOCKS_ENDED = 1 };

// Leaves block b before its instruction i: the clock and the load timing as the
// instruction-by-instruction run has them there.
static void block_leave(PsxCpuContext *ctx, const Block &b, u32 i, u64 base) {
  psx_cycle_count = base + b.ops[i].cum_before;
  if (i == 0) return;
  // From the state the block started in (a store may have moved the context on since).
  std::memcpy(ctx->reg_delay, b.entry_credits, 32);
  ctx->delay_reg = b.entry_delay_reg;
  ctx->pending_load_reg = b.entry_pending;
  ctx->pending_load_cycles = b.entry_pending_cycles;
  for (u32 j = 0; j < i; ++j) block_timing_step(ctx, b.ops[j]);
}

// The run functions start on a cache line of their own: how their dispatch sits across lines
// and fetch windows then depends on their own code alone, not on the size of whatever the file
// places before them.
#define INTERP_HOT_RUN __attribute__((aligned(64)))

// Runs blocks from *pc_io while they may run whole. BLOCKS_ENDED: the run ended (*how set);
// BLOCKS_GO_ON: the instruction-by-instruction run goes on at *pc_io. In the shadowed mode the
// shadow ends as the instruction-by-instruction run leaves it: each instruction it follows noted
// after its effect, with its operands as it found them (after the load-delay step), or, in a block
// running quietly, the same notes applied at once.
template <int kFast>
static INTERP_HOT_RUN int run_blocks(PsxCpuContext *ctx, u32 *pc_io, u32 ret, u32 limit, u32 *n_io, int *how, u32 *cyc_io) {
  u32 pc = *pc_io;
  u32 n = *n_io;
  // Register-only cycles the caller holds back; the first block that runs whole puts them on the
  // clock.
  u32 cyc = *cyc_io;
  u32 *const r = ctx->gpr;
  int status = BLOCKS_GO_ON;
  // The block that just ran whole, when it ended in the timing state it started from.
  const Block *again = nullptr;
  bool plain_stores = block_plain_stores(ctx);
  // The RAM page a short word store last found plain (~0: none); stays so until a store or a
  // fast-forward that could change the watches runs.
  u32 plain_page = ~0u;
  // The last target a block crossed to (its own part of the boundary test passed); 0: none.
  u32 chained_to = 0;
  // The block running is another pass of the block before, sent round again at its end.
  bool repeating = false;
  // Passes go round without the full end while the clock is below this.
  u64 set_aside_until = 0;
  // Shadowed mode: the block that just ran whole ran quietly and would run quietly again with
  // nothing to apply (set at its end mark).
  [[maybe_unused]] bool again_quiet = false;
  for (;;) {
    Block &b = s_blocks[(pc >> 2) & (BLOCK_TABLE_SIZE - 1)];
    if (&b == again && b.pc == pc) {
      // A block looping on itself: nothing but its own instructions ran since it was last checked,
      // and those left its code, its cache lines and its timing as they were.
      const u64 base = psx_cycle_count + cyc;
      if (g_psx_cyc_batch != 0 || base + b.total >= psx_next_service_cycle) break;
      if (n + b.n_ops - 2 >= limit || (ret - pc - 4) < 4u * (b.n_ops - 2)) break;
      goto run;
    }
    if (b.pc != pc || b.state == 0 || (b.state == 2 && block_code_replaced(b))) block_build(b, pc);
    if (b.state != 1) break;
    {
    // The code is still the code the block was built from.
    u32 changed = 0;
    for (u32 i = 0; i < b.n_ops; ++i) {
      u32 w;
      std::memcpy(&w, g_psx_ram + b.ram_lo + 4 * i, 4);
      changed |= w ^ b.words[i];
    }
    if (changed != 0) {
      block_build(b, pc);
      if (b.state != 1) break;
    }
    // Whole-block conditions: nothing in flight, no device event before its end, its lines cached,
    // and no end test (return address, budget) inside it.
    if (s_ld_pend_armed) break;
    if (!block_timed_for(b, ctx)) block_time(b, ctx);
    if (g_psx_cyc_batch != 0 || psx_next_service_cycle == 0 ||
        psx_cycle_count + cyc + b.total >= psx_next_service_cycle)
      break;
    if (n + b.n_ops - 2 >= limit || (ret - pc - 4) < 4u * (b.n_ops - 2)) break;
    if (g_psx_icache_active) {
      bool cached = true;
      for (u32 i = 0; i < b.n_lines; ++i) cached &= g_psx_icache_tv[(b.line_pcs[i] >> 2) & 0x3FF] == b.line_pcs[i];
      if (!cached) break;
    }
    }
    // A block in overlay RAM marks its words when it is entered afresh; passes that go round
    // again ran the same words. A page that now holds marks is no longer one a store may take
    // the short path on.
    if (__builtin_expect(whole_marks_word(pc), 0)) {
      mark_block_executed(b);
      plain_page = ~0u;
    }
    again_quiet = false;
  run:
    ++g_interp_whole_blocks;
    const u32 nops = b.n_ops;
    u64 base = psx_cycle_count + cyc;
    cyc = 0;
    psx_cycle_count = base;
    again = nullptr;
    u32 i = 0;
    u32 target = 0;
    bool state_moved = false;
    // A polled register was read: it may have raised an interrupt line.
    bool device_read = false;
    // Shadowed mode: whether the block runs quietly (see BlockShadow, decided at q_pass), and
    // whether a quiet block has anything to apply: a block that leaves the live bits as they are
    // and has no LUI (a loop running again, most often) has not. The quiet handlers switch to
    // noting (q_noting) before anything that could leave the block, except a store, before which
    // the notes are applied.
    [[maybe_unused]] bool quiet = false;
    [[maybe_unused]] bool sh_apply = false;
    [[maybe_unused]] u32 sh_epoch = 0;
    // Shadowed mode: the pointer steps a quiet pass has noted where it applied its notes so far.
    [[maybe_unused]] u64 steps_noted = 0;
    {
      // Threaded dispatch: each instruction jumps straight to the next one's handler; the branch
      // runs its delay slot and ends the block.
      static const void *const kHandlers[] = {
          &&op_general, &&op_nop, &&op_sll, &&op_srl, &&op_sra, &&op_sllv, &&op_srlv, &&op_srav,
          &&op_addu, &&op_subu, &&op_and, &&op_or, &&op_xor, &&op_nor, &&op_slt, &&op_sltu,
          &&op_addiu, &&op_slti, &&op_sltiu, &&op_andi, &&op_ori, &&op_xori, &&op_lui, &&op_lw, &&op_store,
          &&op_branch, &&op_end, &&op_lw_direct, &&op_sw, &&op_beq, &&op_bne, &&op_lw_polled,
          &&op_load_part, &&op_lh_direct, &&op_lhu_direct, &&op_lb_direct, &&op_lbu_direct,
      };
      static_assert(sizeof kHandlers / sizeof kHandlers[0] == BC_LBU_DIRECT + 1);
      const BlockOp *op = b.ops;
      // The shadow's operands for the instruction at op (shadowed mode only).
      [[maybe_unused]] u32 sh_rs = 0, sh_rt = 0;
      // Shadowed mode: where a pass of the block starts (the end mark sends passes round there; a
      // plain jump may not enter the shadowed mode's part).
      [[maybe_unused]] const void *pass_start = nullptr;
      // A word load's result lands in its register, now or after the load delay.
      // The instruction-by-instruction run notes a load with its result in the register, before
      // the load delay puts the old value back.
      auto note_loaded = [&]([[maybe_unused]] const BlockOp *o, [[maybe_unused]] u32 v) __attribute__((always_inline)) {
        if constexpr (kFast == kFastShadowed) {
          const InterpDecoded &d = o->d;
          if (d.flags & IDF_PGXP) {
            const u32 old = r[d.rt];
            r[d.rt] = v;
            pgxp_interp_note(ctx, ~d.tag, &d.rs, d.imm, sh_rs, sh_rt);
            r[d.rt] = old;
          }
        }
      };
      auto load_lands = [&](const BlockOp *o, u32 v) __attribute__((always_inline)) {
        const u32 rt = o->d.rt;
        if (o->direct) {
          r[rt] = v;
        } else if (rt != 0) {
          if (v != r[rt] || (s_ld_pend_armed && s_ld_pend_rt == rt)) {
            if (s_ld_pend_armed && s_ld_pend_rt != rt) apply_pending_load(ctx);
            s_ld_pend_armed = 1;
            s_ld_pend_age = 0;
            s_ld_pend_rt = rt;
            s_ld_pend_val = v;
          }
        }
        r[0] = 0;
      };
      // A store with the clock and load timing the instruction-by-instruction run has at it.
      auto store_runs = [&](const BlockOp *o, u32 addr) __attribute__((always_inline)) {
        const InterpDecoded &d = o->d;
        psx_cycle_count = base + o->cum_after;
        state_moved = true;
        const BlockTimingState &t = b.at_store[o->store];
        std::memcpy(ctx->reg_delay, t.credits, 32);
        ctx->delay_reg = t.delay_reg;
        ctx->last_load_reg = t.last_load;
        ctx->pending_load_reg = t.pending;
        ctx->pending_load_cycles = t.pending_cycles;
        g_debug_last_store_pc = pc + 4u * o->index;
        if (d.kind == IK_SW) {
          ctx->write_word(addr, r[d.rt]);
        } else if (d.kind == IK_SH) {
          ctx->write_half(addr, static_cast<u16>(r[d.rt]));
        } else {
          ctx->write_byte(addr, static_cast<u8>(r[d.rt]));
        }
      };
      // False when the store changed this block's own code (itself or through a device), or moved
      // the next device event into the block: the block is left after it.
      auto store_stays = [&](u32 addr) __attribute__((always_inline)) {
        bool stay = ((addr & 0x1FFFFCu) - b.ram_lo) >= (b.ram_hi - b.ram_lo) && g_psx_cyc_batch == 0 &&
                    base + b.total < psx_next_service_cycle;
        if (stay && (addr & 0x1F800000u) != 0) {
          u32 changed = 0;
          for (u32 k = 0; k < b.n_ops; ++k) {
            u32 w;
            std::memcpy(&w, g_psx_ram + b.ram_lo + 4 * k, 4);
            changed |= w ^ b.words[k];
          }
          stay = changed == 0;
        }
        // Staying, the short stores' gate is looked at again: the store may have changed it.
        if (stay) {
          plain_stores = block_plain_stores(ctx);
          plain_page = ~0u;
        }
        return stay;
      };
      // The short form of a word store: an ordinary RAM store outside this block's code, on the
      // page the last short store found plain (never page 0, whose first words the filters watch,
      // so only the one watched word remains to test) or on one that tests plain now. Block PCs are
      // RAM, so the store PC is never the BIOS one a filter follows. False: the full form runs.
      auto short_word_store = [&](u32 addr) __attribute__((always_inline)) {
        const u32 off = addr & 0x1FFFFCu;
        if ((addr & 0x1F800003u) != 0 || addr >= 0xC0000000u || (off - b.ram_lo) < (b.ram_hi - b.ram_lo)) return false;
        const u32 page = off >> PSX_RAM_PAGE_SHIFT;
        if (!((page == plain_page && off != PSX_D44_RAM_OFFSET) ||
              (plain_stores && memory_plain_ram_store_at(off, 4) && (plain_page = page != 0 ? page : ~0u, true))))
          return false;
        g_debug_last_store_pc = pc + 4u * op->index;
        ++g_guest_store_count;
        std::memcpy(g_psx_ram + off, &r[op->d.rt], 4);
        return true;
      };
      // An ordinary RAM store of any width outside this block's code, at op (its load-delay step
      // taken): only the bytes and the store count change, so neither the clock nor the timing state
      // need be where the store finds them. False: the full form runs.
      auto plain_ram_store = [&](u32 addr) __attribute__((always_inline)) {
        if (!plain_stores || addr >= 0xC0000000u || (addr & 0x1F800000u) != 0 ||
            ((addr & 0x1FFFFCu) - b.ram_lo) < (b.ram_hi - b.ram_lo))
          return false;
        const InterpDecoded &d = op->d;
        const u32 off = addr & 0x1FFFFFu;
        const u32 width = d.kind == IK_SW ? 4u : d.kind == IK_SH ? 2u : 1u;
        if (!memory_plain_ram_store_at(off, width)) return false;
        g_debug_last_store_pc = pc + 4u * op->index;
        ++g_guest_store_count;
        const u32 value = r[d.rt];
        if (width == 4) {
          std::memcpy(g_psx_ram + off, &value, 4);
        } else if (width == 2) {
          const u16 half = static_cast<u16>(value);
          std::memcpy(g_psx_ram + off, &half, 2);
        } else {
          g_psx_ram[off] = static_cast<u8>(value);
        }
        return true;
      };
      // Where a two-way branch at op goes.
      auto two_way_target = [&](bool taken) __attribute__((always_inline)) {
        const u32 at = pc + 4u * op->index;
        return taken ? at + 4 + (op->d.imm << 2) : at + 8;
      };
#define BLOCK_SHADOW_BEFORE()                                                     \
  do {                                                                            \
    if constexpr (kFast == kFastShadowed) {                                       \
      if (op->d.flags & IDF_PGXP) {                                               \
        sh_rs = op->step ? reg_after_ld_step(ctx, op->d.rs) : r[op->d.rs];        \
        sh_rt = op->step ? reg_after_ld_step(ctx, op->d.rt) : r[op->d.rt];        \
      }                                                                           \
    }                                                                             \
  } while (0)
#define BLOCK_SHADOW_NOTE()                                                       \
  do {                                                                            \
    if constexpr (kFast == kFastShadowed) {                                       \
      if (op->d.flags & IDF_PGXP)                                                 \
        pgxp_interp_note(ctx, ~op->d.tag, &op->d.rs, op->d.imm, sh_rs, sh_rt);   \
    }                                                                             \
  } while (0)
// To the next instruction, the shadow's note of this one first (NOTED: already taken).
#define BLOCK_NEXT_NOTED()         \
  do {                             \
    ++op;                          \
    BLOCK_SHADOW_BEFORE();         \
    goto *kHandlers[op->code];     \
  } while (0)
#define BLOCK_NEXT()               \
  do {                             \
    BLOCK_SHADOW_NOTE();           \
    BLOCK_NEXT_NOTED();            \
  } while (0)
#define BLOCK_NEXT_QUIET()              \
  do {                                  \
    ++op;                               \
    goto *kQuietHandlers[op->code];     \
  } while (0)
#define BLOCK_REG_OPS(L, NEXT)                                                                               \
  L##nop: NEXT();                                                                                            \
  L##sll: r[op->d.rd] = r[op->d.rt] << op->d.sa; NEXT();                                                     \
  L##srl: r[op->d.rd] = r[op->d.rt] >> op->d.sa; NEXT();                                                     \
  L##sra: r[op->d.rd] = static_cast<u32>(static_cast<i32>(r[op->d.rt]) >> op->d.sa); NEXT();                 \
  L##sllv: r[op->d.rd] = r[op->d.rt] << (r[op->d.rs] & 31); NEXT();                                          \
  L##srlv: r[op->d.rd] = r[op->d.rt] >> (r[op->d.rs] & 31); NEXT();                                          \
  L##srav: r[op->d.rd] = static_cast<u32>(static_cast<i32>(r[op->d.rt]) >> (r[op->d.rs] & 31)); NEXT();      \
  L##addu: r[op->d.rd] = r[op->d.rs] + r[op->d.rt]; NEXT();                                                  \
  L##subu: r[op->d.rd] = r[op->d.rs] - r[op->d.rt]; NEXT();                                                  \
  L##and: r[op->d.rd] = r[op->d.rs] & r[op->d.rt]; NEXT();                                                   \
  L##or: r[op->d.rd] = r[op->d.rs] | r[op->d.rt]; NEXT();                                                    \
  L##xor: r[op->d.rd] = r[op->d.rs] ^ r[op->d.rt]; NEXT();                                                   \
  L##nor: r[op->d.rd] = ~(r[op->d.rs] | r[op->d.rt]); NEXT();                                                \
  L##slt: r[op->d.rd] = static_cast<i32>(r[op->d.rs]) < static_cast<i32>(r[op->d.rt]) ? 1u : 0u; NEXT();     \
  L##sltu: r[op->d.rd] = r[op->d.rs] < r[op->d.rt] ? 1u : 0u; NEXT();                                        \
  L##addiu: r[op->d.rt] = r[op->d.rs] + op->d.imm; NEXT();                                                   \
  L##slti: r[op->d.rt] = static_cast<i32>(r[op->d.rs]) < static_cast<i32>(op->d.imm) ? 1u : 0u; NEXT();      \
  L##sltiu: r[op->d.rt] = r[op->d.rs] < op->d.imm ? 1u : 0u; NEXT();                                         \
  L##andi: r[op->d.rt] = r[op->d.rs] & op->d.imm; NEXT();                                                    \
  L##ori: r[op->d.rt] = r[op->d.rs] | op->d.imm; NEXT();                                                     \
  L##xori: r[op->d.rt] = r[op->d.rs] ^ op->d.imm; NEXT();                                                    \
  L##lui: r[op->d.rt] = op->d.imm; NEXT();
      if constexpr (kFast == kFastShadowed) {
        // Shadowed mode, a block running quietly: without the shadow's steps.
        static const void *const kQuietHandlers[] = {
            &&q_general, &&q_nop, &&q_sll, &&q_srl, &&q_sra, &&q_sllv, &&q_srlv, &&q_srav,
            &&q_addu, &&q_subu, &&q_and, &&q_or, &&q_xor, &&q_nor, &&q_slt, &&q_sltu,
            &&q_addiu, &&q_slti, &&q_sltiu, &&q_andi, &&q_ori, &&q_xori, &&q_lui, &&q_lw, &&q_store,
            &&q_branch, &&q_end, &&q_lw_direct, &&q_sw, &&q_beq, &&q_bne, &&q_lw,
            &&q_load_part, &&q_lh_direct, &&q_lhu_direct, &&q_lb_direct, &&q_lbu_direct,
        };
        static_assert(sizeof kQuietHandlers / sizeof kQuietHandlers[0] == BC_LBU_DIRECT + 1);
        pass_start = &&q_pass;
      q_pass:
        // A pass of the block starts (also another pass sent round from its end mark): quiet when
        // the last pass ran quietly with nothing left to apply, or when nothing its notes read is
        // live now.
        sh_apply = false;
        steps_noted = 0;
        quiet = again_quiet;
        if (!quiet) {
          if (b.sh.tables != g_pgxp_notes) block_shadow_summarize(b);
          const u64 live = g_pgxp_live;
          if (b.sh.quiet_ok && (live & b.sh.reads) == 0) {
            quiet = true;
            sh_apply = b.sh.n_lui != 0 || (live & b.sh.clears) != b.sh.sets;
          }
        }
        if (quiet) {
          sh_epoch = g_pgxp_epoch;
          ++g_interp_quiet_blocks;
          goto *kQuietHandlers[op->code];
        }
        BLOCK_SHADOW_BEFORE();
        goto *kHandlers[op->code];
      BLOCK_REG_OPS(q_, BLOCK_NEXT_QUIET)
      // The quiet forms: a word on a live page, or anything that may leave the block, applies the
      // notes so far and runs the instruction again from its start, noting.
      q_lw: {
        const InterpDecoded &d = op->d;
        const u32 addr = (op->step ? reg_after_ld_step(ctx, d.rs) : r[d.rs]) + d.imm;
        if ((addr & 3) || (addr & 0x1F800000u) || g_pgxp_page_live[(addr >> PGXP_PAGE_SHIFT) & 0x1FF]) goto q_noting;
        if (op->step) ld_pend_step_plain(ctx, 0xFFu);
        load_lands(op, fetch_word(addr & 0x1FFFFC));
        BLOCK_NEXT_QUIET();
      }
      q_lw_direct: {
        const u32 addr = r[op->d.rs] + op->d.imm;
        if (((addr & 3) | (addr & 0x1F800000u)) != 0 || g_pgxp_page_live[(addr >> PGXP_PAGE_SHIFT) & 0x1FF]) goto q_lw;
        std::memcpy(&r[op->d.rt], g_psx_ram + (addr & 0x1FFFFCu), 4);
        BLOCK_NEXT_QUIET();
      }
      q_load_part: {
        // Every form of a halfword or byte load (a halfword load's shadow put in place at once).
        const InterpDecoded &d = op->d;
        const u32 addr = (op->step ? reg_after_ld_step(ctx, d.rs) : r[d.rs]) + d.imm;
        if (!part_load_in_ram(d.kind, addr) || g_pgxp_page_live[(addr >> PGXP_PAGE_SHIFT) & 0x1FF]) goto q_noting;
        if (op->step) ld_pend_step_plain(ctx, 0xFFu);
        const u32 v = ram_part_load(d.kind, addr);
        if ((b.sh.half_ops >> op->index) & 1) g_pgxp_regs[d.rt] = pgxp_half_loaded(v);
        load_lands(op, v);
        BLOCK_NEXT_QUIET();
      }
      // The short forms on a page holding nothing precise.
#define BLOCK_PART_DIRECT_QUIET(L, KIND)                                                                \
      L: {                                                                                            \
        const u32 addr = r[op->d.rs] + op->d.imm;                                                     \
        if (!part_load_in_ram(KIND, addr) || g_pgxp_page_live[(addr >> PGXP_PAGE_SHIFT) & 0x1FF])     \
          goto q_load_part;                                                                           \
        const u32 v = ram_part_load(KIND, addr);                                                      \
        r[op->d.rt] = v;                                                                              \
        if ((KIND == IK_LH || KIND == IK_LHU) && ((b.sh.half_ops >> op->index) & 1))                  \
          g_pgxp_regs[op->d.rt] = pgxp_half_loaded(v);                                                \
        BLOCK_NEXT_QUIET();                                                                           \
      }
      BLOCK_PART_DIRECT_QUIET(q_lh_direct, IK_LH)
      BLOCK_PART_DIRECT_QUIET(q_lhu_direct, IK_LHU)
      BLOCK_PART_DIRECT_QUIET(q_lb_direct, IK_LB)
      BLOCK_PART_DIRECT_QUIET(q_lbu_direct, IK_LBU)
#undef BLOCK_PART_DIRECT_QUIET
      q_sw: {
        // The short RAM store as op_sw takes it, on a page holding nothing precise: its note
        // changes nothing, and it cannot leave the block, so the notes before it can wait. (The
        // short store takes only RAM, whose page the address gives directly.)
        const u32 addr = r[op->d.rs] + op->d.imm;
        if (!g_pgxp_page_live[(addr >> PGXP_PAGE_SHIFT) & 0x1FF] && short_word_store(addr)) BLOCK_NEXT_QUIET();
        goto q_store;
      }
      q_beq:
        target = two_way_target(r[op->d.rs] == r[op->d.rt]);
        BLOCK_NEXT_QUIET();
      q_bne:
        target = two_way_target(r[op->d.rs] != r[op->d.rt]);
        BLOCK_NEXT_QUIET();
      q_branch: {
        if (op->d.kind == IK_JR && jr_leaves_block(r[op->d.rs])) goto q_noting;
        target = fast_branch_target(r, op->d, pc + 4u * op->index);
        BLOCK_NEXT_QUIET();
      }
      q_end:
        if (sh_apply) block_shadow_apply(b, b.sh.clears, b.sh.sets, nops);
        block_shadow_note_deferred(ctx, b, b.sh.deferred & ~steps_noted);
        again_quiet = b.sh.again_ok;
        goto end_mark;
      q_store: {
        const InterpDecoded &d = op->d;
        const u32 addr = (op->step ? reg_after_ld_step(ctx, d.rs) : r[d.rs]) + d.imm;
        if ((addr & (d.kind == IK_SW ? 3u : d.kind == IK_SH ? 1u : 0u)) || g_pgxp_page_live[pgxp_page_of(addr)])
          goto q_noting;
        // The store's own note changes nothing here. An ordinary RAM store cannot leave the run;
        // before any other the notes before it are put in place (it may leave the run).
        if (op->step) ld_pend_step_plain(ctx, d.written);
        if (plain_ram_store(addr)) BLOCK_NEXT_QUIET();
        if (sh_apply || b.sh.deferred != 0) {
          block_shadow_catch_up(ctx, b, op->index, &steps_noted);
          // The notes up to here are in place; the end puts the rest in place after them.
          sh_apply = true;
        }
        store_runs(op, addr);
        if (g_pgxp_epoch != sh_epoch) {
          // Its side effects invalidated or switched the shadow: its note with the tables now in
          // force (its operands as it found them are the registers as they are now), and the block
          // is left after it.
          pgxp_interp_note(ctx, ~d.tag, &d.rs, d.imm, r[d.rs], r[d.rt]);
          i = op->index + 1u;
          goto leave_after_store;
        }
        if (!store_stays(addr)) {
          i = op->index + 1u;
          goto leave_after_store;
        }
        BLOCK_NEXT_QUIET();
      }
      q_general: {
        const InterpDecoded &d = op->d;
        if (d.flags & IDF_REG_ONLY) {
          if (op->step) ld_pend_step_plain(ctx, d.written);
          exec_reg_only(r, d);
          BLOCK_NEXT_QUIET();
        }
        if (d.kind == IK_JR && jr_leaves_block(op->step ? reg_after_ld_step(ctx, d.rs) : r[d.rs])) goto q_noting;
        if (op->step) ld_pend_step_plain(ctx, d.written);
        target = fast_branch_target(r, d, pc + 4u * op->index);
        // The branch's delay slot (register-only work), then the end mark.
        BLOCK_NEXT_QUIET();
      }
      q_noting:
        block_shadow_catch_up(ctx, b, op->index, &steps_noted);
        BLOCK_SHADOW_BEFORE();
        goto *kHandlers[op->code];
      } else {
        goto *kHandlers[op->code];
      }
    BLOCK_REG_OPS(op_, BLOCK_NEXT)
    op_lw: {
      const InterpDecoded &d = op->d;
      const u32 rs = d.rs;
      // What could stop the block is tested before the load-delay step changes anything.
      const u32 addr = (op->step ? reg_after_ld_step(ctx, rs) : r[rs]) + d.imm;
      const bool from_ram = (addr & 0x1F800000u) == 0;
      if ((addr & 3) || (!from_ram && (addr >= 0xC0000000u || !psx_is_polled_register(addr & 0x1FFFFFFFu)))) {
        // A block that reads another device or faults runs instruction by instruction from now on.
        b.state = 2;
        b.n_check = b.n_ops;
        i = op->index;
        goto leave;
      }
      if (!from_ram && g_psx_cyc_local_acc != nullptr) {
        // Native code's own cycle count would be folded by the read: the instruction runs alone.
        i = op->index;
        goto leave;
      }
      if (from_ram == (op->io != 0)) {
        // The load reads the other kind of memory than the block was timed for: the instruction
        // runs on its own, and the block is timed for what it found when next started.
        BlockOp &retimed = b.ops[op->index];
        retimed.io = from_ram ? 0 : 1;
        // The short forms read the kind of memory they are timed for.
        retimed.code = retimed.direct && !retimed.step ? (from_ram ? BC_LW_DIRECT : BC_LW_POLLED) : BC_LW;
        b.timed = 0;
        i = op->index;
        goto leave;
      }
      if (op->step) ld_pend_step_plain(ctx, 0xFFu);
      u32 v;
      if (from_ram) {
        v = fetch_word(addr & 0x1FFFFC);
      } else {
        // A polled register, read as the instruction-by-instruction run reads it, with the clock
        // where that run has it. No device event falls due before the block's end, so nothing is
        // brought up to date; a read that moved the next event into the block leaves it after
        // the load.
        psx_cycle_count = base + op->cum_after;
        v = memory_io_read_word(addr & 0x1FFFFFFFu);
        device_read = true;
      }
      note_loaded(op, v);
      load_lands(op, v);
      if (!from_ram && (g_psx_cyc_batch != 0 || base + b.total >= psx_next_service_cycle)) {
        i = op->index + 1u;
        goto leave;
      }
      BLOCK_NEXT_NOTED();
    }
    op_store: {
      const InterpDecoded &d = op->d;
      const u32 addr = (op->step ? reg_after_ld_step(ctx, d.rs) : r[d.rs]) + d.imm;
      if (addr & (d.kind == IK_SW ? 3u : d.kind == IK_SH ? 1u : 0u)) {
        i = op->index;
        goto leave;
      }
      if (op->step) ld_pend_step_plain(ctx, d.written);
      if (plain_ram_store(addr)) BLOCK_NEXT();
      store_runs(op, addr);
      BLOCK_SHADOW_NOTE();
      if (!store_stays(addr)) {
        i = op->index + 1u;
        goto leave_after_store;
      }
      BLOCK_NEXT_NOTED();
    }
    op_general: {
      const InterpDecoded &d = op->d;
      const u32 rs = d.rs;
      if (d.flags & IDF_REG_ONLY) {
        if (op->step) ld_pend_step_plain(ctx, d.written);
        exec_reg_only(r, d);
        BLOCK_NEXT();
      }
      // The branch or jump. A jump to a misaligned target or to 0 leaves for the slow path.
      if (d.kind == IK_JR && jr_leaves_block(op->step ? reg_after_ld_step(ctx, rs) : r[rs])) {
        i = op->index;
        goto leave;
      }
      if (op->step) ld_pend_step_plain(ctx, d.written);
      target = fast_branch_target(r, d, pc + 4u * op->index);
      // The branch's delay slot (register-only work), then the end mark.
      BLOCK_NEXT_NOTED();
    }
    op_lw_direct: {
      // A RAM word load with no result in flight around it, written at once: the shadow's note
      // finds the result in the register, as the full form puts it there for the note.
      const u32 addr = r[op->d.rs] + op->d.imm;
      if (((addr & 3) | (addr & 0x1F800000u)) != 0) goto op_lw;
      std::memcpy(&r[op->d.rt], g_psx_ram + (addr & 0x1FFFFCu), 4);
      BLOCK_NEXT();
    }
    op_lw_polled: {
      // A polled register read with no load result in flight around it, written at once; anything
      // else (another address, native code's cycle count, the shadowed mode's note) takes the full
      // form.
      if constexpr (kFast == kFastShadowed) goto op_lw;
      const u32 addr = r[op->d.rs] + op->d.imm;
      if (addr >= 0xC0000000u || !psx_is_polled_register(addr & 0x1FFFFFFFu) || (addr & 3) ||
          g_psx_cyc_local_acc != nullptr)
        goto op_lw;
      psx_cycle_count = base + op->cum_after;
      // A read answered in place changed nothing a device or an interrupt line holds.
      if (polled_read_in_place(addr & 0x1FFFFFFFu, &r[op->d.rt])) BLOCK_NEXT_NOTED();
      r[op->d.rt] = memory_io_read_polled(addr & 0x1FFFFFFFu);
      device_read = true;
      if (g_psx_cyc_batch != 0 || base + b.total >= psx_next_service_cycle) {
        i = op->index + 1u;
        goto leave;
      }
      BLOCK_NEXT_NOTED();
    }
    op_load_part: {
      const InterpDecoded &d = op->d;
      const u32 addr = (op->step ? reg_after_ld_step(ctx, d.rs) : r[d.rs]) + d.imm;
      if (!part_load_in_ram(d.kind, addr)) {
        // A halfword or byte load that faults or reads anything but RAM: the block runs
        // instruction by instruction from now on.
        b.state = 2;
        b.n_check = b.n_ops;
        i = op->index;
        goto leave;
      }
      if (op->step) ld_pend_step_plain(ctx, 0xFFu);
      const u32 v = ram_part_load(d.kind, addr);
      note_loaded(op, v);
      load_lands(op, v);
      BLOCK_NEXT_NOTED();
    }
    // The short forms: a RAM load with no load result in flight around it, written at once.
#define BLOCK_PART_DIRECT(L, KIND)                                               \
    L: {                                                                         \
      const u32 addr = r[op->d.rs] + op->d.imm;                                  \
      if (!part_load_in_ram(KIND, addr)) goto op_load_part;                      \
      r[op->d.rt] = ram_part_load(KIND, addr);                                   \
      BLOCK_NEXT();                                                              \
    }
    BLOCK_PART_DIRECT(op_lh_direct, IK_LH)
    BLOCK_PART_DIRECT(op_lhu_direct, IK_LHU)
    BLOCK_PART_DIRECT(op_lb_direct, IK_LB)
    BLOCK_PART_DIRECT(op_lbu_direct, IK_LBU)
#undef BLOCK_PART_DIRECT
    op_sw: {
      // A word store with no load result in flight: the short RAM store when it applies, else the
      // full form from the start.
      if (short_word_store(r[op->d.rs] + op->d.imm)) BLOCK_NEXT();
      goto op_store;
    }
    op_beq:
      target = two_way_target(r[op->d.rs] == r[op->d.rt]);
      BLOCK_NEXT_NOTED();
    op_bne:
      target = two_way_target(r[op->d.rs] != r[op->d.rt]);
      BLOCK_NEXT_NOTED();
    op_branch: {
      const InterpDecoded &d = op->d;
      if (d.kind == IK_JR && jr_leaves_block(r[d.rs])) {
        i = op->index;
        goto leave;
      }
      target = fast_branch_target(r, d, pc + 4u * op->index);
      BLOCK_NEXT_NOTED();
    }
    op_end:
      if constexpr (kFast == kFastShadowed) again_quiet = false;
    end_mark: __attribute__((unused));
      if (repeating && !state_moved) {
        // Another pass of a block looping on itself that the last pass sent round again: the
        // context's PC, timing state and flags are as that pass left them, and the target's part
        // of the boundary test still holds. Only what a pass can change is tested again: the lines
        // an interrupt would need (after a device read, which may have raised one), the loop's
        // set-aside state for the fast-forward (read when the passes began; only the fast-forward
        // changes it, and the loop stays set aside while the clock is below its end), the budget
        // and the next device event. The pass is then accounted as the full end accounts it.
        const u64 end_clock = base + b.total;
        if (target == pc && end_clock < set_aside_until && g_interp_transfers_left != 0 &&
            (!device_read || chain_state_allows(ctx)) && n + 2 * nops - 3 < limit && g_psx_cyc_batch == 0 &&
            end_clock + b.total < psx_next_service_cycle) {
          psx_cycle_count = end_clock;
          base = end_clock;
          n += nops - 1;
          ++g_dirty_ram_insns_run;
          --g_interp_transfers_left;
          ++g_interp_whole_blocks;
          device_read = false;
          op = b.ops;
          if constexpr (kFast == kFastShadowed) {
            goto *pass_start;
          } else {
            goto *kHandlers[op->code];
          }
        }
      }
#undef BLOCK_REG_OPS
#undef BLOCK_NEXT_QUIET
#undef BLOCK_NEXT
#undef BLOCK_NEXT_NOTED
#undef BLOCK_SHADOW_NOTE
#undef BLOCK_SHADOW_BEFORE
    }
    // The whole block ran: its cycles and the timing state it leaves (a block that ends in the
    // state it started from, with no store that put another in place, only retires its last load).
    psx_cycle_count = base + b.total;
    n += nops - 1;
    ++g_dirty_ram_insns_run;
    if (!b.steady || state_moved) {
      std::memcpy(ctx->reg_delay, b.end_credits, 32);
      ctx->delay_reg = b.end_delay_reg;
      ctx->pending_load_reg = b.end_pending;
      ctx->pending_load_cycles = b.end_pending_cycles;
    }
    ctx->last_load_reg = b.end_last_load;
    g_unsupported_seen = 0;
    ctx->pc = target;
    if (const u32 jump_pc = pc + 4 * (nops - 2);
        __builtin_expect(b.ends_in_jump, 0) && jump_enters_overlay(jump_pc, target) && overlay_jump_serviced(ctx, jump_pc)) {
      pc = ctx->pc;
      *how = INTERP_RUN_TRANSFERRED;
      status = BLOCKS_ENDED;
      break;
    }
    // A block that branches back over itself may be a wait (`b .`, or a flag an interrupt sets).
    if (const u32 branch_pc = pc + 4 * (nops - 2); kFast == kFastPlain && target <= branch_pc) {
      if (const u32 skipped = poll_skip_at_backward_branch(ctx, branch_pc, target); skipped != 0) {
        n += skipped;
        plain_stores = block_plain_stores(ctx);
        plain_page = ~0u;
      }
    }
    pc = target;
    if (b.steady) again = &b;
    if (g_interp_transfers_left != 0 && n < limit && pc != ret && chain_state_allows(ctx) &&
        (pc == chained_to || chain_target_allows(pc))) {
      --g_interp_transfers_left;
      chained_to = pc;
      // A block looping on itself goes round again with the checks of the top of the loop made
      // here, where the block is at hand.
      if (&b == again && pc == b.pc && g_psx_cyc_batch == 0 && psx_cycle_count + b.total < psx_next_service_cycle &&
          n + nops - 2 < limit && (ret - pc - 4) >= 4u * (nops - 2)) {
        repeating = true;
        set_aside_until = ~0ull;
        if (kFast == kFastPlain) {
          // A loop the fast-forward watches goes through the full end of every pass.
          const u32 branch_pc = pc + 4 * (nops - 2);
          const PollSkipRejected &set_aside = g_poll_skip_rejected[(branch_pc >> 2) % POLL_SKIP_REJECT_SLOTS];
          const bool aside = set_aside.branch_pc == branch_pc &&
                             set_aside.until_cycle - psx_cycle_count - 1 < POLL_SKIP_STATIC_REJECT_CYCLES;
          set_aside_until = aside ? set_aside.until_cycle : 0;
        }
        goto run;
      }
      repeating = false;
      continue;
    }
    *how = INTERP_RUN_TRANSFERRED;
    status = BLOCKS_ENDED;
    break;
  leave:
    block_leave(ctx, b, i, base);
    n += i;
    pc += 4 * i;
    break;
  leave_after_store:
    // The timing state after the store is already in place, and so is the shadow (a quiet block's
    // notes before the store; the store's own note changes nothing then).
    psx_cycle_count = base + b.ops[i].cum_before;
    n += i;
    pc += 4 * i;
    break;
  }
  *pc_io = pc;
  *n_io = n;
  *cyc_io = cyc;
  return status;
}

// Runs from *pc_io while the instructions are ones it takes. STRAIGHT_ENDED: the run ended (*how
// is set, *pc_io is where to go on). STRAIGHT_GENERAL: the instruction at *pc_io is the general
// path's, with nothing of it done yet.
template <int kFast>
static INTERP_HOT_RUN int run_straight(PsxCpuContext *ctx, u32 *pc_io, u32 ret, u32 limit, u32 *n_io, int *how) {
  u32 pc = *pc_io;
  u32 n = *n_io;
  u32 cyc = s_block_cycles;
  s_block_cycles = 0;
  u32 *const r = ctx->gpr;
  int status = STRAIGHT_GENERAL;
  const bool icache_on = g_psx_icache_active != 0;
  bool quiet = false;

  // Sequential flow reads the words and their slots through two cursors. seq_left counts the
  // instructions until the next one that needs an end test: the return address, the budget or
  // the end of the code region, whichever comes first.
  const u8 *wp = nullptr;
  InterpDecoded *sp = nullptr;
  u32 mask = 0, seq_left = 0;
  // Set while pc's cache line is known to hold pc: the previous word of the same line was fetched
  // just before, and a line refill makes every later word of the line valid with it.
  bool line_hit = false;
  // Where the sequential stretch running now began, when it lies in overlay RAM (0: elsewhere).
  // Its words are marked as executed when the stretch ends, which keeps the marks out of the
  // per-instruction path.
  u32 mark_from = 0;
  auto enter = [&](u32 at) __attribute__((always_inline)) {
    const u8 *base;
    // KSEG2 holds no code: the general path reports it.
    if ((at & 0x1F800000u) == 0 && at < 0xC0000000u) {
      base = g_psx_ram;
      mask = 0x1FFFFCu;
      sp = g_interp_decoded_ram;
    } else if (((at & 0x1FFFFFFFu) - 0x1FC00000u) < 0x80000u) {
      base = memory_get_bios_ptr();
      mask = 0x7FFFCu;
      sp = g_interp_decoded_rom;
    } else {
      return false;
    }
    const u32 off = at & mask;
    wp = base + off;
    sp += off >> 2;
    u32 left = ((mask - off) >> 2) + 1;
    const u32 to_ret = ret - at;
    if (to_ret != 0 && (to_ret & 3) == 0 && (to_ret >> 2) < left) left = to_ret >> 2;
    if (limit - n < left) left = limit - n;
    seq_left = left;
    line_hit = false;
    mark_from = whole_marks_word(at) ? at : 0;
    return true;
  };
  if (kFast == kFastPlain && n < limit && block_may_start(pc) &&
      run_blocks<kFast>(ctx, &pc, ret, limit, &n, how, &cyc) == BLOCKS_ENDED) {
    s_block_cycles = cyc;
    *pc_io = pc;
    *n_io = n;
    return STRAIGHT_ENDED;
  }
  if (n >= limit || !enter(pc)) {
    s_block_cycles = cyc;
    *pc_io = pc;
    *n_io = n;
    return STRAIGHT_GENERAL;
  }
  auto icache_step = [&](u32 at) __attribute__((always_inline)) {
    if (!icache_on || (line_hit && (at & 0xC) != 0)) return;
    if (g_psx_icache_tv[(at >> 2) & 0x3FF] != at) psx_icache_fetch_miss(ctx, at);
    // Uncached fetches never fill a line.
    line_hit = at < 0xA0000000u;
  };
  // A register-only instruction's load-delay step, fetch and charge (its operation is the caller's).
  auto reg_only_charge = [&](u32 at, const InterpDecoded &x) __attribute__((always_inline)) {
    ld_pend_step_plain(ctx, x.written);
    icache_step(at);
    if (quiet) {
      ++cyc;
      return;
    }
    u8 &credit = ctx->reg_delay[ctx->delay_reg];
    if (credit != 0) {
      --credit;
    } else {
      ++cyc;
    }
    credit_update(ctx, x);
    quiet = timing_quiet(ctx);
  };

  for (;;) {
    u32 word;
    std::memcpy(&word, wp, 4);
    InterpDecoded *slot = sp;
    if (__builtin_expect(slot->tag != ~word, 0)) {
      ++g_interp_decode_misses;
      interp_decode(word, slot);
    }
    const InterpDecoded &d = *slot;
    if (kFast == kFastShadowed && (d.flags & IDF_PGXP)) break;
    const u32 rs = d.rs, rt = d.rt;

    if (d.flags & IDF_REG_ONLY) {
      reg_only_charge(pc, d);
      exec_reg_only(r, d);
    } else {
      switch (d.kind) {
        case IK_LW:
        case IK_LH:
        case IK_LHU:
        case IK_LB:
        case IK_LBU: {
          const u32 imm = d.imm;
          const u32 size_mask = d.kind == IK_LW ? 3u : (d.kind == IK_LB || d.kind == IK_LBU) ? 0u : 1u;
          if ((reg_after_ld_step(ctx, rs) + imm) & size_mask) goto general;
          if (__builtin_expect(s_ld_pend_armed, 0)) {
            if (s_ld_pend_age == 1) {
              apply_pending_load(ctx);
            } else {
              s_ld_pend_age = 1;
            }
          }
          const u32 old = r[rt];
          commit_local_cycles(cyc);
          icache_step(pc);
          const u32 addr = r[rs] + imm;
          u32 v;
          switch (d.kind) {
            case IK_LW: v = load_word_timed<kFast>(ctx, addr, rt, 1u << rs); break;
            case IK_LH: v = static_cast<u32>(static_cast<i32>(static_cast<i16>(load_half<kFast>(ctx, addr, rs, rt)))); break;
            case IK_LHU: v = load_half<kFast>(ctx, addr, rs, rt); break;
            case IK_LB: v = static_cast<u32>(static_cast<i32>(static_cast<i8>(psx_cyc_load_byte(ctx, addr, rt, 1u << rs)))); break;
            default: v = psx_cyc_load_byte(ctx, addr, rt, 1u << rs); break;
          }
          quiet = false;
          // The loaded value arrives one instruction late (rt 0 keeps nothing).
          if (rt != 0 && (v != old || (s_ld_pend_armed && s_ld_pend_rt == rt))) {
            if (s_ld_pend_armed && s_ld_pend_rt != rt) apply_pending_load(ctx);
            s_ld_pend_armed = 1;
            s_ld_pend_age = 0;
            s_ld_pend_rt = rt;
            s_ld_pend_val = v;
          }
          r[0] = 0;
          break;
        }
        case IK_SW:
        case IK_SH:
        case IK_SB: {
          const u32 imm = d.imm;
          const u32 size_mask = d.kind == IK_SW ? 3u : d.kind == IK_SH ? 1u : 0u;
          if ((reg_after_ld_step(ctx, rs) + imm) & size_mask) goto general;
          ld_pend_step_plain(ctx, d.written);
          commit_local_cycles(cyc);
          icache_step(pc);
          if (quiet) {
            charge_one_cycle_plain();
          } else {
            instruction_charge_fast(ctx);
            credit_update(ctx, d);
          }
          const u32 addr = r[rs] + imm;
          g_debug_last_store_pc = pc;
          if (d.kind == IK_SW) {
            ctx->write_word(addr, r[rt]);
          } else if (d.kind == IK_SH) {
            ctx->write_half(addr, static_cast<u16>(r[rt]));
          } else {
            ctx->write_byte(addr, static_cast<u8>(r[rt]));
          }
          r[0] = 0;
          break;
        }
        case IK_BEQ:
        case IK_BNE:
        case IK_BLEZ:
        case IK_BGTZ:
        case IK_REGIMM:
        case IK_J:
        case IK_JR: {
          if (d.kind == IK_JR && jr_leaves_block(reg_after_ld_step(ctx, rs))) goto general;
          ld_pend_step_plain(ctx, d.written);
          commit_local_cycles(cyc);
          icache_step(pc);
          if (quiet) {
            charge_one_cycle_plain();
          } else {
            instruction_charge_fast(ctx);
            credit_update(ctx, d);
          }
          const u32 target = fast_branch_target(r, d, pc);
          ++n;
          // The delay slot: register-only work runs here, anything else as the general path runs it.
          g_interp_ds_exception = 0;
          const u32 slot_pc = pc + 4;
          InterpDecoded scratch;
          const InterpDecoded *sd;
          if (seq_left > 1) {
            std::memcpy(&word, wp + 4, 4);
            InterpDecoded *next_slot = sp + 1;
            if (__builtin_expect(next_slot->tag != ~word, 0)) {
              ++g_interp_decode_misses;
              interp_decode(word, next_slot);
            }
            sd = next_slot;
          } else {
            sd = &interp_decoded_at(slot_pc, interp_fetch_any(ctx, slot_pc), &scratch);
          }
          if (sd->flags & IDF_REG_ONLY) {
            reg_only_charge(slot_pc, *sd);
            exec_reg_only(r, *sd);
            ++g_dirty_ram_insns_run;
          } else {
            // The general slot counts itself and may leave register-only cycles of its own.
            slot_exec<true, kFast>(ctx, slot_pc);
            quiet = false;
            cyc += s_block_cycles;
            s_block_cycles = 0;
          }
          if (g_interp_ds_exception == 0) ctx->pc = target;
          if (__builtin_expect(mark_from != 0, 0)) {
            mark_stretch_executed(mark_from, slot_pc + 4);
            mark_from = 0;
          }
          // Only a control transfer in a delay slot is refused in this mode; the console's outcome
          // is undefined and the branch has already chosen the next PC.
          g_unsupported_seen = 0;
          commit_local_cycles(cyc);
          if (jump_enters_overlay(pc, target) && g_interp_ds_exception == 0 && plain_jump(d) &&
              overlay_jump_serviced(ctx, pc)) {
            pc = ctx->pc;
            *how = INTERP_RUN_TRANSFERRED;
            status = STRAIGHT_ENDED;
            goto out;
          }
          if (kFast == kFastPlain && g_interp_ds_exception == 0 && ctx->pc <= pc)
            n += poll_skip_at_backward_branch(ctx, pc, ctx->pc);
          pc = ctx->pc;
          // Boundaries where the caller's check point would find nothing to do are crossed here.
          if (g_interp_transfers_left != 0 && n < limit && pc != ret && chain_past_boundary(ctx, pc)) {
            --g_interp_transfers_left;
            if (kFast == kFastPlain && block_may_start(pc) &&
                run_blocks<kFast>(ctx, &pc, ret, limit, &n, how, &cyc) == BLOCKS_ENDED) {
              status = STRAIGHT_ENDED;
              goto out;
            }
            quiet = false;
            if (enter(pc)) continue;
            goto out;
          }
          *how = INTERP_RUN_TRANSFERRED;
          status = STRAIGHT_ENDED;
          goto out;
        }
        default:
          goto general;
      }
    }
    ++n;
    pc += 4;
    wp += 4;
    ++sp;
    if (__builtin_expect(--seq_left == 0, 0)) {
      if (pc == ret) {
        *how = INTERP_RUN_RETURNED;
        status = STRAIGHT_ENDED;
        break;
      }
      if (pc == 0) {
        *how = INTERP_RUN_FELL_TO_ZERO;
        status = STRAIGHT_ENDED;
        break;
      }
      if (n >= limit) {
        *how = INTERP_RUN_BUDGET;
        status = STRAIGHT_ENDED;
        break;
      }
      // Sequential flow left the region's last word: the general path picks the next region.
      if ((pc & mask) == 0) break;
      const bool keep_line = line_hit;
      if (mark_from != 0) mark_stretch_executed(mark_from, pc);
      enter(pc);
      line_hit = keep_line;
    }
  }
general:
out:
  if (__builtin_expect(mark_from != 0, 0)) mark_stretch_executed(mark_from, pc);
  s_block_cycles = cyc;
  *pc_io = pc;
  *n_io = n;
  return status;
}

// The end sequential flow reaches at pc after n instructions (an INTERP_RUN_*), or -1 to go on.
static inline int run_end_at(u32 pc, u32 ret, u32 n, u32 limit) {
  if (pc == ret) return INTERP_RUN_RETURNED;
  if (pc == 0) return INTERP_RUN_FELL_TO_ZERO;
  if (n >= limit) return INTERP_RUN_BUDGET;
  return -1;
}

// Runs until an end (*how); returns the PC to go on at and adds the instructions run to *n_io.
template <int kFast>
static u32 run_loop(PsxCpuContext *ctx, u32 pc, u32 ret, int *how, u32 limit, u32 *n_io) {
  u32 n = *n_io;
  // Shadowed mode: where a block may start (the run's start and every control transfer).
  [[maybe_unused]] bool block_here = true;
  for (;;) {
    // With the precise-vertex shadow on, most instructions need its note: straight runs would stop
    // at nearly every one, so that mode keeps the per-instruction loop, and runs blocks whole where
    // it finds them, noting inside them.
    if (kFast == kFastPlain) {
      if (run_straight<kFast>(ctx, &pc, ret, limit, &n, how) == STRAIGHT_ENDED) break;
    } else if (kFast == kFastShadowed && block_here) {
      block_here = false;
      if (n < limit && block_may_start(pc)) {
        u32 cyc = s_block_cycles;
        s_block_cycles = 0;
        const int status = run_blocks<kFast>(ctx, &pc, ret, limit, &n, how, &cyc);
        s_block_cycles = cyc;
        if (status == BLOCKS_ENDED) break;
      }
    }
    // Sequential flow or a transfer that reached an address without code: the caller raises the
    // bus error (straight runs and blocks only cover RAM and the ROM).
    if (__builtin_expect(!interp_pc_has_code(pc), 0)) {
      *how = INTERP_RUN_NO_CODE;
      break;
    }
    u32 next;
    const u32 insn = interp_fetch_any(ctx, pc);
    InterpDecoded scratch;
    // The fast modes work on the slot itself: every field they need after a call that could run
    // other guest code (and so decode this word's slot again) is read before that call (the
    // shadow's note included). The hooks of the general mode read the word after such calls, so
    // it works on a copy.
    const InterpDecoded &slot = interp_decoded_at(pc, insn, &scratch);
    InterpDecoded copy;
    if (kFast == kFastOff) copy = slot;
    const InterpDecoded &d = kFast != kFastOff ? slot : copy;
    if (kFast && (d.flags & IDF_REG_ONLY)) {
      reg_only_step<kFast>(ctx, pc, d);
      ++n;
      pc += 4;
      if (const int end = run_end_at(pc, ret, n, limit); __builtin_expect(end >= 0, 0)) {
        *how = end;
        break;
      }
      continue;
    }
    const int result = execute_with_load_delay<true, kFast>(ctx, pc, d, &next);
    ++n;
    if (result != 0) {
      // Only a control transfer in a delay slot is refused in this mode (inside the branch that
      // owns the slot); the console's outcome is undefined, and the branch has already chosen
      // the next PC.
      g_unsupported_seen = 0;
      commit_block_cycles();
      if (kFast == kFastPlain && ctx->pc <= pc) n += poll_skip_at_backward_branch(ctx, pc, ctx->pc);
      pc = ctx->pc;
      // Boundaries where the caller's check point would find nothing to do are crossed here.
      if (g_interp_transfers_left != 0 && n < limit && pc != ret && chain_past_boundary(ctx, pc)) {
        --g_interp_transfers_left;
        block_here = true;
        continue;
      }
      *how = INTERP_RUN_TRANSFERRED;
      break;
    }
    pc = next;
    if (const int end = run_end_at(pc, ret, n, limit); __builtin_expect(end >= 0, 0)) {
      *how = end;
      break;
    }
  }
  *n_io = n;
  return pc;
}

u32 interp_run_whole_machine(PsxCpuContext *ctx, u32 pc, u32 ret, int *how, u32 limit) {
  u32 n = 0;
  const u64 slots_before = g_dirty_ram_insns_run;
  if (!fast_mode_ok())
    pc = run_loop<kFastOff>(ctx, pc, ret, how, limit, &n);
  else if (g_pgxp_active)
    pc = run_loop<kFastShadowed>(ctx, pc, ret, how, limit, &n);
  else
    pc = run_loop<kFastPlain>(ctx, pc, ret, how, limit, &n);
  commit_block_cycles();
  // Delay-slot instructions are counted where they run.
  g_standin_insns_run += n + (g_dirty_ram_insns_run - slots_before);
  return pc;
}

int interp_ld_pending_state() {
  if (!s_ld_pend_armed) return 0;
  return s_ld_pend_age == 0 ? 2 : 1;
}

u32 dirty_ram_ld_delay_flush(PsxCpuContext *ctx) {
  if (!s_ld_pend_armed) return 0;
  const u32 reg = s_ld_pend_rt;
  apply_pending_load(ctx);
  s_ld_pend_age = 0;
  s_ld_pend_rt = 0;
  s_ld_pend_val = 0;
  return reg;
}

void interp_ld_delay_discard() {
  s_ld_pend_armed = 0;
  s_ld_pend_age = 0;
  s_ld_pend_rt = 0;
  s_ld_pend_val = 0;
}

// Forgets the delay-slot context after an escape left a slot mid-way.
void interp_reset_transient_state() {
  g_interp_ds_branch_pc = 0;
  g_interp_ds_exception = 0;
}

int dirty_ram_word_looks_decodable(u32 word) {
  if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu) return 0;
  const u32 op = word >> 26;
  if (op == 0) {
    switch (word & 0x3F) {
      case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13:
      case 16: case 17: case 18: case 19: case 24: case 25: case 26: case 27:
      case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
        return 1;
      default:
        return 0;
    }
  }
  if (op == 1) {
    const u32 rt = (word >> 16) & 31;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  if (op >= 2 && op <= 16) return 1;
  switch (op) {
    case 18: case 32: case 33: case 34: case 35: case 36: case 37: case 38:
    case 40: case 41: case 42: case 43: case 46: case 48: case 50: case 56: case 58:
      return 1;
    default:
      return 0;
  }
}
