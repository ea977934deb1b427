// Overlay dispatch: finds a native candidate for a guest address, proves that live RAM still
// holds the bytes it was compiled from, loads an object on demand, and runs the native function
// under the host's bookkeeping. Anything in doubt answers 0 and the interpreter runs the code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/debug_state.h"
#include "core/exceptions.h"
#include "core/frame_counter.h"
#include "core/host_stack.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/bios_backend.h"
#include "core/overlay_state.h"
#include "core/scheduler.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/lockstep/xprobe.h"
#include "overlay/bus_hooks.h"
#include "overlay/exec_hooks.h"
#include "overlay/overlay_loader.h"

// Runs native code in place of the interpreter for guest addresses whose live bytes still match a
// candidate. overlay_loader_dispatch folds the address to its physical form, consults the miss
// cache, walks the exact-entry chain through validate, may try an entry inside a function, and
// loads at most one object before searching again. The winner goes to run_native, which saves the
// phase, flush hook and active stack around the call. The two check-point wrappers decide whether
// an interrupt check happens, sharing switches and the cycle budget with the pump that can follow
// a native call. overlay_dispatch_reset clears those switches, so settings must be applied after
// it.
int g_native_bad_entry = 0;
int g_psx_cps_mode = 0;
u32 s_lazy_loader_gen = 1;
u32 s_last_crc = 0;
int s_load_freeze = 0;

namespace {

// Remembers that a window address had no usable candidate. The record counts only while all three
// generations equal the current ones, so a code write or a loader change outdates every slot at
// once without touching the table.
struct LazyMissSlot {
  u32 pc, code_gen, watched_gen, loader_gen;
};
// Direct-mapped by word address: 0x10000 and 0x20000 both land in slot 0, and the stored pc tells
// them apart. A collision just overwrites, which costs a repeated search and nothing else.
LazyMissSlot s_lazy_miss_cache[16384];
u32 s_lazy_watched_code_gen = 1;

// One native call. returned is written as 0 before the call and set to 1 afterwards, so a record
// still showing 0 belongs to a call that has not come back to run_native.
struct NativeRingRecord {
  u32 pc, crc, frame;
  u64 seq;
  i32 returned;
};
NativeRingRecord s_nring[16384];
// The position picks the slot through the mask 0x3FFF, which fits the 16384 records. The sequence
// number is incremented before use, so the first record gets 1 and 0 marks a slot never written.
u64 s_nring_pos = 0, s_nring_seq = 0;

// Candidate indexes of the native functions now running, outermost first. The self-modification
// check and the quiet test in overlay_ci_at_wrapper read it. Calls nested deeper than 64 still run
// but are not recorded here.
i32 s_active_stack[64];
int s_active_depth = 0;
u32 s_native_inprogress = 0;

u32 s_checked[256];
int s_nchecked = 0;
int s_last_file_found = 0;

// Range lookup for entries inside a function (used only while g_psx_cps_mode is set).
struct RangePcSlot {
  // A hint for the range lookup. It is checked again with range_test on use, so an outdated
  // candidate is never returned on the strength of the slot alone.
  u32 pc, gen;
  i32 cand;
};
RangePcSlot s_range_pc_cache[16384];

// The dispatch probe: what the inner-entry path did for one address.
struct CpsProbe {
  u32 pc;
  u64 hits;
  u32 found;
  // outcome is 0 when no candidate was found, 1 when validation failed, 2 when the function was
  // run, 3 for a device-touching candidate, 4 when native execution is off or blocked, and 5 when
  // the shadow gate held it back. It stays -1 between a successful lookup and the decision.
  i32 cand, nranges, matched, outcome, in_range;
} s_probe = {0, 0, 0, -1, -1, -1, 0, 0};

// Hot-function sampling: calls per native entry since the last take.
struct HotSlot {
  u32 addr;
  u64 calls;
};
HotSlot s_native_hot[256];
int s_hot_sampling = 0;

// Physical entry addresses kept on the interpreter, with no duplicates;
// overlay_loader_native_block_add folds and filters them before they get here.
u32 s_native_block[64];
int s_native_block_n = 0;
u64 s_native_block_hits = 0;

int s_native_exec = 1;
int s_suppress_irq = 0;
u32 s_irq_ratelimit = 0;
u64 s_irq_callcount = 0;
int s_irq_suppress_cdrom_only = 0;
int s_irq_defer_cdrom = 0;
int s_irq_post_dispatch_pump = 0;
u32 s_irq_budget_cycles = 0;
// Cycle of the last budgeted interrupt check, shared by ci_suppressed and the post-dispatch pump
// so that both draw on one budget. All ones means no check has happened yet, which lets the first
// one through.
u64 s_irq_last_check_cycle = ~0ull;

u64 s_disp_native = 0, s_disp_interp = 0, s_would_run_native = 0, s_native_calls_total = 0, s_gen_fastpath = 0,
    s_stale_blocked = 0, s_diffgate_interp = 0;
u32 s_rehashes = 0, s_rehash_miss = 0, s_revalidations = 0, s_invalidations = 0, s_selfmod = 0;
u32 s_last_write_pc = 0, s_last_write_addr = 0, s_last_write_size = 0;
u64 s_bad_entry_count = 0;
u32 s_bad_entry_owner = 0, s_bad_entry_pc = 0;
u64 s_ci_skip_unit = 0, s_ci_skip_supp = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0, s_ci_skip_deliv = 0, s_ci_enter = 0,
    s_irq_suppressed = 0;

bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && *v != '0';
}

void bump_gen(u32 *gen) {
  // Generations run from 1 and never take the value 0, which is what a cleared slot holds. On
  // wrap-around the cache is wiped as well, since a very old slot could otherwise carry the same
  // number as a new generation and pass for current.
  if (*gen == 0xFFFFFFFFu) {
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    *gen = 1;
  } else {
    ++*gen;
  }
}

inline bool in_window(u32 p) {
  // Addresses in the window may have objects loaded for them on demand and have their misses
  // cached. Outside it the dispatch uses what is already registered.
  return p < 0x10000u || p >= g_overlay_region_floor || dirty_ram_is_dirty(p);
}

inline bool is_native_blocked(u32 p) {
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == p) return true;
  return false;
}

// The validation every path shares; exact marks the exact-entry path's revalidation count.
// Inlined: the page-generation shortcut is most of a native call's dispatch cost.
__attribute__((always_inline)) inline bool validate(OverlayCandidate &c, bool exact) {
  // State 2 is final here: the candidate is refused before any hashing, so even restoring the
  // original bytes does not bring it back.
  if (c.state == 2) return false;
  const u32 sum = overlay_ranges_pagegen(c.start, c.length, c.range_count);
  // An unchanged page-generation sum means the last verdict still holds, so state 0 passes and
  // state 1 fails without reading RAM. force_check overrides this for one call and is cleared
  // below.
  if (!c.force_check && sum == c.val_gen) {
    if (c.state == 0) {
      ++s_gen_fastpath;
      return true;
    }
    return false;
  }
  c.force_check = 0;
  const u8 *ram = overlay_ram();
  const u32 crc = overlay_ranges_crc(ram, c.start, c.length, c.range_count);
  ++s_rehashes;
  s_last_crc = crc;
  // The sum is stored whatever the hash says. A failed candidate is therefore not hashed again
  // until one of its pages changes or a check is forced.
  c.val_gen = sum;
  // The CRC alone does not decide: ranges_delay_slots_hashed must agree too. s_valid_count moves
  // only when the state changes, so repeated passes do not count the same candidate twice.
  if (crc == c.crc && ranges_delay_slots_hashed(ram, c.start, c.length, c.range_count)) {
    if (c.state != 0) {
      c.state = 0;
      ++s_valid_count;
      if (exact) ++s_revalidations;
    }
    return true;
  }
  ++s_rehash_miss;
  if (c.state == 0) {
    ++s_invalidations;
    if (s_valid_count) --s_valid_count;
  }
  c.state = 1;
  ++s_stale_blocked;
  return false;
}

// Linear probing: an unused slot, with entry 0, ends the search early, and the probe limit ends it
// when the table has no unused slot. The result heads a chain of candidates sharing this entry, or
// is -1.
int idx_head(u32 p) {
  u32 h = overlay_entry_hash(p);
  for (int probes = 0; probes < OVERLAY_IDX_SLOTS; ++probes, h = (h + 1) & 0xFFFFu) {
    const OverlayIdxSlot &s = s_idx[h];
    if (s.entry == p) return s.head;
    if (s.entry == 0) return -1;
  }
  return -1;
}

bool lazy_chain_has(u32 p) {
  // Different addresses can share a hash chain, so each record's entry is compared after folding
  // it to its physical form.
  for (i32 r = s_lazy_entry_head[overlay_entry_hash(p)]; r >= 0; r = s_lazy[r].next_in_entry)
    if ((s_lazy[r].entry.entry & 0x1FFFFFFFu) == p) return true;
  return false;
}

// Orders files by flavor, then modification time, then path. The path comparison settles ties, so
// the choice does not depend on the order in which files were indexed. A negative b means there is
// no rival yet.
bool file_beats(int a, int b) {
  if (b < 0) return true;
  const OverlayCacheFile &fa = s_cache_idx[a], &fb = s_cache_idx[b];
  if (fa.flavor != fb.flavor) return fa.flavor > fb.flavor;
  if (fa.mtime != fb.mtime) return fa.mtime > fb.mtime;
  return std::strcmp(fa.path, fb.path) > 0;
}

// Filters out records whose file was already tried, is suppressed or is loaded. Because a failed
// load sets tried, the next attempt in try_load_region moves on to another file.
bool eligible(i32 r) {
  if (r < 0 || r >= s_lazy_count) return false;
  const int f = s_lazy[r].file;
  if (f < 0 || f >= s_cache_idx_count) return false;
  const OverlayCacheFile &F = s_cache_idx[f];
  return !F.tried && !F.suppressed && !loaded_path_known(F.path);
}

bool bundle_matches(int f) {
  const OverlayCacheFile &F = s_cache_idx[f];
  // A whole-file match counts only when every function the file claims was indexed; otherwise some
  // function could differ from RAM without being noticed. One mismatch in the list below rejects
  // the file.
  if (f >= OVERLAY_CACHE_IDX_CAP || F.funcs <= 0 || F.funcs != F.indexed || s_lazy_bundle_head[f] < 0) return false;
  for (i32 r = s_lazy_bundle_head[f]; r >= 0; r = s_lazy[r].next_in_file)
    if (!lazy_man_matches(&s_lazy[r])) return false;
  return true;
}

// Finds and loads one object that can serve p, answering 1 on success. It works out the start of
// the region, picks the best matching file, and on failure marks that file tried and picks again,
// for at most as many rounds as there are files.
int try_load_region(u32 p) {
  u32 page = p >> 12;
  const u32 floor_page = g_overlay_region_floor >> 12;
  const u32 lower = p <= 0xFFFFu ? 0 : (page >= floor_page ? floor_page : 16);
  // Walks back over adjoining dirty pages to find where the region starts. With p = 0x12345, the
  // floor above it and pages 0x10 and 0x11 dirty, page goes from 0x12 to 0x11 to 0x10 and stops at
  // the lower bound 16, giving region 0x10000.
  while (page > lower && page - 1 < 512 && ((dirty_ram_get_bitmap_word((page - 1) >> 5) >> ((page - 1) & 31)) & 1u))
    --page;
  const u32 region = page << 12;
  bool listed = false;
  for (int i = 0; i < s_nchecked; ++i) listed |= s_checked[i] == region;
  if (!listed && s_nchecked < 256) s_checked[s_nchecked++] = region;

  for (int attempt = 0; attempt < s_cache_idx_count; ++attempt) {
    int best = -1, bundle = -1;  // file indexes
    for (i32 r = s_lazy_entry_head[overlay_entry_hash(p)]; r >= 0; r = s_lazy[r].next_in_entry) {
      if (!eligible(r) || (s_lazy[r].entry.entry & 0x1FFFFFFFu) != p || !lazy_man_matches(&s_lazy[r])) continue;
      const int f = s_lazy[r].file;
      // best needs the file's region to equal the computed one. bundle accepts another region but
      // demands that all of the file's functions match live RAM, which makes up for the looser
      // test.
      if (s_cache_idx[f].region == region && file_beats(f, best)) best = f;
      // file_beats is asked first because it is cheap, while bundle_matches may have to test every
      // function in the file.
      if (file_beats(f, bundle) && bundle_matches(f)) bundle = f;
    }
    // Only when no file of this region names p as an entry are functions that merely contain p
    // considered. The page list narrows the search, and the loop still checks the exact ranges,
    // since a function can touch a page without covering p.
    if (best < 0 && (p >> 12) <= 511) {
      for (i32 l = s_lazy_page_head[p >> 12]; l >= 0; l = s_lazy_range_links[l].next) {
        const i32 r = s_lazy_range_links[l].item;
        if (!eligible(r)) continue;
        const OverlayManifestEntry &e = s_lazy[r].entry;
        const int f = s_lazy[r].file;
        if ((e.entry & 0x1FFFFFFFu) == p || s_cache_idx[f].region != region) continue;
        bool contains = false;
        for (int k = 0; k < e.range_count && !contains; ++k) {
          const u32 ps = e.start[k] & 0x1FFFFFFFu;
          contains = p >= ps && p - ps < e.length[k];
        }
        if (!contains || !lazy_man_matches(&s_lazy[r])) continue;
        if (file_beats(f, best)) best = f;
        if (file_beats(f, bundle) && bundle_matches(f)) bundle = f;
      }
    }
    int pick = bundle;
    // A fully matching file is preferred, unless the single-function match has a strictly higher
    // flavor. With equal flavors the bundle stays chosen.
    if (pick < 0 || (best >= 0 && s_cache_idx[best].flavor > s_cache_idx[bundle].flavor)) pick = best;
    if (pick < 0) return 0;
    OverlayCacheFile &F = s_cache_idx[pick];
    if (F.tried || F.suppressed || loaded_path_known(F.path)) continue;
    if (F.funcs > 0) {
      s_last_file_found = 1;
      // With the table full the file is marked tried, so it is not offered again on each later
      // dispatch, and the loop looks at the next choice.
      if (overlay_loaded_paths_full()) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   OVERLAY_MAX_DLLS, F.path);
        F.tried = 1;
        continue;
      }
      if (load_one_dll(F.path, nullptr) > 0) return 1;
    }
    F.tried = 1;
  }
  return 0;
}

inline void post_dispatch_irq_pump(PsxCpuContext *ctx) {
  if (!s_irq_post_dispatch_pump || overlay_shadow_in_progress()) return;
  if (s_irq_budget_cycles) {
    const u64 now = psx_get_cycle_count();
    // With a budget of 1000 and the last check at cycle 5000, a return at 5900 is skipped, while
    // one at 6000 is let through and becomes the new last check.
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
      ++s_irq_suppressed;
      return;
    }
    s_irq_last_check_cycle = now;
  }
  // A nonzero ctx->pc is handed on as the address at which the guest stands; with zero there is no
  // address to give, so the plain check is used.
  if (ctx->pc) psx_check_interrupts_at(ctx, ctx->pc);
  else psx_check_interrupts(ctx);
}

// Inlined into the dispatch: a hit is the path every native call takes.
__attribute__((always_inline)) inline int run_native(PsxCpuContext *ctx, u32 pc, int ci) {
  // Everything from here to the call is saved or counted so that it can be undone in reverse
  // afterwards. Calls may nest, which is why the previous values live in locals.
  OverlayCandidate &c = s_cand[ci];
  NativeRingRecord &ring = s_nring[s_nring_pos & 0x3FFF];
  ++s_nring_pos;
  ring = {pc, c.crc, static_cast<u32>(s_frame_count), ++s_nring_seq, 0};
  ++s_native_calls_total;
  const u32 prev_inprogress = s_native_inprogress;
  s_native_inprogress = c.entry;
  if (s_hot_sampling) {
    // Direct-mapped counters: a function that hashes to a slot held by another takes it over and
    // starts from zero. The counts are therefore a sample, not exact totals.
    HotSlot &h = s_native_hot[((c.entry >> 2) * 0x9E3779B1u) & 0xFFu];
    if (h.addr != c.entry) h = {c.entry, 0};
    ++h.calls;
  }
  const bool pushed = s_active_depth < 64;
  // pushed remembers whether there was room, so that the pop below matches and the depth stays
  // balanced beyond 64 levels.
  if (pushed) s_active_stack[s_active_depth++] = ci;
  ++s_disp_native;
  const int prev_phase = exec_phase_get();
  void (*prev_flush)() = g_overlay_flush_pending_cycles;
  // Cycles pending under the caller's hook are flushed before the hook is replaced, and the
  // callee's are flushed before the old hook returns. Skipping either step would leave cycles
  // uncounted when control changes hands.
  if (prev_flush) prev_flush();
  g_overlay_flush_pending_cycles = s_dll_flush[c.dll];
  exec_phase_set(EXEC_PHASE_NATIVE_OVERLAY);
  c.fn(ctx);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = prev_flush;
  exec_phase_set(prev_phase);
  // The pump runs while this candidate is still on the active stack, so a code write made during
  // it is still checked against this function's ranges.
  post_dispatch_irq_pump(ctx);
  if (pushed) --s_active_depth;
  ring.returned = 1;
  s_native_inprogress = prev_inprogress;
  // psx_native_bad_entry raised the flag during the call. The flag is consumed here, the call is
  // moved from the native count to the interpreted one, and the answer 0 sends the address to the
  // interpreter.
  if (g_native_bad_entry) {
    g_native_bad_entry = 0;
    --s_disp_native;
    ++s_disp_interp;
    return 0;
  }
  return 1;
}

bool contains(const OverlayCandidate &c, u32 p) {
  // Subtracting after the lower-bound test avoids overflow in start + length. For start 0x10000
  // and length 0x40, 0x1003C is inside and 0x10040 is not.
  for (int r = 0; r < c.range_count; ++r)
    if (p >= c.start[r] && p - c.start[r] < c.length[r]) return true;
  return false;
}

// A function may be entered inside its ranges only when its lowest range starts at its entry.
bool range_test(OverlayCandidate &c, u32 p) {
  // The cheap tests come first, and validate, which may hash RAM, runs last. As validate can
  // change the candidate's state, a mere lookup can revalidate or invalidate it.
  if (c.state == 2 || c.range_count <= 0 || !contains(c, p)) return false;
  u32 lowest = c.start[0];
  for (int r = 1; r < c.range_count; ++r)
    if (c.start[r] < lowest) lowest = c.start[r];
  return lowest == c.entry && validate(c, false);
}

// Higher flavor wins, then the higher candidate index. Both lookup paths use this order, so the
// full scan and the page list agree on the winner.
bool range_beats(int a, int b) {
  if (b < 0) return true;
  if (s_cand[a].flavor != s_cand[b].flavor) return s_cand[a].flavor > s_cand[b].flavor;
  return a > b;
}

int overlay_find_by_range(u32 p) {
  // Range lists cover the 2 MB below 0x200000. The bound also keeps p >> 12 at or below 511 for
  // the page index further down.
  if (!s_active || p > 0x1FFFFFu) return -1;
  RangePcSlot &slot = s_range_pc_cache[(p * 0x9E3779B1u) & 0x3FFFu];
  // A remembered -1 is never used as an answer, because cand must be at least 0. A failed lookup
  // is thus searched again each time, and a hit is validated again through range_test.
  if (slot.gen == s_range_candidate_generation && slot.pc == p && slot.cand >= 0 && slot.cand < s_cand_n &&
      range_test(s_cand[slot.cand], p))
    return slot.cand;
  int best = -1;
  // After an overflow the page lists may be incomplete, so every candidate is tested instead;
  // slower, but nothing is missed.
  if (s_range_index_overflow) {
    for (int ci = 0; ci < s_cand_n; ++ci)
      if (range_test(s_cand[ci], p) && range_beats(ci, best)) best = ci;
  } else {
    for (i32 l = s_range_page_head[p >> 12]; l >= 0; l = s_range_links[l].next) {
      const int ci = s_range_links[l].item;
      if (range_test(s_cand[ci], p) && range_beats(ci, best)) best = ci;
    }
  }
  slot = {p, s_range_candidate_generation, best};
  return best;
}

void probe_note_lookup(u32 p, int ci) {
  if (!s_probe.pc || s_probe.pc != p) return;
  ++s_probe.hits;
  s_probe.cand = ci;
  int in_range = 0;
  // Counts the candidates whose ranges cover p without validating them. This separates "nothing
  // covers this address" from "something covers it, but its bytes differ".
  for (int k = 0; k < s_cand_n; ++k) in_range += s_cand[k].state != 2 && contains(s_cand[k], p);
  s_probe.in_range = in_range;
  s_probe.found = ci < 0 ? 0 : s_cand[ci].entry;
  s_probe.nranges = ci < 0 ? -1 : s_cand[ci].range_count;
  s_probe.outcome = ci < 0 ? 0 : -1;
  s_probe.matched = -1;
}

// Runs the candidate found by range at an address inside it; -1 when it failed validation (the
// dispatch then goes on as if nothing was found), else the dispatch's answer.
int enter_inside(PsxCpuContext *ctx, u32 pc, u32 p, int ci) {
  OverlayCandidate &c = s_cand[ci];
  const bool probed = s_probe.pc && s_probe.pc == p;
  const u32 sum = overlay_ranges_pagegen(c.start, c.length, c.range_count);
  bool ok;
  // The lookup has normally just validated this candidate, so the stored sum matches and no second
  // hash is needed. The other branch rehashes as validate does, but leaves the state alone on a
  // mismatch.
  if (c.state == 0 && !c.force_check && sum == c.val_gen) {
    ++s_gen_fastpath;
    ok = true;
  } else {
    c.force_check = 0;
    const u8 *ram = overlay_ram();
    const u32 crc = overlay_ranges_crc(ram, c.start, c.length, c.range_count);
    ++s_rehashes;
    s_last_crc = crc;
    c.val_gen = sum;
    ok = crc == c.crc && ranges_delay_slots_hashed(ram, c.start, c.length, c.range_count);
    if (ok && c.state != 0) {
      c.state = 0;
      ++s_valid_count;
    }
  }
  if (probed) s_probe.matched = ok ? 1 : 0;
  auto outcome = [&](int o) {
    if (probed) s_probe.outcome = o;
  };
  if (!ok) {
    outcome(1);
    return -1;
  }
  if (c.device_touch) {
    outcome(3);
    ++s_disp_interp;
    return 0;
  }
  // The candidate named by overlay_shadow_native_candidate skips both the shadow gate and the
  // block list. For others the block list is asked twice, for the function's entry and for the
  // inner address.
  if (overlay_shadow_native_candidate() != &c) {
    if (overlay_shadow_gate(&c, pc, false)) {
      outcome(5);
      ++s_disp_interp;
      return 0;
    }
    if (!s_native_exec || is_native_blocked(c.entry) || is_native_blocked(p)) {
      outcome(4);
      if (s_native_exec) ++s_native_block_hits;
      ++s_would_run_native;
      ++s_disp_interp;
      return 0;
    }
  }
  outcome(2);
  // run_native calls the function with ctx as its sole argument, so ctx->pc is what carries the
  // inner address to it. Without this line the function could not know where to begin.
  ctx->pc = pc;
  return run_native(ctx, pc, ci);
}

// The range lookup and inner entry of one dispatch; -1 when the dispatch goes on as if nothing
// was found.
__attribute__((noinline)) int try_inside(PsxCpuContext *ctx, u32 pc, u32 p, bool window) {
  if (window && lazy_chain_has(p)) return -1;
  const int r = overlay_find_by_range(p);
  probe_note_lookup(p, r);
  // Inside the window a device-touching candidate gives -1, which lets the dispatch go on to try a
  // load. Outside it, enter_inside turns the same candidate into a final 0.
  if (r < 0 || (window && s_cand[r].device_touch)) return -1;
  return enter_inside(ctx, pc, p, r);
}

}  // namespace

void overlay_lazy_loader_gen_bump() { bump_gen(&s_lazy_loader_gen); }

void overlay_loader_note_code_write() { bump_gen(&s_lazy_watched_code_gen); }

void overlay_loader_clear_lazy_miss() {
  // Cleared slots hold generation 0, which the loader generation never takes, so they cannot pass
  // as hits, not even for address 0.
  std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
  s_nchecked = 0;
}

// Answers 1 when the code at pc was run natively and 0 when the interpreter must run it. The low
// 29 bits identify the code, so 0x80010000 and 0x00010000 reach the same candidate.
int overlay_loader_dispatch(PsxCpuContext *ctx, u32 pc) {
  if (!s_active) return 0;
  // A native function nests a host frame for every guest call it makes; the interpreter runs
  // calls without growing the host stack. Where the stack runs short, the call goes on
  // interpreted, as deep as the guest's own stack takes it.
  if (host_stack_low()) {
    ++s_disp_interp;
    return 0;
  }
  const u32 p = pc & 0x1FFFFFFFu;
  const bool window = in_window(p);
  LazyMissSlot &miss = s_lazy_miss_cache[(p >> 2) & 0x3FFF];
  // Tested before any search, so code that is known to have no native form costs one lookup per
  // call until something changes.
  if (window && miss.pc == p && miss.code_gen == g_dirty_ram_code_gen &&
      miss.watched_gen == s_lazy_watched_code_gen && miss.loader_gen == s_lazy_loader_gen) {
    ++s_disp_interp;
    return 0;
  }
  bool loaded = false;
  int taken = -1;
  // Runs at most twice: once over what is registered, and once more after a successful load. The
  // loaded flag ends the second pass, so one dispatch loads no more than one object.
  for (;;) {
    // Several candidates may share an entry, compiled from different contents. The first in the
    // chain whose bytes match live RAM is taken.
    for (int ci = idx_head(p); ci >= 0; ci = s_cand[ci].next)
      if (validate(s_cand[ci], true)) {
        taken = ci;
        break;
      }
    if (taken >= 0) break;
    // Entering inside a function: outside the window the range lookup is the only chance; inside
    // it, only when no manifest names the address as an entry, and a function already known to
    // diverge is passed over for a fresh load.
    if (g_psx_cps_mode) {
      const int answer = try_inside(ctx, pc, p, window);
      if (answer >= 0) return answer;
    }
    if (loaded) break;
    if (!window) {
      ++s_disp_interp;
      return 0;
    }
    const bool resim = g_psx_host_hooks.psx_netplay_is_resimulating && g_psx_host_hooks.psx_netplay_is_resimulating();
    // Nothing is loaded while loading is frozen or while netplay resimulates, but candidates
    // already registered can still be used.
    if (s_load_freeze || resim || !try_load_region(p)) break;
    loaded = true;
  }
  if (taken < 0) {
    if (window) miss = {p, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
    ++s_disp_interp;
    return 0;
  }
  const OverlayCandidate &c = s_cand[taken];
  if (c.device_touch) {
    ++s_disp_interp;
    return 0;
  }
  if (g_overlay_diff_mode && overlay_shadow_gate(&c, pc, true)) {
    // A comparison run cannot be recorded while a guest exception is being handled.
    if (psx_get_in_exception()) {
      ++s_diffgate_interp;
      ++s_disp_interp;
      return 0;
    }
    run_shadow_diff(ctx, &s_cand[taken], pc);
    return 1;
  }
  if (!s_native_exec || is_native_blocked(c.entry)) {
    // Block hits are counted only while native execution is on, so the figure reflects the block
    // list and not the global switch.
    if (s_native_exec) ++s_native_block_hits;
    ++s_would_run_native;
    ++s_disp_interp;
    return 0;
  }
  return run_native(ctx, pc, taken);
}

// A call run natively; as a call unit, the callee's interrupt check points are skipped.
static int call_native(PsxCpuContext *ctx, u32 pc, bool unit) {
  if (!s_active || !s_native_exec) return 0;
  const u32 p = pc & 0x1FFFFFFFu;
  // An address named by neither index returns at once, before the register snapshot and the
  // dispatch are paid for.
  if (idx_head(p) < 0 && !lazy_chain_has(p)) return 0;
  const bool fp = overlay_fp_enabled();
  OverlayRegsSnap before;
  if (fp) overlay_regs_snap(&before, ctx);
  // Raised around the dispatch, this depth makes ci_gate refuse each check point below. It is a
  // counter, not a flag, so an inner unit does not end the outer one's protection.
  if (unit) ++g_call_unit_depth;
  const int r = overlay_loader_dispatch(ctx, pc);
  if (unit) --g_call_unit_depth;
  if (!r) return 0;
  if (fp) overlay_fp_log(pc, &before, ctx, 1);
  return 1;
}

int overlay_loader_call_native(PsxCpuContext *ctx, u32 pc) {
  return call_native(ctx, pc, overlay_unit_defer_enabled() != 0);
}

int overlay_loader_call_translated(PsxCpuContext *ctx, u32 pc) { return call_native(ctx, pc, false); }

int overlay_loader_is_candidate(u32 pc) {
  // The mask rejects misaligned addresses and those past the first 2 MB while ignoring the top
  // three bits. 0x80010004 passes and is looked up as 0x10004; 0x80010002 and 0x1F801000 give 0.
  if (!s_active || (pc & 0x1FE00003u)) return 0;
  return exact_bit_test(pc & 0x1FFFFFFFu);
}

void overlay_loader_active_write_check(u32 addr, u32 size) {
  const u32 lo = addr & 0x1FFFFFFFu, hi = lo + size;
  for (int i = 0; i < s_active_depth; ++i) {
    OverlayCandidate &c = s_cand[s_active_stack[i]];
    if (c.state == 2) continue;
    bool hit = false;
    // Half-open overlap: a 4-byte write at 0x1003E spans up to 0x10042 and so hits a range from
    // 0x10000 to 0x10040, although it ends beyond it.
    for (int r = 0; r < c.range_count && !hit; ++r) hit = lo < c.start[r] + c.length[r] && c.start[r] < hi;
    if (!hit) continue;
    if (c.state == 0 && s_valid_count) --s_valid_count;
    // The function is still running from code made for the old bytes, so it is barred for later
    // dispatches. The running call itself is not stopped here.
    c.state = 2;
    ++s_selfmod;
    s_last_write_pc = g_debug_last_store_pc;
    s_last_write_addr = addr;
    s_last_write_size = size;
    loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, addr);
  }
}

extern "C" void psx_native_bad_entry(PsxCpuContext *, u32 owner, u32 pc) {
  ++s_bad_entry_count;
  // This only leaves a note. run_native acts on the flag after the native function returns,
  // turning the call into an answer of 0.
  g_native_bad_entry = 1;
  s_bad_entry_owner = owner;
  s_bad_entry_pc = pc;
}

extern "C" void overlay_dispatch_call_probed(PsxCpuContext *ctx, u32 target, u32 return_address) {
  dirty_ram_xprobe_call_note(ctx, target, return_address, 0);
  const int phase = exec_phase_get();
  exec_phase_set(EXEC_PHASE_TRANSLATED);
  psx_dispatch_call(ctx, target, return_address);
  exec_phase_set(phase);
  dirty_ram_xprobe_call_note(ctx, target, return_address, 1);
}

static bool ci_suppressed() {
  // Short-circuiting matters: the call counter advances only when suppression is on with a nonzero
  // limit. With a limit of 4, calls 1 to 3 are suppressed and call 4 passes; a limit of 0
  // suppresses all of them. The CD-ROM test applies when that is the sole enabled pending source,
  // so a pending value of 5 still passes.
  if (overlay_shadow_in_progress() || (s_suppress_irq && (s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0)) ||
      (s_irq_suppress_cdrom_only && (i_stat & i_mask) == 4)) {
    ++s_irq_suppressed;
    ++s_ci_skip_supp;
    return true;
  }
  if (s_irq_budget_cycles) {
    const u64 now = psx_get_cycle_count();
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
      ++s_irq_suppressed;
      ++s_ci_skip_supp;
      return true;
    }
    // The time is recorded as soon as the budget lets the check through, even if ci_gate then
    // finds nothing pending.
    s_irq_last_check_cycle = now;
  }
  return false;
}

// Each refusal counts under one reason, the first that applies, so the skip counters do not
// overlap. The order also decides side effects: a call unit is refused before the rate limit or
// cycle budget is touched.
static bool ci_gate(PsxCpuContext *ctx) {
  if (g_call_unit_depth > 0) {
    ++s_ci_skip_unit;
    return false;
  }
  if (ci_suppressed()) return false;
  if ((i_stat & i_mask) == 0) {
    ++s_ci_skip_none;
    return false;
  }
  // Both bits of the mask must be set in the status register; either one alone is not enough.
  if ((ctx->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
    ++s_ci_skip_sr;
    return false;
  }
  if (!psx_interrupt_delivery_needed(ctx)) {
    ++s_ci_skip_deliv;
    return false;
  }
  ++s_ci_enter;
  return true;
}

// CD-ROM deferral keeps the CD interrupt from being delivered inside native code.
static u32 defer_cdrom_begin() {
  if (!s_irq_defer_cdrom || !(i_stat & 4u)) return 0;
  // The bit is taken out of i_stat and returned, and the caller ORs it back after the check. With
  // i_stat at 5 the check sees 1, and the restored bit joins whatever was raised meanwhile. When
  // nothing was held, the OR with 0 changes nothing.
  i_stat &= ~4u;
  return 4u;
}

extern "C" void overlay_ci_wrapper(PsxCpuContext *ctx) {
  // A stop request is taken at every check point, whatever the gate says: a native loop that
  // runs with interrupts off must still let the run end in order.
  psx_soft_exit_poll();
  if (!ci_gate(ctx)) return;
  const u32 held = defer_cdrom_begin();
  psx_check_interrupts(ctx);
  i_stat |= held;
}

extern "C" void overlay_ci_at_wrapper(PsxCpuContext *ctx, u32 pc) {
  psx_soft_exit_poll();
  if (!ci_gate(ctx)) return;
  const u32 p = pc & 0x1FFFFFFFu;
  // The check is quiet when pc is the current return address or lies within the innermost recorded
  // native function. Both sides are folded to physical form, so mirrored addresses compare equal.
  bool quiet = p == (ctx->gpr[31] & 0x1FFFFFFFu);
  if (!quiet && s_active_depth > 0) {
    const OverlayCandidate &c = s_cand[s_active_stack[s_active_depth - 1]];
    for (int r = 0; r < c.range_count && !quiet; ++r) quiet = p >= c.start[r] && p - c.start[r] < c.length[r];
  }
  const u32 held = defer_cdrom_begin();
  // Raised and lowered around this one check; as a counter it can nest when the check leads to
  // further check points.
  if (quiet) ++g_idle_note_suppress;
  psx_check_interrupts_at(ctx, pc);
  if (quiet) --g_idle_note_suppress;
  i_stat |= held;
}

int overlay_unit_defer_enabled() {
  static int cached = -1;
  // The variable is read on the first call and the answer kept, so later changes to the
  // environment have no effect. Unset means on; a value beginning with 0, n or N means off.
  if (cached < 0) {
    const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
    cached = !(v && (*v == '0' || *v == 'n' || *v == 'N'));
  }
  return cached;
}

void overlay_dispatch_reset() {
  std::memset(s_nring, 0, sizeof s_nring);
  s_nring_pos = s_nring_seq = 0;
  std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
  s_lazy_watched_code_gen = 1;
  s_lazy_loader_gen = 1;
  s_active_depth = 0;
  s_native_inprogress = 0;
  s_nchecked = 0;
  s_last_file_found = 0;
  s_native_block_n = 0;
  s_native_block_hits = 0;
  s_native_exec = 1;
  s_load_freeze = 0;
  s_suppress_irq = 0;
  s_irq_ratelimit = 0;
  s_irq_callcount = 0;
  s_irq_suppress_cdrom_only = 0;
  s_irq_defer_cdrom = 0;
  s_irq_post_dispatch_pump = 0;
  s_irq_budget_cycles = 0;
  s_irq_last_check_cycle = ~0ull;
  s_disp_native = s_disp_interp = s_would_run_native = s_native_calls_total = s_gen_fastpath = s_stale_blocked =
      s_diffgate_interp = 0;
  s_rehashes = s_rehash_miss = s_revalidations = s_invalidations = s_selfmod = 0;
  s_last_write_pc = s_last_write_addr = s_last_write_size = 0;
  s_bad_entry_count = 0;
  g_native_bad_entry = 0;
  std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache);
  // The memset leaves cand at 0, which is a valid candidate index, so each slot is set to -1 to
  // mean "none".
  for (RangePcSlot &slot : s_range_pc_cache) slot.cand = -1;
  s_probe = {0, 0, 0, -1, -1, -1, 0, 0};
  std::memset(s_native_hot, 0, sizeof s_native_hot);
  s_hot_sampling = 0;
  overlay_shadow_reset();
}

void overlay_dispatch_init_from_env() {
  // Must come first: it empties the block list and turns every switch back to its default, which
  // would undo settings read before it.
  overlay_dispatch_reset();
  s_hot_sampling = env_on("PSX_RUNTIME_PERF_DIAG");
  if (const char *v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
    char buf[1024];
    // strtok writes into its input, so it works on a copy, which keeps at most 1023 characters of
    // the list. Base 0 accepts hexadecimal and decimal: "0x80010000, 65536" gives 0x10000 twice,
    // and the second is dropped as a duplicate.
    std::snprintf(buf, sizeof buf, "%s", v);
    for (char *tok = std::strtok(buf, " \t,"); tok; tok = std::strtok(nullptr, " \t,")) {
      const u32 a = static_cast<u32>(std::strtoul(tok, nullptr, 0));
      if (a) overlay_loader_native_block_add(a);
    }
    loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", s_native_block_n,
               s_native_block_n == 1 ? "y" : "ies", v);
  }
  if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
    s_native_exec = 0;
    loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  // Full suppression takes precedence; the rate limit is read only when it is off. A limit of 0 is
  // raised to 1 there, because 0 would mean suppressing everything, while 1 lets every call
  // through.
  if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
    overlay_loader_set_irq_suppress(1, 0);
    loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char *v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
    u32 n = static_cast<u32>(std::strtoul(v, nullptr, 0));
    if (n == 0) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (const char *v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
    s_irq_budget_cycles = static_cast<u32>(std::strtoul(v, nullptr, 0));
    s_irq_last_check_cycle = ~0ull;
    loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", s_irq_budget_cycles);
  }
  if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
    s_irq_suppress_cdrom_only = 1;
    loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
    s_irq_defer_cdrom = 1;
    loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
    s_irq_post_dispatch_pump = 1;
    s_irq_last_check_cycle = ~0ull;
    loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
  overlay_shadow_init_from_env();
}

void overlay_dispatch_get_switches(OverlayDispatchSwitches *out) {
  *out = {s_suppress_irq, s_native_exec, s_irq_callcount, s_irq_suppressed};
}

// Writes the fields directly, since overlay_loader_set_irq_suppress would zero the two counters
// being restored. The rate limit is not part of the set and keeps its value.
void overlay_dispatch_set_switches(const OverlayDispatchSwitches &in) {
  s_suppress_irq = in.suppress_irq;
  s_native_exec = in.native_exec;
  s_irq_callcount = in.irq_callcount;
  s_irq_suppressed = in.irq_suppressed;
}

u64 overlay_dispatch_diffgate_interp() { return s_diffgate_interp; }

// Starts a fresh probe and discards earlier results. An address of 0 switches the probe off,
// because the lookups test for a nonzero pc.
void overlay_loader_cps_probe_set(u32 pc) { s_probe = {pc & 0x1FFFFFFFu, 0, 0, -1, -1, -1, 0, 0}; }

void overlay_loader_cps_probe_get(u32 *pc, u64 *hits, u32 *found, int *cand, int *nranges, int *matched,
                                  int *outcome, int *in_range) {
  if (pc) *pc = s_probe.pc;
  if (hits) *hits = s_probe.hits;
  if (found) *found = s_probe.found;
  if (cand) *cand = s_probe.cand;
  if (nranges) *nranges = s_probe.nranges;
  if (matched) *matched = s_probe.matched;
  if (outcome) *outcome = s_probe.outcome;
  if (in_range) *in_range = s_probe.in_range;
}

void overlay_loader_take_hot_native(u32 *addr, u64 *calls) {
  int best = -1;
  // The strict comparison gives ties to the lower slot. With sampling off the loop does not run
  // and both results are 0.
  for (int i = 0; s_hot_sampling && i < 256; ++i)
    if (s_native_hot[i].calls && (best < 0 || s_native_hot[i].calls > s_native_hot[best].calls)) best = i;
  if (addr) *addr = best < 0 ? 0 : s_native_hot[best].addr;
  if (calls) *calls = best < 0 ? 0 : s_native_hot[best].calls;
  if (s_hot_sampling)
    for (HotSlot &h : s_native_hot) h.calls = 0;
}

void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us) {
  if (total_us) *total_us = 0;
  if (max_us) *max_us = 0;
  if (last_us) *last_us = 0;
}

void overlay_loader_set_native_exec(int on) { s_native_exec = on ? 1 : 0; }
int overlay_loader_get_native_exec() { return s_native_exec; }
u32 overlay_loader_native_inprogress() { return s_native_inprogress; }
u32 overlay_loader_get_inprogress() { return s_native_inprogress; }
void overlay_loader_set_load_freeze(int freeze) { s_load_freeze = freeze ? 1 : 0; }
u32 overlay_loader_load_frozen() { return static_cast<u32>(s_load_freeze); }
u32 overlay_loader_call_unit_depth() { return static_cast<u32>(g_call_unit_depth); }
u32 overlay_loader_registered_count() { return static_cast<u32>(s_cand_n); }

void overlay_loader_set_irq_suppress(int on, u32 rate_limit) {
  s_suppress_irq = on ? 1 : 0;
  s_irq_ratelimit = rate_limit;
  // Restarting the count also restarts the rate limit's phase: the next check let through is a
  // full interval away.
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
}

void overlay_loader_get_irq_suppress(int *on, u32 *rate_limit, u64 *suppressed) {
  if (on) *on = s_suppress_irq;
  if (rate_limit) *rate_limit = s_irq_ratelimit;
  if (suppressed) *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *supp, u64 *none, u64 *sr, u64 *deliv, u64 *enter) {
  if (unit) *unit = s_ci_skip_unit;
  if (supp) *supp = s_ci_skip_supp;
  if (none) *none = s_ci_skip_none;
  if (sr) *sr = s_ci_skip_sr;
  if (deliv) *deliv = s_ci_skip_deliv;
  if (enter) *enter = s_ci_enter;
}

void overlay_loader_bad_entry_stats(u32 *owner, u32 *pc, u64 *count) {
  if (owner) *owner = s_bad_entry_owner;
  if (pc) *pc = s_bad_entry_pc;
  if (count) *count = s_bad_entry_count;
}

int overlay_loader_native_block_add(u32 addr) {
  const u32 p = addr & 0x1FFFFFFFu;
  // Adding an address again is not an error and returns the unchanged count. A full list gives -1
  // for a new address.
  if (is_native_blocked(p)) return s_native_block_n;
  if (s_native_block_n >= 64) return -1;
  s_native_block[s_native_block_n++] = p;
  return s_native_block_n;
}

void overlay_loader_native_block_clear() {
  s_native_block_n = 0;
  s_native_block_hits = 0;
}

int overlay_loader_native_block_list(u32 *out, int capacity) {
  // Copies what fits but returns the full count, so a caller can pass a null buffer to learn the
  // size needed.
  for (int i = 0; out && i < capacity && i < s_native_block_n; ++i) out[i] = s_native_block[i];
  return s_native_block_n;
}

u64 overlay_loader_native_block_hits() { return s_native_block_hits; }

int overlay_loader_checked_regions(u32 *out, int capacity) {
  for (int i = 0; out && i < capacity && i < s_nchecked; ++i) out[i] = s_checked[i];
  return s_nchecked;
}

// Asks whether an indexed, untried file for this region has all its functions matching live RAM.
// It hashes RAM directly, without the page-generation shortcut, and neither loads the file nor
// marks it tried.
int overlay_loader_has_cached_crc(u32 region, u32 region_crc) {
  const u8 *ram = overlay_ram();
  for (int f = 0; f < s_cache_idx_count; ++f) {
    const OverlayCacheFile &F = s_cache_idx[f];
    if (!F.manifest_ok || F.tried || F.region != region || F.region_crc != region_crc || F.funcs <= 0 ||
        F.funcs != F.indexed || s_lazy_bundle_head[f] < 0)
      continue;
    int passed = 0;
    // passed grows only after a function matched, since break skips the increment. If the second
    // of three functions fails, passed stays at 1 and the file is rejected.
    for (i32 r = s_lazy_bundle_head[f]; r >= 0; r = s_lazy[r].next_in_file, ++passed) {
      const OverlayManifestEntry &e = s_lazy[r].entry;
      if (overlay_ranges_crc(ram, e.start, e.length, e.range_count) != e.crc ||
          !ranges_delay_slots_hashed(ram, e.start, e.length, e.range_count))
        break;
    }
    if (passed == F.funcs) return 1;
  }
  return 0;
}

void overlay_loader_get_status(int *active, u32 *valid_count, u32 *regions_checked, u32 *last_crc,
                               int *last_file_found) {
  if (active) *active = s_active;
  if (valid_count) *valid_count = s_valid_count;
  if (regions_checked) *regions_checked = static_cast<u32>(s_nchecked);
  if (last_crc) *last_crc = s_last_crc;
  if (last_file_found) *last_file_found = s_last_file_found;
}

void overlay_loader_get_counters(u64 *loads, u64 *invalidations, u64 *native_dispatches, u64 *interp_dispatches,
                                 u64 *stale_blocked, u64 *revalidations) {
  if (loads) *loads = s_loads;
  if (invalidations) *invalidations = s_invalidations;
  if (native_dispatches) *native_dispatches = s_disp_native;
  if (interp_dispatches) *interp_dispatches = s_disp_interp;
  if (stale_blocked) *stale_blocked = s_stale_blocked;
  if (revalidations) *revalidations = s_revalidations;
}

void overlay_loader_counters(OverlayLoaderCounters *out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->disp_native = s_disp_native;
  out->disp_interp = s_disp_interp;
  out->would_run_native = s_would_run_native;
  out->native_calls_total = s_native_calls_total;
  out->gen_fastpath = s_gen_fastpath;
  out->stale_blocked = s_stale_blocked;
  out->diffgate_interp = s_diffgate_interp;
  out->rehashes = s_rehashes;
  out->rehash_miss = s_rehash_miss;
  out->revalidations = s_revalidations;
  out->invalidations = s_invalidations;
  out->selfmod = s_selfmod;
  out->last_write_pc = s_last_write_pc;
  out->last_write_addr = s_last_write_addr;
  out->last_write_size = s_last_write_size;
  overlay_loader_counters_load(out);
}

int overlay_loader_dump_native_ring(char *buf, int size) {
  if (!buf || size < 8) return 0;
  int w = std::snprintf(buf, static_cast<size_t>(size),
                        "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
                        s_native_exec, static_cast<unsigned long long>(s_native_calls_total),
                        static_cast<unsigned long long>(s_would_run_native), s_native_inprogress);
  // Keeps back three bytes for the closing "]}" and the terminator, so the text stays well formed
  // even when no record fits.
  if (w < 0 || w > size - 3) w = 0;  // no room even for the header: an empty object below
  if (w == 0) return std::snprintf(buf, static_cast<size_t>(size), "{}");
  int n = 0;
  // A record needs at most 100 characters, so the 140 held back cover it together with the closing
  // and terminator. Records go out newest first, and a short buffer loses the oldest ones.
  for (u64 k = 0; k < 16384 && size - w >= 140; ++k) {
    const NativeRingRecord &r = s_nring[(s_nring_pos - 1 - k) & 0x3FFF];
    if (r.seq == 0) break;
    w += std::snprintf(buf + w, static_cast<size_t>(size - w),
                       "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                       n++ ? "," : "", r.pc, r.crc, r.frame, static_cast<unsigned long long>(r.seq), r.returned);
  }
  w += std::snprintf(buf + w, static_cast<size_t>(size - w), "]}");
  return w;
}
