// Exact fast-forward of a guest poll loop (see poll_skip.h).
//
// The loop is watched at its backward branch. The first time round the machine is recorded; the
// next time round it is compared: with the same registers, timing state, interrupt lines and
// device catch-up point, and no store, the pass just run is the pass every later one will run
// until a device is next brought up to date. Passes are then taken whole, ending far enough
// before that service that no pass could have met it (or the charge batching that looks ahead to
// it); the passes after that run as usual.
#include "overlay/poll_skip.h"

#include <cstring>

#include "core/clock.h"
#include "core/debug_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "core/timed_loads.h"
#include "devices/sio.h"
#include "overlay/interp.h"

int g_poll_skip_enabled = 1;
u64 g_poll_skip_passes = 0;
u64 g_poll_skip_cycles = 0;
PollSkipRejected g_poll_skip_rejected[POLL_SKIP_REJECT_SLOTS] = {};

namespace {

constexpr u32 kIStatPhys = 0x1F801070u;
constexpr u32 kScratchpadPhys = 0x1F800000u;
constexpr u32 kScratchpadLast = 0x1F8003FFu;
// The charge batching looks this many cycles ahead to the next service (its batch cap); passes
// stop at least this far, plus one pass, before it.
constexpr u64 kServiceMargin = 64;
// A loop whose state still differs after this many passes is set aside until the next service.
constexpr u32 kMaxSettlePasses = 4;

// What the loop's body is, once its words are checked.
struct LoopShape {
  u32 branch_pc = 0;
  u32 target = 0;
  u32 insns = 0;      // per pass, delay slot included
  u32 port_loads = 0; // loads of I_STAT / I_MASK per pass
  bool ok = false;
};

// The machine as the loop's branch left it.
struct Mark {
  PsxCpuContext ctx;
  u64 cycle;
  u64 synced;
  u64 next_service;
  u64 stores;
  u64 mmio;
  u32 i_stat;
  u32 i_mask;
};

LoopShape s_shape;
Mark s_mark;
bool s_have_mark = false;
u32 s_settle = 0;
// Cycles of the last pass that left the machine unchanged (0: none yet). A pass that fetched
// some of its words into the instruction cache costs more than the passes after it, which find
// them there: passes are taken whole only after two in a row cost the same.
u64 s_same_period = 0;

inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 simm(u32 w) { return static_cast<u32>(static_cast<i32>(static_cast<int16_t>(w & 0xFFFF))); }

inline bool is_ram_addr(u32 a) { return ((a & 0x1F800000u) | (a & (a << 1) & 0x80000000u)) == 0; }

// Register-only instructions that can neither trap nor wait: the destination, or -1 when the
// word is not one of them. (Register 0 as destination is fine: it stays 0.)
int alu_dest(u32 w) {
  const u32 op = w >> 26;
  if (op == 0) {
    switch (w & 0x3F) {
      case 0: case 2: case 3: case 4: case 6: case 7:          // shifts
      case 33: case 35: case 36: case 37: case 38: case 39:    // ADDU SUBU AND OR XOR NOR
      case 42: case 43:                                        // SLT SLTU
        return static_cast<int>(rd_of(w));
      default:
        return -1;
    }
  }
  if (op >= 9 && op <= 15) return static_cast<int>(rt_of(w));  // ADDIU SLTI SLTIU ANDI ORI XORI LUI
  return -1;
}

// LB LH LW LBU LHU: the access width, or 0.
u32 load_width(u32 w) {
  switch (w >> 26) {
    case 32: case 36: return 1;
    case 33: case 37: return 2;
    case 35: return 4;
    default: return 0;
  }
}

// The branch closing the loop: a conditional branch or J whose target is the loop's start.
bool closes_loop(u32 w, u32 pc, u32 target) {
  const u32 op = w >> 26;
  if (op == 2) return (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == target;
  const bool conditional = (op >= 4 && op <= 7) || (op == 1 && (rt_of(w) == 0 || rt_of(w) == 1));
  return conditional && pc + 4 + (simm(w) << 2) == target;
}

u32 ram_word(u32 pc) {
  u32 w;
  std::memcpy(&w, memory_get_ram_ptr() + (pc & (PSX_RAM_SIZE - 1)), 4);
  return w;
}

// Checks the loop's words and where its loads go, given the registers at the loop's start.
LoopShape shape_of(const PsxCpuContext *ctx, u32 branch_pc, u32 target) {
  LoopShape s;
  s.branch_pc = branch_pc;
  s.target = target;
  if ((target & 3) != 0 || !is_ram_addr(target) || !is_ram_addr(branch_pc + 4)) return s;
  if (!closes_loop(ram_word(branch_pc), branch_pc, target)) return s;
  u32 written = 0;
  for (u32 pc = target; pc != branch_pc + 8; pc += 4) {
    if (pc == branch_pc) continue;
    const int d = alu_dest(ram_word(pc));
    if (d > 0) written |= 1u << d;
    else if (d < 0 && load_width(ram_word(pc)) == 0) return s;
  }
  for (u32 pc = target; pc != branch_pc + 8; pc += 4) {
    const u32 w = ram_word(pc);
    const u32 width = load_width(w);
    if (width == 0) continue;
    // The address must be the same every pass, known from the registers at the start.
    if (written & (1u << rs_of(w))) return s;
    const u32 addr = ctx->gpr[rs_of(w)] + simm(w);
    if ((addr & (width - 1)) != 0 || addr >= 0xC0000000u) return s;
    const u32 phys = addr & 0x1FFFFFFFu;
    if (is_ram_addr(addr) || (phys >= kScratchpadPhys && phys <= kScratchpadLast)) {
      if (rt_of(w) != 0) written |= 1u << rt_of(w);
      continue;
    }
    if ((phys & ~7u) != kIStatPhys) return s;
    ++s.port_loads;
    if (rt_of(w) != 0) written |= 1u << rt_of(w);
  }
  s.insns = (branch_pc - target) / 4 + 2;
  s.ok = true;
  return s;
}

void drop_mark() {
  s_have_mark = false;
  s_same_period = 0;
}

void set_aside(u32 branch_pc, u64 until_cycle) {
  g_poll_skip_rejected[(branch_pc >> 2) % POLL_SKIP_REJECT_SLOTS] = {branch_pc, until_cycle};
  drop_mark();
  s_shape = LoopShape{};
}

void reject_static(u32 branch_pc) { set_aside(branch_pc, psx_cycle_count + POLL_SKIP_STATIC_REJECT_CYCLES); }

// Until the next service; a catch-up that comes earlier (a port read) leaves the loop set aside
// a little longer, which costs only the fast-forward.
void reject(u32 branch_pc) { set_aside(branch_pc, psx_next_service_cycle); }

// Everything outside the loop's own registers that a pass may not change or depend on: an
// interrupt or switch due, any watch or recording that sees single accesses, the serial port
// ticking at I_STAT reads, open charge batches.
bool machine_quiet(const PsxCpuContext *ctx) {
  // A line the status register masks is not taken in any pass: the loop has no store and no
  // coprocessor write that could unmask it.
  if (psx_irq_deliverable(ctx) || (ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) != 0) return false;
  if (psx_defer_switch_pending()) return false;
  if (g_psx_cyc_batch != 0 || g_psx_cyc_local_acc != nullptr || g_psx_cycle_fast_limit != 0) return false;
  if (psx_in_device_service || g_event_step_conservative || g_ls_replay_active || g_ls_mode != 0 || g_ds_recording)
    return false;
  if (g_ram_read_watch_active || g_shadow_mmio_watch) return false;
  if (interp_ld_pending_state() != 0) return false;
  if (s_shape.port_loads != 0 && !sio_port_idle()) return false;
  return psx_next_service_cycle != 0;
}

void take_mark(const PsxCpuContext *ctx) {
  s_mark.ctx = *ctx;
  s_mark.cycle = psx_cycle_count;
  s_mark.synced = s_devices_synced_cycle;
  s_mark.next_service = psx_next_service_cycle;
  s_mark.stores = g_guest_store_count;
  s_mark.mmio = g_mmio_access_count;
  s_mark.i_stat = i_stat;
  s_mark.i_mask = i_mask;
  s_have_mark = true;
}


}  // namespace

void poll_skip_reset() {
  drop_mark();
  s_shape = LoopShape{};
  s_settle = 0;
  for (PollSkipRejected &r : g_poll_skip_rejected) r = PollSkipRejected{};
}

u32 poll_skip_consider(PsxCpuContext *ctx, u32 branch_pc, u32 target) {
  if (!g_poll_skip_enabled) return 0;
  if (branch_pc - target >= POLL_SKIP_MAX_LOOP_BYTES) {
    reject_static(branch_pc);
    return 0;
  }
  if (!s_shape.ok || s_shape.branch_pc != branch_pc || s_shape.target != target) {
    s_shape = shape_of(ctx, branch_pc, target);
    drop_mark();
    s_settle = 0;
    if (!s_shape.ok) {
      reject_static(branch_pc);
      return 0;
    }
  }
  if (!machine_quiet(ctx)) {
    drop_mark();
    return 0;
  }
  // A device service since the mark changes what the loads may return: start again from here.
  if (!s_have_mark || s_mark.synced != s_devices_synced_cycle || s_mark.next_service != psx_next_service_cycle) {
    drop_mark();
    take_mark(ctx);
    return 0;
  }
  const u64 period = psx_cycle_count - s_mark.cycle;
  const bool same = period != 0 && g_guest_store_count == s_mark.stores && i_stat == s_mark.i_stat &&
                    i_mask == s_mark.i_mask && g_mmio_access_count - s_mark.mmio == s_shape.port_loads &&
                    std::memcmp(&s_mark.ctx, ctx, sizeof *ctx) == 0;
  if (!same) {
    // Load timing and the first values read take a pass or two to settle.
    if (++s_settle >= kMaxSettlePasses) {
      reject(branch_pc);
      return 0;
    }
    drop_mark();
    take_mark(ctx);
    return 0;
  }
  if (period != s_same_period) {
    if (++s_settle >= kMaxSettlePasses) {
      reject(branch_pc);
      return 0;
    }
    s_same_period = period;
    take_mark(ctx);
    return 0;
  }
  // The load addresses are checked again against the registers every pass starts from now.
  s_shape = shape_of(ctx, branch_pc, target);
  if (!s_shape.ok) {
    reject_static(branch_pc);
    return 0;
  }
  const u64 now = psx_cycle_count;
  const u64 stop = psx_next_service_cycle;
  u64 passes = 0;
  if (stop > now + period + kServiceMargin) passes = (stop - now - period - kServiceMargin) / period;
  // The instruction count of a run stays within 32 bits.
  const u64 max_passes = 0x10000000u / s_shape.insns;
  if (passes > max_passes) passes = max_passes;
  if (passes == 0) {
    take_mark(ctx);
    return 0;
  }
  s_settle = 0;
  psx_cycle_count = now + passes * period;
  g_mmio_access_count += passes * s_shape.port_loads;
  g_poll_skip_passes += passes;
  g_poll_skip_cycles += passes * period;
  take_mark(ctx);
  return static_cast<u32>(passes * s_shape.insns);
}
