// The per-dispatch trace hook and game-start detection.
#include "debug/fntrace.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/text_xlate.h"
#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/env.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/bus_hooks.h"
#include "core/debug_state.h"
#include "debug/exec_hooks.h"
#include "core/overlay_state.h"
#include "disc/cdrom_speed.h"
#include "disc/cdrom.h"

// Follows the guest's dispatches: fntrace_record takes the CPU context and target, files them in
// the tail ring, the stack-domain ring and, for armed targets, the function-call ring, and runs
// the neighbour hooks and the game-start test on the way. Ring slots come from masking a running
// counter, so the ring sizes must stay powers of two and a new entry overwrites the oldest. Game
// start is only detected after fntrace_set_game_range has supplied an entry address. The
// range-list parser at the end shares none of this state.
FntraceEntry g_fntrace_ring[FNTRACE_RING_SIZE];
u64 g_fntrace_seq = 0;
DispTailEntry g_disp_tail[DISP_TAIL_SIZE];
u64 g_disp_tail_seq = 0;
SpDomainEntry g_spdom_ring[SPDOM_RING_SIZE];
u64 g_spdom_seq = 0;

// Physical form of the entry address; 0 means none is configured and switches the detection off.
static u32 s_game_entry_phys = 0;
static int s_game_started = 0;
static u32 s_spdom_prev_sp = 0;
static u32 s_arm_targets[32];
static int s_arm_count = 0;
static int s_arm_record_all = 0;
static int s_boot_all_cache = -1;

void fntrace_set_game_range(u32 entry) {
  s_game_entry_phys = entry & 0x1FFFFFFF;
  s_game_started = 0;
}

int fntrace_is_game_started() { return s_game_started; }
// Sets the flag alone: passing 1 here makes later detection skip the start actions, and passing 0
// lets them run again.
void fntrace_set_game_started(int started) { s_game_started = started ? 1 : 0; }

// The bail ledger lives in the core below; the count of flattened bails it would watch is not
// published yet, so the step waits for that pointer.
FntraceNeighbourHooks g_fntrace_hooks = {nullptr, text_xlate_on_dispatch, nullptr, psx_bail_record, nullptr};
static u64 s_last_flat = 0;

static void game_start_actions(PsxCpuContext *ctx) {
  // Set before the actions run, because both callers test this flag to keep the actions from
  // running twice.
  s_game_started = 1;
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  // The BIOS boot reads at native speed; the game's own disc speed applies from here on.
  cdrom_notify_game_started();
  if (g_fntrace_hooks.boot_state_capture) g_fntrace_hooks.boot_state_capture(ctx);
}

void fntrace_mark_game_started(PsxCpuContext *ctx) {
  if (!s_game_started) game_start_actions(ctx);
}

// With these answers the text condition in fntrace_maybe_mark_game_started is false, so only a
// dispatch to the entry address starts the game there.
int psx_game_address_in_text(u32) { return 0; }
int psx_game_text_native_ok() { return 0; }
int psx_game_text_native_ok_full() { return 0; }

void fntrace_maybe_mark_game_started(PsxCpuContext *ctx, u32 target) {
  if (s_game_started || !s_game_entry_phys) return;
  // Compared without segment bits: an entry set as 0x80010000 also matches a dispatch to
  // 0xA0010000, as both reduce to 0x00010000.
  const bool entry = (target & 0x1FFFFFFF) == s_game_entry_phys;
  const bool text = dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok();
  if (entry || text) game_start_actions(ctx);
}

u32 parity_rw_cb(void *ctx, u32 addr) {
  PsxCpuContext *c = static_cast<PsxCpuContext *>(ctx);
  return (c && c->read_word) ? c->read_word(addr) : psx_read_word(addr);
}

// Compares the full address, so a target armed as 0x80010000 does not match the same function
// called through 0xA0010000.
static int armed_target(u32 target) {
  for (int i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == target) return 1;
  return 0;
}

void fntrace_record(PsxCpuContext *ctx, u32 target) {
  if (!ctx) return;
  const u32 ra = ctx->gpr[31];
  const u32 sp = ctx->gpr[29];
  if (g_fntrace_hooks.mod_on_dispatch) g_fntrace_hooks.mod_on_dispatch(target);

  // The mask wraps the counter: with 128 slots, dispatch number 130 lands in slot 2.
  DispTailEntry &d = g_disp_tail[g_disp_tail_seq & (DISP_TAIL_SIZE - 1)];
  d.target = target;
  d.ra = ra;
  d.sp = sp;
  d.cycle = psx_get_cycle_count();
  ++g_disp_tail_seq;

  // Only the upper halves count: 0x801FFF00 to 0x801FFE00 is ordinary stack use, 0x801FFF00 to
  // 0x80081000 is a change. A previous sp of 0 means there is nothing to compare with yet.
  if ((sp >> 16) != (s_spdom_prev_sp >> 16)) {
    if (s_spdom_prev_sp != 0) {
      SpDomainEntry &s = g_spdom_ring[g_spdom_seq & (SPDOM_RING_SIZE - 1)];
      s.seq = g_spdom_seq;
      s.cycle = psx_get_cycle_count();
      s.prev_sp = s_spdom_prev_sp;
      s.new_sp = sp;
      s.target = target;
      s.ra = ra;
      // Two reads: the word at 0x108 is itself an address, and the word found there is stored. A
      // zero pointer is not followed and stays 0.
      u32 tcb = psx_read_word(0x108);
      if (tcb) tcb = psx_read_word(tcb);
      s.tcb = tcb;
      s.frame = static_cast<u32>(s_frame_count);
      ++g_spdom_seq;
    }
  }
  s_spdom_prev_sp = sp;

  if (g_fntrace_hooks.text_xlate_on_dispatch) g_fntrace_hooks.text_xlate_on_dispatch(ctx, target);

  if (parity_trace_is_armed()) parity_trace_record(0, target, ra, sp, target, parity_rw_cb, ctx);

  // Compares for a difference, not a step of one, so several bails between two dispatches give a
  // single record.
  if (g_fntrace_hooks.bail_flattened && *g_fntrace_hooks.bail_flattened != s_last_flat) {
    s_last_flat = *g_fntrace_hooks.bail_flattened;
    if (g_fntrace_hooks.bail_record) g_fntrace_hooks.bail_record(g_debug_current_func_addr, sp, target, ra);
  }

  fntrace_maybe_mark_game_started(ctx, target);

  // A dispatch into the lowest 64 bytes of the address space (where a jump through a null
  // pointer lands) freezes the instruction log and this trace; the general exception vector at
  // 0x80 lies outside them, so interrupt delivery does not.
  const int was_frozen = g_insn_log_frozen;
  // Set after was_frozen was sampled, so the dispatch that causes the freeze can still be recorded
  // below and later ones cannot. For example 0x80000010 freezes, while 0x80000080 keeps bit 7 and
  // does not.
  if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;

  // Starts at -1 and becomes 0 or 1 on the first dispatch that gets here, so later ones skip the
  // lookup.
  if (s_boot_all_cache < 0) s_boot_all_cache = psx_env_flag("PSX_FNTRACE_ALL", &s_boot_all_cache) ? 1 : 0;
  if (!(s_boot_all_cache || s_arm_record_all || armed_target(target))) return;
  if (was_frozen) return;
  FntraceEntry &e = g_fntrace_ring[g_fntrace_seq & (FNTRACE_RING_SIZE - 1)];
  e.frame = static_cast<u32>(s_frame_count);
  e.target = target;
  e.ra = ra;
  e.a0 = ctx->gpr[4];
  e.a1 = ctx->gpr[5];
  e.a2 = ctx->gpr[6];
  e.a3 = ctx->gpr[7];
  e.s3 = ctx->gpr[19];
  e.sp = sp;
  ++g_fntrace_seq;
}

void fntrace_arm(u32 target) {
  if (target == 0) {
    s_arm_count = 0;
    s_arm_record_all = 0;
    return;
  }
  if (target == 0xFFFFFFFFu) {
    s_arm_record_all = 1;
    return;
  }
  // A duplicate, or a new target once all 32 places are taken, is dropped without a report.
  if (armed_target(target) || s_arm_count >= 32) return;
  s_arm_targets[s_arm_count++] = target;
}

void fntrace_arm_clear() {
  s_arm_count = 0;
  s_arm_record_all = 0;
  std::memset(s_arm_targets, 0, sizeof s_arm_targets);
}

int fntrace_arm_count() { return s_arm_count; }
// 0 marks an index past the end; it cannot be a real entry, since fntrace_arm treats 0 as the
// clear request.
u32 fntrace_arm_get(u32 index) { return index < static_cast<u32>(s_arm_count) ? s_arm_targets[index] : 0; }
// Rewinds only the counter; old records stay in memory until overwritten, so readers must go by
// g_fntrace_seq.
void fntrace_clear() { g_fntrace_seq = 0; }

static int is_arm_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

void fntrace_arm_from_env(const char *name) {
  const char *p = psx_env_get(name);
  if (!p) return;
  while (*p) {
    while (*p && is_arm_separator(*p)) ++p;
    if (!*p) break;
    // The tests run left to right and stop at the first mismatch, so a short word such as "a" is
    // not read past its terminator. A longer word such as "allow" is not taken for "all".
    if ((p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l' && (!p[3] || is_arm_separator(p[3]))) {
      s_arm_record_all = 1;
      p += 3;
      continue;
    }
    char *end = nullptr;
    // Base 0 follows C notation, so hexadecimal needs its 0x. A token with trailing junk is
    // skipped whole, and a plain 0 clears what earlier tokens armed.
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end != p && (!*end || is_arm_separator(*end))) {
      fntrace_arm(static_cast<u32>(v));
      p = end;
      continue;
    }
    while (*p && !is_arm_separator(*p)) ++p;
  }
}

// ---- Range lists ----

static const char *skip_space(const char *p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

static int read_bound(const char **pp, u32 *out) {
  const char *p = *pp;
  // Signs are refused up front because strtoull would accept "-1" and wrap it to a huge value.
  if (*p == '-' || *p == '+' || !std::isxdigit(static_cast<unsigned char>(*p))) return 0;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
  *out = static_cast<u32>(v);
  *pp = end;
  return 1;
}

int psx_debug_parse_trace_ranges(const char *text, PsxTraceRange *out, int max) {
  if (!text || !out || max < 0) return -1;
  const char *p = skip_space(text);
  if (!*p) return 0;
  int count = 0;
  for (;;) {
    p = skip_space(p);
    u32 lo = 0, hi = 0;
    if (!read_bound(&p, &lo)) return -1;
    p = skip_space(p);
    if (*p != ',') return -1;
    p = skip_space(p + 1);
    if (!read_bound(&p, &hi)) return -1;
    // Both ends are reduced before the comparison, so "0x80010000,0x80020000" is stored as 0x10000
    // and 0x20000, and a range that is empty or reversed in physical form is refused.
    lo &= 0x1FFFFFFF;
    hi &= 0x1FFFFFFF;
    if (lo >= hi) return -1;
    // Tested only after the range has parsed, so a malformed extra range yields -1, not -2. Ranges
    // already stored stay in out on either error.
    if (count >= max) return -2;
    out[count].lo = lo;
    out[count].hi = hi;
    ++count;
    p = skip_space(p);
    if (!*p) return count;
    if (*p != ';') return -1;
    ++p;
    // A semicolon promises another range, so a trailing one makes the list malformed.
    if (!*skip_space(p)) return -1;
  }
}
