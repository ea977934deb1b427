/*
 * Checks one execution of guest code against another by recording its memory accesses and
 * replaying them in order to the second. At block and function level compiled code records, and
 * the interpreter then replays from a saved context; for a shadow run the caller drives both
 * halves through the ls_shadow_ calls. They share one trace buffer, one position and the global
 * mode (0 off, 1 recording, 2 replaying), so a trace must be consumed before anyone records again.
 * Block and function level each keep their first divergence and stop checking until a reset, and
 * the JSON getters report it.
 */
#include "overlay/lockstep/lockstep.h"

#include <cstdio>
#include <cstring>

#include "core/debug_state.h"
#include "core/exceptions.h"
#include "core/frame_counter.h"
#include "core/overlay_state.h"
#include "overlay/bus_hooks.h"
#include "overlay/exec_hooks.h"
#include "overlay/interp.h"

namespace {

// One access in program order. The value is what a read returned or what a write stored.
struct LsEntry {
  u8 kind;  // 0 read, 1 write
  u8 size;
  u32 addr;
  u32 value;
};
LsEntry s_ls_trace[LS_TRACE_CAP];
// The index is the next entry a replay must match. The overflow flag means accesses were dropped,
// so the trace must not be replayed.
int s_ls_trace_n = 0, s_ls_trace_idx = 0, s_ls_overflow = 0;
// s_ls_replay_done does not mean success: it is set when the replaying side asks for an access
// beyond the end of the trace.
int s_ls_mismatch = 0, s_ls_m_kind = 0, s_ls_replay_done = 0;
u32 s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0, s_ls_cur_pc = 0;

// The first divergence of one level. kind indexes that level's own name table, so the same number
// means different things for blocks and functions, and where is the block or function address.
struct Divergence {
  int found, kind;
  u32 frame, where, pc, addr, expected, actual, reg;
};
constexpr int kDivTrace = 48;

// Block level.
u32 s_ls_frame_lo = 0, s_ls_frame_hi = 0;
// s_ls_prev_valid means a block is open: s_ls_R0 holds its starting context and the trace is being
// filled for it.
int s_ls_record_only = 0, s_ls_prev_valid = 0;
u32 s_ls_block = 0;
PsxCpuContext s_ls_R0;
Divergence s_ls_div;
u64 s_ls_blocks_checked = 0;
LsEntry s_ls_div_trace[kDivTrace];
int s_ls_div_trace_n = 0, s_ls_div_idx = 0;

// Function level.
u32 s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
// Active spans the time from ls_func_enter to ls_func_exit. Recording starts later, at the first
// leader reached in between.
int s_lsf_record_only = 0, s_lsf_active = 0, s_lsf_recording = 0, s_lsf_saw_irq = 0;
// The dispatch entry is kept to pair an exit with its enter. s_lsf_entry is replaced by the first
// leader, because that is where the saved context belongs.
u32 s_lsf_dispatch_entry = 0, s_lsf_entry = 0, s_lsf_frame = 0;
PsxCpuContext s_lsf_R0;
Divergence s_lsf_div;
u64 s_lsf_checked = 0, s_lsf_skip_irq = 0, s_lsf_skip_overflow = 0, s_lsf_skip_unhandled = 0, s_lsf_skip_conflict = 0,
    s_lsf_skip_disabled = 0;
u32 s_lsf_trace_ops = 0, s_lsf_replay_ops = 0, s_lsf_steps = 0;
LsEntry s_lsf_div_trace[kDivTrace];
int s_lsf_div_trace_n = 0, s_lsf_div_idx = 0;

// Owner is 0 for no shadow run, 1 while it records and 2 while it replays. It is 0 again between
// the two halves, although the trace is still needed.
int s_shadow_owner = 0, s_shadow_saw_exception = 0;

const char *const kBlockKinds[] = {"none",      "reg",       "hi",       "lo",      "write-val",
                                   "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops", "path-cap"};
const char *const kFuncKinds[] = {"none",      "gpr",        "hi",          "lo",           "pc",       "write-val",
                                  "read-addr", "write-addr", "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
enum { F_GPR = 1, F_HI, F_LO, F_PC, F_WRITE_VAL, F_READ_ADDR, F_WRITE_ADDR, F_EXHAUSTED, F_LEFTOVER, F_PATH_CAP,
       F_UNSUPPORTED };

// Called when a recording starts. It is also the only place that clears the mismatch kind, as the
// start of a replay resets just the flag and the position.
void clear_trace() {
  s_ls_trace_n = s_ls_trace_idx = s_ls_overflow = 0;
  s_ls_mismatch = s_ls_m_kind = s_ls_replay_done = 0;
}

// Both ends are inclusive, so 100 to 100 selects one frame. A last frame of 0 turns the level off.
bool in_window(u32 lo, u32 hi) {
  const u32 f = static_cast<u32>(s_frame_count);
  return hi != 0 && f >= lo && f <= hi;
}

// Keeps the first mismatch only, since later ones usually follow from it. Expected is what the
// replaying side did and actual is what the trace holds; in a shadow run the replaying side is the
// native code.
void mismatch(int kind, u32 addr, u32 expected, u32 actual) {
  if (s_ls_mismatch) return;
  s_ls_mismatch = 1;
  s_ls_m_kind = kind;
  s_ls_m_pc = s_ls_cur_pc;
  s_ls_m_addr = addr;
  s_ls_m_exp = expected;
  s_ls_m_act = actual;
}

// Keeps the end of the trace: of 100 entries, numbers 52 to 99 are copied. The div_idx stored
// beside it counts from the start of the whole trace, not of this copy.
int copy_div_trace(LsEntry *out) {
  const int n = s_ls_trace_n < kDivTrace ? s_ls_trace_n : kDivTrace;
  std::memcpy(out, s_ls_trace + (s_ls_trace_n - n), sizeof(LsEntry) * static_cast<size_t>(n));
  return n;
}

struct SavedUnsupported {
  int seen;
  u32 pc, insn;
  const char *reason;
  u32 store_pc, func;
};
// The replay steps the interpreter over code that has already run, which can change these debug
// globals. They are saved before and restored after, so a check leaves no mark on them.
SavedUnsupported save_unsupported() {
  return {g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason, g_debug_last_store_pc,
          g_debug_current_func_addr};
}
void restore_unsupported(const SavedUnsupported &s) {
  g_unsupported_seen = s.seen;
  g_unsupported_pc = s.pc;
  g_unsupported_insn = s.insn;
  g_unsupported_reason = s.reason;
  g_debug_last_store_pc = s.store_pc;
  g_debug_current_func_addr = s.func;
}

void begin_replay() {
  s_ls_trace_idx = 0;
  s_ls_mismatch = 0;
  s_ls_replay_done = 0;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
}

void end_replay(PsxCpuContext *scratch) {
  // A load still in its delay slot is written to the scratch registers now, before they are
  // compared with the compiled side's.
  dirty_ram_ld_delay_flush(scratch);
  g_ls_mode = 0;
  g_ls_replay_active = 0;
}

// Replays one block from its saved context until it reaches the next leader, a mismatch, the end
// of the trace or 512 instructions. A divergence comes only from a mismatching access; end
// registers are not compared at this level.
void replay_block(u32 end_leader) {
  PsxCpuContext scratch = s_ls_R0;
  const SavedUnsupported saved = save_unsupported();
  begin_replay();
  u32 pc = s_ls_block | 0x80000000u;
  for (int i = 0; i < 512 && !s_ls_mismatch && !s_ls_replay_done; ++i) {
    s_ls_cur_pc = pc;
    g_unsupported_seen = 0;
    u32 next = 0;
    // The mask turns the address into a word-aligned offset within 2 MB: 0x80012344 becomes
    // 0x012344.
    const int r = exec_one_fetched(&scratch, pc, fetch_word(pc & 0x1FFFFCu), &next);
    if (r) break;
    pc = next;
    if ((pc & 0x1FFFFFFFu) == end_leader) break;
  }
  ++s_ls_blocks_checked;
  end_replay(&scratch);
  restore_unsupported(saved);
  if (s_ls_mismatch && !s_ls_div.found) {
    s_ls_div_trace_n = copy_div_trace(s_ls_div_trace);
    s_ls_div_idx = s_ls_trace_idx;
    // Turns the hook's kinds into positions in kBlockKinds: 1 becomes 5 (read-addr), 2 becomes 6
    // (write-addr) and 3 becomes 4 (write-val).
    const int kind = s_ls_m_kind == 1 ? 5 : s_ls_m_kind == 2 ? 6 : s_ls_m_kind == 3 ? 4 : 7;
    s_ls_div = {1, kind, static_cast<u32>(s_frame_count), s_ls_block, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0};
  }
}

// Overwrites whatever is there, so callers must first have checked that no divergence has been
// found.
void keep_func_div(int kind, u32 pc, u32 addr, u32 expected, u32 actual, u32 reg) {
  s_lsf_div = {1, kind, s_lsf_frame, s_lsf_entry, pc, addr, expected, actual, reg};
  s_lsf_div_trace_n = copy_div_trace(s_lsf_div_trace);
  s_lsf_div_idx = s_ls_trace_idx;
}

// Interprets from the recorded start until the compiled side's final pc is reached, then compares
// registers. after is the live context and is only read; the work is done on a scratch copy.
void replay_function(const PsxCpuContext *after) {
  PsxCpuContext scratch = s_lsf_R0;
  const SavedUnsupported saved = save_unsupported();
  begin_replay();
  const u32 final_pc = after->pc & 0x1FFFFFFFu;
  u32 pc = s_lsf_entry;
  u32 steps = 0;
  bool reached = false, refused = false;
  u32 refused_pc = 0, refused_word = 0;
  for (; steps < 250000; ++steps) {
    // Reaching the final address is not enough, as a loop may pass through it earlier or the
    // function may start there. It counts only after at least one step and with the whole trace
    // consumed.
    if ((pc & 0x1FFFFFFFu) == final_pc && steps > 0 && s_ls_trace_idx == s_ls_trace_n) {
      reached = true;
      break;
    }
    if (s_ls_mismatch || s_ls_replay_done) break;
    s_ls_cur_pc = pc;
    g_unsupported_seen = 0;
    const u32 word = fetch_word(pc & 0x1FFFFCu);
    u32 next = 0;
    const int r = exec_one_fetched(&scratch, pc, word, &next);
    // An instruction the interpreter refuses ends the replay as unsupported. The kept record then
    // holds the trace position as expected and the instruction word as actual.
    if (g_unsupported_seen) {
      refused = true;
      refused_pc = pc;
      refused_word = word;
      break;
    }
    // A nonzero result means the next address is taken from the context instead of from next.
    pc = r ? scratch.pc : next;
  }
  s_lsf_steps = steps;
  s_lsf_replay_ops = static_cast<u32>(s_ls_trace_idx);
  ++s_lsf_checked;
  end_replay(&scratch);
  restore_unsupported(saved);
  // The counters above are still updated, but a divergence already kept is not replaced.
  if (s_lsf_div.found) return;
  if (refused) {
    keep_func_div(F_UNSUPPORTED, refused_pc, 0, static_cast<u32>(s_ls_trace_idx), refused_word, 0);
  } else if (s_ls_mismatch) {
    const int kind = s_ls_m_kind == 1 ? F_READ_ADDR : s_ls_m_kind == 2 ? F_WRITE_ADDR : s_ls_m_kind == 3 ? F_WRITE_VAL
                                                                                                         : F_EXHAUSTED;
    keep_func_div(kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0);
  } else if (s_ls_replay_done) {
    // Here expected is the number of recorded accesses and actual is the position reached, rather
    // than memory values.
    keep_func_div(F_EXHAUSTED, pc, 0, static_cast<u32>(s_ls_trace_n), static_cast<u32>(s_ls_trace_idx), 0);
  } else if (reached) {
    // Expected: the interpreter's end state; actual: the compiled side's.
    if ((scratch.pc & 0x1FFFFFFFu) != final_pc && scratch.pc != 0) {
      keep_func_div(F_PC, pc, 0, scratch.pc, after->pc, 0);
      return;
    }
    // Only the first differing register is kept, and hi and lo are looked at only if all 32 agree.
    for (u32 r = 0; r < 32; ++r)
      if (scratch.gpr[r] != after->gpr[r]) {
        keep_func_div(F_GPR, pc, 0, scratch.gpr[r], after->gpr[r], r);
        return;
      }
    if (scratch.hi != after->hi) keep_func_div(F_HI, pc, 0, scratch.hi, after->hi, 0);
    else if (scratch.lo != after->lo) keep_func_div(F_LO, pc, 0, scratch.lo, after->lo, 0);
  } else {
    keep_func_div(F_PATH_CAP, pc, 0, 0, 0, 0);
  }
}

int trace_json(char *buf, int size, int n, const LsEntry *t) {
  int w = 0;
  // An entry takes at most 25 characters with its comma, so stopping below 48 free bytes means
  // none is cut and the closing text still fits after the last one.
  for (int i = 0; i < n && size - w >= 48; ++i)
    w += std::snprintf(buf + w, static_cast<size_t>(size - w), "%s\"%c%d:%08X=%08X\"", i ? "," : "",
                       t[i].kind ? 'W' : 'R', t[i].size, t[i].addr, t[i].value);
  return w;
}

}  // namespace

// While recording, notes the access and hands the value back unchanged. While replaying, returns
// the recorded value, so that the second execution sees what the first one read even if memory or
// a device has changed since.
u32 ls_read_hook(u32 addr, u32 size, u32 value) {
  if (g_ls_mode == 1) {
    // A full trace keeps what it has and sets the overflow flag. Execution goes on undisturbed,
    // and the level that owns the trace discards it afterwards.
    if (s_ls_trace_n >= LS_TRACE_CAP) {
      s_ls_overflow = 1;
      return value;
    }
    s_ls_trace[s_ls_trace_n++] = {0, static_cast<u8>(size), addr, value};
    ++s_lsf_trace_ops;
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return 0;
  }
  const LsEntry &e = s_ls_trace[s_ls_trace_idx];
  // Kind, size and address must all match, in order. If a 2-byte read was recorded and the replay
  // reads 4 bytes at the same address, the mismatch shows equal addresses, because the size is not
  // part of the report.
  if (e.kind == 0 && e.size == size && e.addr == addr) {
    ++s_ls_trace_idx;
    return e.value;
  }
  mismatch(1, addr, addr, e.addr);
  return 0;
}

// While replaying, the write is only checked against the trace. A wrong value still moves the
// position on, as the access itself matched, whereas a wrong address or size leaves it where it
// is.
void ls_write_hook(u32 addr, u32 size, u32 value) {
  if (g_ls_mode == 1) {
    if (s_ls_trace_n >= LS_TRACE_CAP) {
      s_ls_overflow = 1;
      return;
    }
    s_ls_trace[s_ls_trace_n++] = {1, static_cast<u8>(size), addr, value};
    ++s_lsf_trace_ops;
    return;
  }
  if (g_ls_mode != 2) return;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return;
  }
  const LsEntry &e = s_ls_trace[s_ls_trace_idx];
  if (e.kind == 1 && e.size == size && e.addr == addr) {
    ++s_ls_trace_idx;
    if (e.value != value) mismatch(3, addr, value, e.value);
    return;
  }
  mismatch(2, addr, addr, e.addr);
}

// An exception handler's accesses would mix with those of the code under test. The flags let
// ls_func_exit and the shadow caller skip such a run instead of reporting it as a divergence.
void ls_note_exception_entry() {
  if (s_shadow_owner == 1) s_shadow_saw_exception = 1;
  if (s_lsf_active) s_lsf_saw_irq = 1;
}

void ls_set_window(u32 first, u32 last) {
  s_ls_frame_lo = first;
  s_ls_frame_hi = last;
}
void ls_set_record_only(int on) { s_ls_record_only = on != 0; }
void ls_func_set_window(u32 first, u32 last) {
  s_lsf_frame_lo = first;
  s_lsf_frame_hi = last;
}
void ls_func_set_record_only(int on) { s_lsf_record_only = on != 0; }

// Called with the live context at the start of each block. An active function check takes
// precedence and uses only the first leader; otherwise each leader closes the block before it and
// opens its own.
void ls_at_leader(u32 leader, PsxCpuContext *ctx) {
  if (s_lsf_active) {
    if (!s_lsf_recording && !s_lsf_div.found && g_ls_mode == 0 && ctx) {
      // The context and the empty trace are set up before the mode changes, so the first recorded
      // access belongs to exactly this state.
      s_lsf_R0 = *ctx;
      clear_trace();
      s_lsf_entry = leader | 0x80000000u;
      s_lsf_recording = 1;
      g_ls_mode = 1;
    }
    return;
  }
  if (s_ls_frame_hi == 0 || s_ls_div.found || !ctx || g_ls_replay_active) return;
  if (!in_window(s_ls_frame_lo, s_ls_frame_hi)) {
    // Turns recording off only when a block is open here, so leaving the window does not stop a
    // recording that belongs to another user.
    if (s_ls_prev_valid) g_ls_mode = 0;
    s_ls_prev_valid = 0;
    return;
  }
  if (s_ls_prev_valid && g_ls_mode == 1) {
    // Recording stops before the replay, which works on the trace just completed. In record-only
    // mode the block is counted without being replayed.
    g_ls_mode = 0;
    if (s_ls_record_only) ++s_ls_blocks_checked;
    else replay_block(leader & 0x1FFFFFFFu);
    s_ls_prev_valid = 0;
    if (s_ls_div.found) return;
  }
  s_ls_prev_valid = 0;
  const u32 p = leader & 0x1FFFFFFFu;
  // Blocks outside physical 0x10000 to 0x1FFFFF are not recorded. The previous block has already
  // been closed by then.
  if (p < 0x10000u || p > 0x1FFFFFu) return;
  s_ls_block = p;
  s_ls_R0 = *ctx;
  clear_trace();
  s_ls_prev_valid = 1;
  g_ls_mode = 1;
}

// Arms a function check without recording yet. Refusals are counted by reason; a level that is
// off, already has a divergence or is given an address out of range leaves without a count.
void ls_func_enter(u32 entry, int enabled) {
  if (s_lsf_frame_hi == 0 || s_lsf_div.found || !enabled) return;
  if (g_ls_replay_active || g_ls_mode || s_lsf_active) {
    ++s_lsf_skip_conflict;
    return;
  }
  if (psx_get_in_exception()) {
    ++s_lsf_skip_irq;
    return;
  }
  if (!in_window(s_lsf_frame_lo, s_lsf_frame_hi)) {
    ++s_lsf_skip_disabled;
    return;
  }
  const u32 p = entry & 0x1FFFFFFFu;
  if (p < 0x10000u || p > 0x1FFFFFu) return;
  s_lsf_dispatch_entry = entry;
  s_lsf_entry = entry;
  s_lsf_frame = static_cast<u32>(s_frame_count);
  s_lsf_saw_irq = 0;
  s_lsf_active = 1;
  s_lsf_recording = 0;
  s_lsf_trace_ops = 0;
}

// Recording and active state are cleared before any test, so each way out frees the trace for the
// next user.
void ls_func_exit(u32 entry, PsxCpuContext *ctx, int completed) {
  if (!s_lsf_active) return;
  const bool was_recording = s_lsf_recording;
  g_ls_mode = 0;
  s_lsf_active = 0;
  s_lsf_recording = 0;
  // An exit for another function than the one entered means the calls do not pair up, so the trace
  // cannot be attributed and is dropped.
  if ((entry & 0x1FFFFFFFu) != (s_lsf_dispatch_entry & 0x1FFFFFFFu)) {
    ++s_lsf_skip_conflict;
    return;
  }
  // One reason is counted per call, the first that applies. Overflow has to be tested before the
  // replay, or a truncated trace would look like extra accesses by the interpreter.
  if (!was_recording || !completed || !ctx) ++s_lsf_skip_unhandled;
  else if (s_lsf_saw_irq) ++s_lsf_skip_irq;
  else if (s_ls_overflow) ++s_lsf_skip_overflow;
  else if (s_lsf_record_only) ++s_lsf_checked;
  else replay_function(ctx);
}

int ls_get_func_json(char *buf, int size) {
  const Divergence &d = s_lsf_div;
  int w = std::snprintf(
      buf, static_cast<size_t>(size),
      "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
      "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
      "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
      "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%d,"
      "\"trace\":[",
      d.found, d.kind >= 0 && d.kind <= 11 ? kFuncKinds[d.kind] : "none", d.frame, d.where, d.pc, d.addr, d.expected,
      d.actual, static_cast<int>(d.reg), static_cast<unsigned long long>(s_lsf_checked),
      static_cast<unsigned long long>(s_lsf_skip_irq), static_cast<unsigned long long>(s_lsf_skip_overflow),
      static_cast<unsigned long long>(s_lsf_skip_unhandled), static_cast<unsigned long long>(s_lsf_skip_conflict),
      static_cast<unsigned long long>(s_lsf_skip_disabled), s_lsf_frame_lo, s_lsf_frame_hi, s_lsf_trace_ops,
      s_lsf_replay_ops, s_lsf_steps, s_lsf_div_idx);
  // snprintf returns the length it wanted, so w >= size means the opening was cut. The return
  // value is then what the buffer really holds.
  if (w < 0 || w >= size) return size > 0 ? size - 1 : 0;
  w += trace_json(buf + w, size - w, s_lsf_div_trace_n, s_lsf_div_trace);
  w += std::snprintf(buf + w, static_cast<size_t>(size - w), "]}");
  return w < size ? w : size - 1;
}

int ls_get_diverge_json(char *buf, int size) {
  const Divergence &d = s_ls_div;
  int w = std::snprintf(buf, static_cast<size_t>(size),
                        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                        "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,"
                        "\"blocks_checked\":%llu,\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
                        d.found, d.kind >= 0 && d.kind <= 9 ? kBlockKinds[d.kind] : "none", d.frame, d.where, d.pc,
                        d.addr, d.expected, d.actual, static_cast<int>(d.reg),
                        static_cast<unsigned long long>(s_ls_blocks_checked), s_ls_frame_lo, s_ls_frame_hi,
                        s_ls_div_idx);
  if (w < 0 || w >= size) return size > 0 ? size - 1 : 0;
  w += trace_json(buf + w, size - w, s_ls_div_trace_n, s_ls_div_trace);
  w += std::snprintf(buf + w, static_cast<size_t>(size - w), "]}");
  return w < size ? w : size - 1;
}

int ls_shadow_record_begin() {
  // Refuses while anyone else uses the trace, an open block included, since clear_trace would
  // destroy their recording. A refusal changes nothing, so the caller needs no matching end.
  if (s_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
  clear_trace();
  s_shadow_saw_exception = 0;
  s_shadow_owner = 1;
  g_ls_mode = 1;
  return 1;
}

// The count and the exception flag are filled in even when the result is 0 for overflow. The trace
// stays in the buffer for ls_shadow_replay_begin, so no other recording may come between the two.
int ls_shadow_record_end(u32 *count, int *exception_seen) {
  if (s_shadow_owner != 1) return 0;
  g_ls_mode = 0;
  s_shadow_owner = 0;
  if (count) *count = static_cast<u32>(s_ls_trace_n);
  if (exception_seen) *exception_seen = s_shadow_saw_exception;
  return s_ls_overflow ? 0 : 1;
}

int ls_shadow_replay_begin() {
  if (s_shadow_owner || g_ls_mode || g_ls_replay_active || s_ls_overflow) return 0;
  s_ls_trace_idx = 0;
  s_ls_mismatch = 0;
  s_ls_replay_done = 0;
  s_shadow_owner = 2;
  g_ls_mode = 2;
  g_ls_replay_active = 1;
  return 1;
}

int ls_shadow_replay_end(u32 *position, int *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual) {
  if (s_shadow_owner != 2) return 0;
  // Success needs each recorded access used: with 12 recorded, a replay that stops after 9 fails
  // although nothing mismatched. In that case, and when a 13th is asked for, kind stays 0, and the
  // position of 9 or 12 tells them apart.
  const int ok = !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_shadow_owner = 0;
  if (position) *position = static_cast<u32>(s_ls_trace_idx);
  if (kind) *kind = s_ls_m_kind;
  if (pc) *pc = s_ls_m_pc;
  if (addr) *addr = s_ls_m_addr;
  if (expected) *expected = s_ls_m_exp;
  if (actual) *actual = s_ls_m_act;
  return ok;
}

void ls_shadow_abort() {
  // Without a shadow run this does nothing, so calling it cannot cut off a block or function
  // recording.
  if (!s_shadow_owner) return;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_shadow_owner = 0;
}

// Clearing the two divergence records is what lets the block and function levels check again after
// a find. Both windows go back to off.
void ls_reset_for_tests() {
  ls_shadow_abort();
  clear_trace();
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_frame_lo = s_ls_frame_hi = 0;
  s_lsf_frame_lo = s_lsf_frame_hi = 0;
  s_ls_record_only = s_lsf_record_only = 0;
  s_ls_prev_valid = s_lsf_active = s_lsf_recording = 0;
  s_ls_div = {};
  s_lsf_div = {};
  s_ls_div_trace_n = s_lsf_div_trace_n = 0;
  s_ls_blocks_checked = s_lsf_checked = 0;
  s_lsf_skip_irq = s_lsf_skip_overflow = s_lsf_skip_unhandled = s_lsf_skip_conflict = s_lsf_skip_disabled = 0;
}
