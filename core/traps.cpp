// CPU traps and dispatches to guest addresses without translated code.
#include "core/traps.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"
#include "core/env.h"
#include "core/exceptions.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "core/threads.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

// Services guest CPU traps and jumps to addresses that have no translated code. Critical-section
// and thread-change system calls are dealt with on the host, while other SYSCALLs enter the
// guest's own exception vector; BREAK, overflow and unaligned access format a report and halt. An
// unknown jump target is tried as a special return address, then as a small jump stub, and only
// then reported. Results travel back in ctx->pc, and the branch and jump addresses that callers
// leave in globals are consumed on entry, so each describes one trap only.
u32 g_pc0_reason = PSX_PC0_NONE;

constexpr u32 SR_IEC = 1u << 0;
constexpr u32 SR_BEV = 1u << 22;
constexpr u32 RAM_EXC_VECTOR = 0x80000080u;
constexpr u32 BIOS_EXC_VECTOR = 0xBFC00180u;
constexpr u32 EXCCODE_SYSCALL = 8;
constexpr u32 CAUSE_BD = 1u << 31;

u32 g_psx_syscall_branch_pc = 0;
// Physical address of a BIOS trampoline that is always a plain return.
constexpr u32 PHYS_RETURN_STUB = 0xE10;

// The text goes to the file before the halt, since nothing after the halt runs.
void trap_crash(const char *text) {
  psx_crash_txt_write(text);
  psx_fatal_halt(text);
}

int psx_syscall(PsxCpuContext *ctx) {
  // Taken here, so that no escape out of the trap leaves it set for the next one.
  const u32 branch = g_psx_syscall_branch_pc;
  g_psx_syscall_branch_pc = 0;
  const u32 a0 = ctx->gpr[4];
  u32 &sr = ctx->cop0[PSX_COP0_SR];
  switch (a0) {
    case 1:  // EnterCriticalSection: v0 = previous interrupt enable
      // Reads the enable bit before the next line clears it; in the other order v0 would be 0
      // every time and the guest could not tell whether interrupts had been on.
      ctx->gpr[2] = sr & SR_IEC;
      sr &= ~SR_IEC;
      g_pc0_reason = PSX_PC0_CRITICAL_SECTION;
      ctx->pc = 0;
      return 0;
    case 2:  // ExitCriticalSection
      ctx->gpr[2] = 0;
      // Sets both the global enable (bit 0) and the mask bit for the interrupt controller's line
      // (bit 10), since an interrupt needs both to be taken.
      sr |= 0x401u;
      g_pc0_reason = PSX_PC0_CRITICAL_SECTION;
      ctx->pc = 0;
      return 0;
    case 3:
      return psx_change_thread(ctx, ctx->gpr[5]);
    default:
      break;
  }
  // A zero word at the RAM vector counts as no handler installed, so the run stops here with the
  // SYSCALL's number and address.
  if (ctx->read_word(RAM_EXC_VECTOR) == 0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
    trap_crash(msg);
  }
  // In a delay slot the console restarts the branch: EPC names it and BD says so.
  ctx->cop0[PSX_COP0_EPC] = branch != 0 ? branch : ctx->pc;
  // Replaces only the exception code and BD, so the pending-interrupt bits survive. Code 8 shifted
  // by 2 gives 0x20, or 0x80000020 with BD set.
  ctx->cop0[PSX_COP0_CAUSE] =
      (ctx->cop0[PSX_COP0_CAUSE] & ~(0x7Cu | CAUSE_BD)) | (EXCCODE_SYSCALL << 2) | (branch != 0 ? CAUSE_BD : 0u);
  // Pushes the three-level mode stack in SR's low six bits: current moves to previous, previous to
  // old, and the new current pair is 0, meaning kernel mode with interrupts off. Low bits 0x05
  // become 0x14. RFE later shifts the pairs back.
  sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
  psx_dispatch(ctx, (sr & SR_BEV) ? BIOS_EXC_VECTOR : RAM_EXC_VECTOR);
  return 1;
}

void psx_break(PsxCpuContext *, u32 code, u32 pc) {
  char msg[64];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
  trap_crash(msg);
}

void psx_arith_overflow(PsxCpuContext *ctx) {
  char msg[48];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx->pc);
  trap_crash(msg);
}

// snprintf returns the length it wanted, which may exceed the buffer, so each append first checks
// that n is still inside it. The table dump covers eleven words, ending just before the mask word
// at 0x800DFF0C.
void psx_unaligned_access(PsxCpuContext *ctx, u32 address, u32 pc) {
  static char msg[1024];
  int n = std::snprintf(msg, sizeof msg,
                        "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                        "  Callback table at 0x800DFEE0:",
                        address, pc, ctx->gpr[31], ctx->gpr[2], ctx->gpr[4], ctx->gpr[25], 1);
  for (u32 i = 0; i <= 10 && n > 0 && n < static_cast<int>(sizeof msg); ++i)
    n += std::snprintf(msg + n, sizeof msg - static_cast<size_t>(n), " [%u]=0x%08X", i,
                       ctx->read_word(0x800DFEE0u + 4 * i));
  if (n > 0 && n < static_cast<int>(sizeof msg))
    std::snprintf(msg + n, sizeof msg - static_cast<size_t>(n), "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  ctx->read_word(0x800DFF0Cu), ctx->gpr[16], ctx->gpr[17], ctx->gpr[18]);
  trap_crash(msg);
}

// Widens a 16-bit immediate as the CPU does: 0xFFFC becomes 0xFFFFFFFC, and 0x00A0 stays 0xA0.
static u32 sext16(u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<i16>(v & 0xFFFFu))); }
static u32 op_of(u32 w) { return w >> 26; }
static u32 rs_of(u32 w) { return (w >> 21) & 31u; }
static u32 rt_of(u32 w) { return (w >> 16) & 31u; }
static u32 rd_of(u32 w) { return (w >> 11) & 31u; }
static bool is_jr(u32 w, u32 rs) { return op_of(w) == 0 && (w & 0x3Fu) == 8 && rs_of(w) == rs; }
static bool is_jr_any(u32 w) { return op_of(w) == 0 && (w & 0x3Fu) == 8; }

// Tiny jump stubs that guest code leaves at addresses without translated code.
static bool emulate_stub(PsxCpuContext *ctx, u32 address) {
  // The context is written only once a whole pattern has matched, so a false result leaves it as
  // it was for the caller's report.
  const u32 w0 = ctx->read_word(address);
  const u32 w1 = ctx->read_word(address + 4);
  const u32 w2 = ctx->read_word(address + 8);
  // J keeps the top four bits of its own address and supplies the rest: 0x08008000 found at
  // 0x80010000 leads to 0x80020000.
  if (op_of(w0) == 2) {
    ctx->pc = (address & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
    return true;
  }
  if (is_jr_any(w0)) {
    ctx->pc = ctx->gpr[rs_of(w0)];
    return true;
  }
  if (op_of(w0) == 9 && rs_of(w0) == 0 && is_jr(w1, rt_of(w0))) {
    // The BIOS call stub: load 0xA0/0xB0/0xC0, jump, function number in the delay slot.
    if (op_of(w2) == 9 && rs_of(w2) == 0 && rt_of(w2) != 0) ctx->gpr[rt_of(w2)] = sext16(w2);
    ctx->pc = sext16(w0);
    return true;
  }
  if (op_of(w0) == 15) {
    const u32 rt = rt_of(w0);
    u32 target;
    // ADDIU adds a signed low half while ORI merges it unsigned, so they need separate arithmetic:
    // with upper half 0x8002 and lower half 0x8000, ADDIU gives 0x80018000 and ORI 0x80028000.
    if (op_of(w1) == 9 && rs_of(w1) == rt && rt_of(w1) == rt) target = (w0 << 16) + sext16(w1);
    else if (op_of(w1) == 13 && rs_of(w1) == rt && rt_of(w1) == rt) target = (w0 << 16) | (w1 & 0xFFFFu);
    else return false;
    if (is_jr(w2, rt)) {
      ctx->pc = target;
      return true;
    }
    // Jump table: sll rd, rx, 2; add(u) rt, rt, rd; lw rt, off(rt); jr rt.
    const u32 w3 = ctx->read_word(address + 12);
    const u32 w4 = ctx->read_word(address + 16);
    const u32 w5 = ctx->read_word(address + 20);
    if (!(op_of(w2) == 0 && (w2 & 0x3Fu) == 0 && ((w2 >> 6) & 31u) == 2)) return false;
    const u32 rd = rd_of(w2);
    const u32 rx = rt_of(w2);
    // The table base and the scaled index may be added in either operand order, but the sum must
    // land in rt, which the following load uses as its base.
    const bool add = op_of(w3) == 0 && ((w3 & 0x3Fu) == 0x20 || (w3 & 0x3Fu) == 0x21) && rd_of(w3) == rt &&
                     ((rs_of(w3) == rt && rt_of(w3) == rd) || (rs_of(w3) == rd && rt_of(w3) == rt));
    if (!add) return false;
    if (!(op_of(w4) == 0x23 && rs_of(w4) == rt && rt_of(w4) == rt)) return false;
    bool jr = is_jr(w5, rt);
    // Accepts one NOP between the load and the jump, which fills the load delay slot before rt is
    // used.
    if (!jr && w5 == 0) jr = is_jr(ctx->read_word(address + 24), rt);
    if (!jr) return false;
    ctx->pc = ctx->read_word(target + 4 * ctx->gpr[rx]);
    return true;
  }
  return false;
}

// Besides the registers, the report lists recent dispatches and the RAM words that hold the bad
// target, which helps find where the wild pointer was stored.
[[noreturn]] static void misaligned_fatal(PsxCpuContext *ctx, u32 address, u32 physical) {
  static char msg[16384];
  size_t n = 0;
  // Clamps n to the last byte on truncation; otherwise sizeof msg - n would wrap to a huge size in
  // the next call. Negative error results are ignored.
  auto add = [&](int w) { if (w > 0) n += static_cast<size_t>(w); if (n >= sizeof msg) n = sizeof msg - 1; };
  add(std::snprintf(msg, sizeof msg,
                    "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                    "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                    "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                    "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                    address, address & ~3u, physical, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2], ctx->gpr[4],
                    ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR],
                    ctx->cop0[PSX_COP0_CAUSE]));
  const u64 total = g_psx_debug_hooks.crash_trace_dispatch_seq_get();
  const u64 shown = total < 32 ? total : 32;
  add(std::snprintf(msg + n, sizeof msg - n, "\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(shown),
                    static_cast<unsigned long long>(total)));
  // Prints oldest first: with 100 dispatches recorded, entries 68 to 99 appear.
  for (u64 i = 0; i < shown && n + 64 < sizeof msg; ++i)
    add(std::snprintf(msg + n, sizeof msg - n, "    [%3d] 0x%08X\n", static_cast<int>(i),
                      g_psx_debug_hooks.crash_trace_dispatch_ring_get(static_cast<u16>(total - shown + i))));
  const u32 values[2] = {address, address & ~3u};
  const u8 *ram = memory_get_ram_ptr();
  for (int v = 0; v < 2 && n + 128 < sizeof msg; ++v) {
    if (v == 1 && values[1] == values[0]) break;
    add(std::snprintf(msg + n, sizeof msg - n, "\n  RAM scan for 0x%08X:\n", values[v]));
    int found = 0;
    // Stops after 16 hits or when fewer than about 64 bytes remain, so a common value cannot crowd
    // out the rest of the report.
    for (u32 i = 0; ram && i < PSX_RAM_SIZE / 4 && found < 16 && n + 64 < sizeof msg; ++i) {
      u32 w;
      std::memcpy(&w, ram + 4 * i, 4);
      if (w != values[v]) continue;
      add(std::snprintf(msg + n, sizeof msg - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + 4 * i, w));
      ++found;
    }
    if (!found) add(std::snprintf(msg + n, sizeof msg - n, "    (not found in 2MB PSX RAM)\n"));
  }
  trap_crash(msg);
}

static int fail_fast_unknown_dispatch() {
  static int cache = -1;
  return psx_env_flag("PSX_FAIL_FAST_UNKNOWN_DISPATCH", &cache, PsxEnvRule::OnUnlessZero);
}

u32 g_psx_unknown_dispatch_jump_pc = 0;

static u64 s_sentinel_reaches = 0;
static u64 s_async_rfe_resumes = 0;

void psx_unknown_dispatch(PsxCpuContext *ctx, u32 address, u32 physical) {
  // Taken before any exit, including the long jump below, so a stale address cannot be blamed for
  // a later dispatch.
  const u32 jump_pc = g_psx_unknown_dispatch_jump_pc;
  g_psx_unknown_dispatch_jump_pc = 0;
  // Address 0 holds no code anyone calls: a jump there is a null function pointer, reported like
  // any other target without code rather than ended quietly as if the caller had returned.
  if (address == PSX_EXC_SENTINEL_PC) {
    // Inside a handler the sentinel means the handler is done, and the long jump drops its host
    // frames instead of returning through them.
    if (psx_get_in_exception()) {
      ctx->pc = 0;
      psx_exception_longjmp();
    }
    ++s_sentinel_reaches;
    // Outside a handler, a nonzero resume PC says where the interrupted guest code continues; it
    // is left set here.
    if (g_async_rfe_resume_pc != 0) {
      ++s_async_rfe_resumes;
      ctx->pc = g_async_rfe_resume_pc;
      return;
    }
    if (physical == PHYS_RETURN_STUB) {
      ctx->pc = 0;
      return;
    }
  } else if (physical == PHYS_RETURN_STUB) {
    ctx->pc = 0;
    return;
  } else if (address & 3u) {
    misaligned_fatal(ctx, address, physical);
  }
  // Misaligned targets have already halted, so the stub's instruction words are read from an
  // aligned address. On a match ctx->pc holds the stub's destination.
  if (address != 0 && emulate_stub(ctx, address)) return;

  // Recorded before the fail-fast check, so the dispatch is logged whether the run halts or goes
  // on.
  g_psx_debug_hooks.psx_unknown_dispatch_record(address, physical, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
  if (fail_fast_unknown_dispatch()) {
    psx_crash_trace_dump("fail_fast_unknown_dispatch");
    char site[40] = "";
    if (jump_pc != 0) std::snprintf(site, sizeof site, " from PC=0x%08X sp=0x%08X", jump_pc, ctx->gpr[29]);
    static char msg[640];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X%s \xE2\x80\x94 see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                  "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  address, physical, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5], site);
    trap_crash(msg);
  }
  // With fail-fast off, the jump acts like a call that returned at once with the registers
  // untouched; the reason code distinguishes it from other endings with pc 0.
  g_pc0_reason = PSX_PC0_UNKNOWN_DISPATCH;
  ctx->pc = 0;
}
