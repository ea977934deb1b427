// The shadow comparison: a dispatch of a compiled overlay function interprets the guest code on
// the real context while its memory accesses are recorded, then replays the native code on a copy
// of the starting context with memory answered from the record, and compares the two end states.
// A native function that differs in anything is never run natively again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/debug_state.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/overlay_state.h"
#include "devices/gte/gte_projection.h"
#include "overlay/interp.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/lockstep/lockstep.h"

// Gates the whole comparison. It is set by overlay_loader_set_diff_mode or the environment, read
// by overlay_shadow_gate, and cleared by overlay_shadow_reset.
int g_overlay_diff_mode = 0;

namespace {

// One stored divergence. The trace_ fields describe the first memory access that did not match.
// The cycle fields count from the start of the run, not from boot.
struct ShadowDivergence {
  u64 seq;
  u32 addr;
  i32 kind, index;
  i64 cycle_native, cycle_interp;
  u32 trace_ops, replay_ops;
  i32 trace_kind;
  u32 trace_pc, trace_addr, trace_expected, trace_actual;
  i32 reg;
  u32 reg_native, reg_interp;
  i32 hi, lo;
  i64 ram_off;
  u32 ram_native, ram_interp;
};

constexpr int kDivCap = 512;
// Limits how many of the kDivCap slots one entry address can take, so a function that differs on
// each call cannot crowd out others. At 16 each, 32 different functions fill the 512 slots.
constexpr int kDivPerEntry = 16;
constexpr u32 kMaxPasses = 32;
constexpr int kContinueCap = 8192;

// Address filter as it was given, segment bits included; 0 means no filter. Readers mask it before
// comparing it with physical addresses.
u32 s_diff_addr = 0;
int s_in_shadow = 0;
// Set only while the native part runs. Being null or not is how the escape and thread-switch paths
// tell the interpreted part from the native part.
OverlayCandidate *s_shadow_cand = nullptr;
// The setjmp epoch when the run began. overlay_shadow_escape compares a jump's target epoch with
// it to decide whether the run is being abandoned.
u64 s_shadow_epoch = 0;
int s_shadow_scheduler_bail = 0;

// What the run changes and gives back.
struct SaveArea {
  OverlayDispatchSwitches switches;
  int mmio_watch, exec_phase, call_bail;
  u32 current_func;
} s_save;

u64 s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0;
u32 s_shadow_escapes = 0, s_shadow_escapes_native = 0;

ShadowDivergence s_sdiv[kDivCap];
int s_sdiv_n = 0;

int s_detail_captured = 0;
u32 s_detail_addr = 0;
u32 s_detail_nat_gpr[32], s_detail_int_gpr[32];
u32 s_detail_nat_hi = 0, s_detail_nat_lo = 0, s_detail_int_hi = 0, s_detail_int_lo = 0;

const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The result of compare: index is the array position for register-like kinds and -1 otherwise. The
// two values are cut to 32 bits.
struct Difference {
  int kind = 0, index = -1;
  u32 native = 0, interp = 0;
};

// The first difference in the order the kinds are numbered; kind 0 when the states agree.
Difference compare(const PsxCpuContext &n, const PsxCpuContext &i, u64 native_cycles, u64 interp_cycles) {
  // Builds the result for one field. Values wider than 32 bits, such as cycle counts, keep only
  // their low half, but the inequality has already been tested at full width.
  auto one = [](int kind, int index, u64 a, u64 b) {
    Difference d;
    d.kind = kind;
    d.index = index;
    d.native = static_cast<u32>(a);
    d.interp = static_cast<u32>(b);
    return d;
  };
  if (n.pc != i.pc) return one(1, -1, n.pc, i.pc);
  for (int r = 0; r < 32; ++r)
    if (n.gpr[r] != i.gpr[r]) return one(2, r, n.gpr[r], i.gpr[r]);
  if (n.hi != i.hi) return one(3, -1, n.hi, i.hi);
  if (n.lo != i.lo) return one(4, -1, n.lo, i.lo);
  for (int r = 0; r < 32; ++r)
    if (n.cop0[r] != i.cop0[r]) return one(5, r, n.cop0[r], i.cop0[r]);
  for (int r = 0; r < 32; ++r)
    if (n.cop2_data[r] != i.cop2_data[r]) return one(6, r, n.cop2_data[r], i.cop2_data[r]);
  for (int r = 0; r < 32; ++r)
    if (n.cop2_ctrl[r] != i.cop2_ctrl[r]) return one(7, r, n.cop2_ctrl[r], i.cop2_ctrl[r]);
  if (n.muldiv_ready_cycle != i.muldiv_ready_cycle) return one(8, -1, n.muldiv_ready_cycle, i.muldiv_ready_cycle);
  if (n.gte_ready_cycle != i.gte_ready_cycle) return one(9, -1, n.gte_ready_cycle, i.gte_ready_cycle);
  for (int b = 0; b < 32; ++b)
    if (n.reg_delay[b] != i.reg_delay[b]) return one(10, b, n.reg_delay[b], i.reg_delay[b]);
  if (n.delay_reg != i.delay_reg) return one(11, -1, n.delay_reg, i.delay_reg);
  if (n.last_load_reg != i.last_load_reg) return one(12, -1, n.last_load_reg, i.last_load_reg);
  if (n.pending_load_reg != i.pending_load_reg) return one(13, -1, n.pending_load_reg, i.pending_load_reg);
  if (n.pending_load_cycles != i.pending_load_cycles) return one(14, -1, n.pending_load_cycles, i.pending_load_cycles);
  // Cycles come last, so a timing difference is reported as kind 15 only when the whole register
  // and delay state agrees.
  if (native_cycles != interp_cycles) return one(15, -1, native_cycles, interp_cycles);
  return {};
}

// Puts back everything saved at the start of a run, the interrupt-check counts included. This is
// the way out for an abandoned run; a run that ends normally goes through finish in
// run_shadow_diff, which keeps the counts.
void restore_save_area() {
  overlay_dispatch_set_switches(s_save.switches);
  g_shadow_mmio_watch = s_save.mmio_watch;
  exec_phase_set(s_save.exec_phase);
  g_psx_call_bail = s_save.call_bail;
  g_debug_current_func_addr = s_save.current_func;
}

// The result of the recording and of the replay, for the divergence record.
struct TraceReport {
  u32 trace_ops = 0, replay_ops = 0;
  int kind = 0;
  u32 pc = 0, addr = 0, expected = 0, actual = 0;
};

// Marks the candidate, captures register detail for the first divergence and appends a record if
// there is room. The candidate is marked and the total counted before any limit is tested, so a
// full table loses only the record.
void record_divergence(OverlayCandidate &c, const Difference &d, i64 native_cycles, i64 interp_cycles,
                       const TraceReport &t, const PsxCpuContext &nat, const PsxCpuContext &intp, bool bail) {
  ++s_shadow_divs;
  // The count of clean runs starts again, so in comparison mode the gate keeps choosing this
  // candidate rather than letting it reach kMaxPasses.
  c.diff_passes = 0;
  c.device_touch = 1;
  // Only a native part that was stopped at a thread switch is blacklisted here. s_valid_count
  // drops only if the candidate was valid, since a stale one is no longer counted, and the nonzero
  // test keeps the unsigned count from wrapping.
  if (bail && c.state != 2) {
    if (c.state == 0 && s_valid_count) --s_valid_count;
    c.state = 2;
    loader_log("blacklist shadow scheduler divergence 0x%08X", c.entry);
  }
  // Both full register sets are kept for the first divergence only. Later ones leave them alone
  // until overlay_shadow_reset clears the flag.
  if (!s_detail_captured) {
    s_detail_captured = 1;
    s_detail_addr = c.entry;
    std::memcpy(s_detail_nat_gpr, nat.gpr, sizeof s_detail_nat_gpr);
    std::memcpy(s_detail_int_gpr, intp.gpr, sizeof s_detail_int_gpr);
    s_detail_nat_hi = nat.hi;
    s_detail_nat_lo = nat.lo;
    s_detail_int_hi = intp.hi;
    s_detail_int_lo = intp.lo;
  }
  if (s_sdiv_n >= kDivCap) return;
  int same = 0;
  for (int k = 0; k < s_sdiv_n; ++k) same += s_sdiv[k].addr == c.entry;
  if (same >= kDivPerEntry) return;
  ShadowDivergence &r = s_sdiv[s_sdiv_n++];
  std::memset(&r, 0, sizeof r);
  r.seq = s_shadow_calls;
  r.addr = c.entry;
  r.kind = d.kind;
  // Only the array kinds carry an index: 2 general, 5 cop0, 6 and 7 cop2, 10 register delay. For
  // example, a difference in gpr[4] gives kind 2, index 4 and reg 4, while one in cop0[12] gives
  // kind 5, index 12 and reg -1.
  r.index = (d.kind == 2 || d.kind == 5 || d.kind == 6 || d.kind == 7 || d.kind == 10) ? d.index : -1;
  r.cycle_native = native_cycles;
  r.cycle_interp = interp_cycles;
  r.trace_ops = t.trace_ops;
  r.replay_ops = t.replay_ops;
  r.trace_kind = t.kind;
  r.trace_pc = t.pc;
  r.trace_addr = t.addr;
  r.trace_expected = t.expected;
  r.trace_actual = t.actual;
  r.reg = d.kind == 2 ? d.index : -1;
  // Despite the field names, these hold the differing values of whatever kind was found. For kind
  // 1 they are the two pc values.
  r.reg_native = d.native;
  r.reg_interp = d.interp;
  r.hi = d.kind == 3;
  r.lo = d.kind == 4;
  // End states are compared without looking at RAM, so no offset is known. A wrong store shows up
  // in the trace fields instead.
  r.ram_off = -1;
}

// Closes a run whose stack frame was left by a long jump, so none of the ending code in
// run_shadow_diff will execute. It ends recording and replay alike because the jump can come from
// either part, and it must clear s_in_shadow, or the gate would refuse whole-function comparisons
// from then on.
void shadow_escape_cleanup() {
  const bool native_running = s_shadow_cand != nullptr;
  // A jump out of the native part throws away the clean-run count. During the interpreted part the
  // candidate pointer is null, and the jump says nothing about the native code.
  if (native_running) {
    s_shadow_cand->diff_passes = 0;
    s_shadow_cand->device_touch = 1;
  }
  gte_replay_side_effects_end();
  psx_cycle_replay_end();
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++s_shadow_escapes;
  if (native_running) {
    ++s_shadow_escapes_native;
    gte_precision_speculative_end();
  }
  s_in_shadow = 0;
  s_shadow_cand = nullptr;
  restore_save_area();
}

// Only the first character is tested: unset, empty and anything starting with 0 mean off, while
// any other text means on.
bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && *v != '0';
}

}  // namespace

void overlay_loader_set_diff_mode(int on) { g_overlay_diff_mode = on != 0; }
int overlay_loader_get_diff_mode() { return g_overlay_diff_mode; }
int overlay_shadow_in_progress() { return s_in_shadow; }

// Treats ranges as half open, so touching is not overlapping. With a at 0x100 for 0x20 bytes and b
// at 0x120, the second test is 0x120 < 0x120 and fails.
static bool ranges_overlap(const OverlayCandidate &a, const OverlayCandidate &b) {
  for (int i = 0; i < a.range_count; ++i)
    for (int j = 0; j < b.range_count; ++j)
      if (a.start[i] < b.start[j] + b.length[j] && b.start[j] < a.start[i] + a.length[i]) return true;
  return false;
}

// With no filter each candidate qualifies. With one, a candidate qualifies if its entry is the
// address, if the address lies in one of its ranges, or if it shares bytes with another candidate
// whose entry is the address. A filter of 0x80012340 is masked to 0x00012340 first, as candidate
// addresses are physical.
int cand_selected_for_diff(const OverlayCandidate *c) {
  if (!c) return 0;
  if (!s_diff_addr) return 1;
  const u32 a = s_diff_addr & 0x1FFFFFFFu;
  if (c->entry == a) return 1;
  // Subtracting after the a >= start test avoids forming start + length, which could wrap.
  for (int r = 0; r < c->range_count; ++r)
    if (a >= c->start[r] && a - c->start[r] < c->length[r]) return 1;
  for (int k = 0; k < s_cand_n; ++k)
    if (s_cand[k].entry == a && ranges_overlap(s_cand[k], *c)) return 1;
  return 0;
}

// Without a filter, a candidate is compared until it has kMaxPasses clean runs in a row: a count
// of 31 still gives a comparison, 32 does not. With a filter the count is ignored, so the chosen
// code is compared for as long as the mode is on.
int overlay_shadow_gate(const OverlayCandidate *c, u32 raw_pc, bool whole) {
  return g_overlay_diff_mode && cand_selected_for_diff(c) && (!whole || (raw_pc > 0xFFFFu && !s_in_shadow)) &&
         (s_diff_addr != 0 || c->diff_passes < kMaxPasses);
}

const OverlayCandidate *overlay_shadow_native_candidate() { return s_shadow_cand; }

// Runs the interpreter on ctx first and the native function on a copy second. Whatever the
// comparison finds, the guest continues from the interpreter's result, because nothing from the
// native copy is written back to ctx.
void run_shadow_diff(PsxCpuContext *ctx, OverlayCandidate *cand, u32 pc) {
  OverlayCandidate &c = *cand;
  // Set before anything is dispatched, so that a whole-function dispatch reached from inside this
  // run does not start a second one over the same saved state.
  s_in_shadow = 1;
  s_shadow_epoch = psx_exception_setjmp_epoch();
  // The return address has to be read now, since the guest code may overwrite register 31. It
  // later decides when the native part has come back to its caller.
  const u32 ret = ctx->gpr[31];
  s_shadow_scheduler_bail = 0;
  overlay_dispatch_get_switches(&s_save.switches);
  s_save.mmio_watch = g_shadow_mmio_watch;
  s_save.exec_phase = exec_phase_get();
  s_save.call_bail = g_psx_call_bail;
  s_save.current_func = g_debug_current_func_addr;
  // The native part must start from exactly this state, so the copy is taken before the
  // interpreter touches ctx.
  const PsxCpuContext start = *ctx;
  OverlayDispatchSwitches run = s_save.switches;
  // Both parts run with these settings. Native execution is off so that the reference run stays
  // interpreted.
  run.suppress_irq = 1;
  run.native_exec = 0;
  overlay_dispatch_set_switches(run);
  const u64 c0 = psx_get_cycle_count();

  // The run's own switches go; the interrupt-check counts the run made stay.
  auto finish = [] {
    s_in_shadow = 0;
    OverlayDispatchSwitches back;
    overlay_dispatch_get_switches(&back);
    back.native_exec = s_save.switches.native_exec;
    back.suppress_irq = s_save.switches.suppress_irq;
    overlay_dispatch_set_switches(back);
  };

  // If either recorder refuses, the guest code must still be executed once, so it is interpreted
  // without a comparison and counted as skipped. The instruction cache recorder may have started
  // before the memory one refused, hence its abort; a refused memory recorder has claimed nothing.
  if (!psx_icache_shadow_record_begin() || !ls_shadow_record_begin()) {
    dirty_ram_dispatch(ctx, pc, ret);
    ++s_shadow_calls;
    ++s_shadow_skipped_dev;
    psx_icache_shadow_abort();
    finish();
    return;
  }
  dirty_ram_dispatch(ctx, pc, ret);
  TraceReport t;
  int exception_seen = 0;
  const int recorded = ls_shadow_record_end(&t.trace_ops, &exception_seen);
  ++s_shadow_calls;
  const PsxCpuContext interp_end = *ctx;
  const u64 c1 = psx_get_cycle_count();
  // A trace that overflowed or was interrupted by an exception cannot be matched against native
  // code. The interpreter has already done the work on ctx, so leaving here skips only the
  // comparison.
  if (!recorded || exception_seen) {
    ++s_shadow_skipped_dev;
    psx_icache_shadow_abort();
    finish();
    return;
  }

  PsxCpuContext nat = start;
  // The chain stops at the first refusal, so some of the replays may never have begun. The memory
  // part accepts an end call without a begin: it returns 0 and leaves its state alone.
  if (!ls_shadow_replay_begin() || !psx_icache_shadow_replay_begin() || !psx_cycle_replay_begin(c0) ||
      !gte_replay_side_effects_begin()) {
    psx_cycle_replay_end();
    psx_icache_shadow_replay_end();
    ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    psx_icache_shadow_abort();
    g_debug_current_func_addr = s_save.current_func;
    g_psx_call_bail = s_save.call_bail;
    Difference d;
    // Kind 16 stands for a replay that could not start or whose memory accesses did not match.
    // Here the native code never ran, so its cycle count is given as 0.
    d.kind = 16;
    record_divergence(c, d, 0, static_cast<i64>(c1 - c0), t, nat, interp_end, false);
    finish();
    return;
  }

  // Native part, on the copy of the starting context.
  OverlayDispatchSwitches before_native;
  overlay_dispatch_get_switches(&before_native);
  const u32 saved_func = g_debug_current_func_addr;
  const int saved_bail = g_psx_call_bail;
  s_shadow_cand = &c;
  const int prev_phase = exec_phase_get();
  void (*prev_flush)() = g_overlay_flush_pending_cycles;
  if (prev_flush) prev_flush();
  // The flush hook has to belong to the DLL whose code is about to run. The previous hook is run
  // before the swap and put back after the call.
  g_overlay_flush_pending_cycles = s_dll_flush[c.dll];
  exec_phase_set(EXEC_PHASE_NATIVE_OVERLAY);
  c.fn(&nat);
  // Runs the DLL's flush before psx_cycle_replay_end reads the total, so that cycles still pending
  // when the function returns are part of the comparison.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = prev_flush;
  exec_phase_set(prev_phase);
  // Native code that stops inside other code is followed to the caller's return address.
  for (int n = 0; n < kContinueCap && g_psx_call_bail == 0 && nat.pc != 0 &&
                  (nat.pc & 0x1FFFFFFFu) != (ret & 0x1FFFFFFFu);
       ++n) {
    const u32 next = nat.pc;
    // Cleared before the dispatch so that a call which leaves no new address ends the loop instead
    // of being repeated. The loop also ends on a call bail, on reaching the return address in any
    // segment, or after kContinueCap rounds.
    nat.pc = 0;
    const int phase = exec_phase_get();
    exec_phase_set(EXEC_PHASE_TRANSLATED);
    psx_dispatch_call(&nat, next, ret);
    exec_phase_set(phase);
  }
  const bool refused_switch = s_shadow_scheduler_bail != 0;
  // The native part is over: from here a thread-switch request is no longer refused, and an escape
  // no longer counts as native.
  s_shadow_cand = nullptr;
  gte_replay_side_effects_end();

  // The replayed clock started at c0, so native_end - c0 is directly comparable with the
  // interpreter's c1 - c0.
  const u64 native_end = psx_cycle_replay_end();
  psx_icache_shadow_replay_end();
  const int replay_ok =
      ls_shadow_replay_end(&t.replay_ops, &t.kind, &t.pc, &t.addr, &t.expected, &t.actual);
  psx_icache_shadow_abort();
  g_debug_current_func_addr = saved_func;
  OverlayDispatchSwitches after_native;
  overlay_dispatch_get_switches(&after_native);
  // Interrupt checks made by the native part are dropped, leaving the interpreter's alone. If the
  // count was 100 before the native call and 107 after it, it goes back to 100.
  after_native.irq_callcount = before_native.irq_callcount;
  after_native.irq_suppressed = before_native.irq_suppressed;
  overlay_dispatch_set_switches(after_native);
  g_psx_call_bail = saved_bail;

  const i64 native_cycles = static_cast<i64>(native_end - c0), interp_cycles = static_cast<i64>(c1 - c0);
  Difference d;
  // End states are compared only when each recorded access was matched. Otherwise the native code
  // has worked on wrong or missing data, and kind 16 with the trace fields says more than the
  // registers would.
  if (replay_ok) {
    d = compare(nat, interp_end, native_end - c0, c1 - c0);
    if (d.kind == 0) {
      // Equal states are a pass only if no thread switch was refused on the way. A refused switch
      // cut the native part short, so it becomes kind 18 and record_divergence blacklists the
      // candidate.
      if (!refused_switch) {
        if (c.diff_passes < kMaxPasses) ++c.diff_passes;
        finish();
        return;
      }
      d.kind = 18;
    }
  } else {
    d.kind = 16;
  }
  record_divergence(c, d, native_cycles, interp_cycles, t, nat, interp_end, refused_switch);
  finish();
}

// For a run begun at epoch 5, a jump to epoch 5 or 3 abandons it, while a jump to 6 lands on a
// setjmp made inside the run and leaves it going. A scheduler jump ends the run whatever the
// epoch.
void overlay_shadow_escape(u64 epoch, int scheduler) {
  if (s_in_shadow && (scheduler || s_shadow_epoch >= epoch)) shadow_escape_cleanup();
}

// Returns 1 only during the native part, whose context is a throwaway copy that must not take part
// in a real thread switch. The call bail stops the continuation loop, and the flag makes the run
// end as a divergence.
int overlay_loader_shadow_native_thread_switch_bail() {
  if (!s_in_shadow || !s_shadow_cand) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

// Any pointer may be null. The address is that of the first divergence since the last reset, or 0
// when there was none.
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *first_addr) {
  if (calls) *calls = s_shadow_calls;
  if (divergences) *divergences = s_shadow_divs;
  if (first_addr) *first_addr = s_detail_captured ? s_detail_addr : 0;
}

// Must come after overlay_shadow_reset, which clears both the mode and the filter.
void overlay_shadow_init_from_env() {
  if (env_on("PSX_OVERLAY_DIFF")) {
    g_overlay_diff_mode = 1;
    loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char *v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
    // Base 0 accepts hexadecimal with 0x, octal with a leading 0, and decimal. Text that does not
    // start with a number gives 0, which means no filter.
    s_diff_addr = static_cast<u32>(std::strtoul(v, nullptr, 0));
    loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
  }
}

// Clears this file's own state and counters. It does not hand back what s_save holds or end a
// replay, which is the job of shadow_escape_cleanup.
void overlay_shadow_reset() {
  g_overlay_diff_mode = 0;
  s_diff_addr = 0;
  s_in_shadow = 0;
  s_shadow_cand = nullptr;
  s_shadow_scheduler_bail = 0;
  s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = 0;
  s_shadow_escapes = s_shadow_escapes_native = 0;
  s_sdiv_n = 0;
  s_detail_captured = 0;
  s_detail_addr = 0;
}

void overlay_shadow_set_addr_for_tests(u32 addr) { s_diff_addr = addr; }

namespace {

// Appends at most what leaves room for the closing text; a record that does not fit is left out
// whole, so the text stays valid JSON.
struct Out {
  char *buf;
  int size, n;
  bool add(const char *text, int reserve) {
    const int len = static_cast<int>(std::strlen(text));
    // The >= leaves a byte for the terminator. With size 100, n 90 and reserve 3, a text of 6 fits
    // and one of 7 is refused.
    if (n + len + reserve >= size) return false;
    std::memcpy(buf + n, text, static_cast<size_t>(len) + 1);
    n += len;
    return true;
  }
};

}  // namespace

int overlay_loader_dump_shadow(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  char item[640];
  std::snprintf(item, sizeof item,
                "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
                "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
                "\"records\":[",
                g_overlay_diff_mode, static_cast<unsigned long long>(s_shadow_calls),
                static_cast<unsigned long long>(s_shadow_divs), static_cast<unsigned long long>(s_shadow_skipped_dev),
                static_cast<unsigned long long>(overlay_dispatch_diffgate_interp()), s_in_shadow,
                overlay_loader_get_native_exec(), s_shadow_escapes, s_shadow_escapes_native);
  Out o{buffer, size, 0};
  buffer[0] = '\0';
  // When even the opening part does not fit, the answer is an empty object, or an empty string if
  // the buffer is shorter than 3 bytes.
  if (!o.add(item, 3)) {
    if (size >= 3) std::snprintf(buffer, static_cast<size_t>(size), "{}");
    return static_cast<int>(std::strlen(buffer));
  }
  for (int k = 0; k < s_sdiv_n; ++k) {
    const ShadowDivergence &r = s_sdiv[k];
    std::snprintf(item, sizeof item,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                  "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                  "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                  "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                  "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                  k ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native,
                  r.reg_interp, r.hi, r.lo, static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp,
                  static_cast<unsigned long long>(r.cycle_native), static_cast<unsigned long long>(r.cycle_interp),
                  r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected,
                  r.trace_actual);
    if (!o.add(item, 3)) break;
  }
  // Cannot fail: each earlier add kept 3 bytes in reserve, and this one needs 2 characters with a
  // reserve of 1.
  o.add("]}", 1);
  return o.n;
}

int overlay_loader_dump_shadow_detail(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Large enough for the worst case: 32 registers of at most 65 characters each, plus 146 for the
  // opening and the hi/lo part, make 2226.
  char text[2400];
  int n = std::snprintf(text, sizeof text, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured,
                        s_detail_addr);
  int k = 0;
  for (int r = 0; r < 32 && s_detail_captured; ++r) {
    if (s_detail_nat_gpr[r] == s_detail_int_gpr[r]) continue;
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                       "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", k++ ? "," : "", r,
                       kRegNames[r], s_detail_nat_gpr[r], s_detail_int_gpr[r]);
  }
  n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                     "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\","
                     "\"interp\":\"0x%08X\"}}",
                     s_detail_nat_hi, s_detail_int_hi, s_detail_nat_lo, s_detail_int_lo);
  // All or nothing, unlike the record dump: a text that does not fit whole is replaced by an empty
  // object.
  if (n >= size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", size >= 3 ? "{}" : "");
    return static_cast<int>(std::strlen(buffer));
  }
  std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
  return n;
}
