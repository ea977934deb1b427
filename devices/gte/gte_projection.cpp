// The perspective step's additions and the precision timeline: widescreen squash and far-vertex
// widening of the horizontal product, the hand-over of sub-pixel positions to the shadow and the
// geometry-correction cache, precise NCLIP, speculation and the replay sandbox.
#include "devices/gte/gte_projection.h"

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/machine_hooks.h"
#include "devices/gte/pgxp.h"

// Each projected vertex first has its horizontal product scaled by gte_project_horizontal, then
// gte_project_note_vertex files its full position under the rounded screen word, where
// gte_geometry_correction_lookup can find it again. Cached positions are dropped by advancing one
// generation number instead of clearing the table. Speculation depth and the replay sandbox flag
// decide which calls may touch this shared state, so their begin and end calls must be paired.
// Setters that turn a projection extra on or off also refresh the flag that lets the engine skip
// these steps.
GteWidescreenHooks g_gte_ws_hooks = {};
int g_gte_projection_extras = 0;

namespace {

// Squash ratio in lowest terms; equal terms mean no squash, which is what the projection tests.
int s_ws_xnum = 1, s_ws_xden = 1;
int s_ws_suppress = 0;
int s_ws_far_threshold = 900;
constexpr int kSzMinReset = 2147483647;
int s_ws_sz_min = kSzMinReset, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int s_ws_dome_on = 0;
int s_ws_dome_num = 1, s_ws_dome_den = 1;
u32 s_ws_dome_call_sites[32];
int s_ws_dome_call_sites_n = 0;
u32 s_gte_caller_ra = 0;
int s_dome_probe_on = 0, s_dome_probe_thr = 4000;
struct ProbeBucket {
  u32 key, count, max_sz;
};
constexpr int kProbeBuckets = 48;
ProbeBucket s_dome_probe[kProbeBuckets];

// An entry counts only while its generation equals s_geom_generation. The ambiguous mark means
// that two different positions landed on this pixel, so neither can be trusted for it.
struct GeomEntry {
  i32 x, y;
  u32 generation;
  u32 ambiguous;
};
// One entry per pixel of a 2048 by 2048 window; at 16 bytes each the table takes 64 MiB, hence its
// allocation on first use.
constexpr u32 kGeomEntries = 2048u * 2048u;
int s_geom_enabled = 0;
GeomEntry *s_geom_cache = nullptr;
// Starts at 1 because a zero-filled entry has generation 0 and must read as unrecorded.
u32 s_geom_generation = 1;
u32 s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

int s_speculative_depth = 0, s_speculative_timeline_invalidated = 0;
int s_gte_replay_sandbox = 0;
u32 s_gte_replay_saved_caller_ra = 0;

i32 s_nclip_last_native = 0;
u8 s_nclip_last_precise_valid = 0, s_nclip_last_precise_sign = 0;
u64 s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;

inline int present_native_43() { return g_gte_ws_hooks.present_native_43 ? g_gte_ws_hooks.present_native_43() : 0; }
inline int precise_nclip_enabled() {
  return g_gte_ws_hooks.precise_nclip_enabled ? g_gte_ws_hooks.precise_nclip_enabled() : 0;
}

void geom_bump() {
  if (++s_geom_generation != 0) return;
  // After 2^32 bumps the counter wraps and old entries could match again, so the table is wiped
  // and 0 stays reserved for empty entries.
  if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(GeomEntry) * kGeomEntries);
  s_geom_generation = 1;
}

inline bool in_screen(i32 sx, i32 sy, i32 lo, i32 hi) { return sx >= lo && sx <= hi && sy >= lo && sy <= hi; }
// Row-major with both axes shifted by 1024: (-1024, -1024) gives 0 and (0, 0) gives 2098176.
// Callers must check the range first, as nothing is clamped here.
inline u32 geom_index(i32 sx, i32 sy) { return static_cast<u32>(sy + 1024) * 2048u + static_cast<u32>(sx + 1024); }
inline i32 sx_of(u32 w) { return static_cast<i16>(w & 0xFFFF); }
inline i32 sy_of(u32 w) { return static_cast<i16>(w >> 16); }

void record_sz(u32 sz3) {
  if (s_gte_replay_sandbox) return;
  const int z = static_cast<int>(sz3);
  if (z < s_ws_sz_min) s_ws_sz_min = z;
  if (z > s_ws_sz_max) s_ws_sz_max = z;
  ++s_ws_sz_n;
}

bool caller_is_dome_site() {
  // The return address lies 8 bytes past the call, after its delay slot. The mask drops the
  // segment bits, so 0x80012348 becomes 0x00012340, the form in which the configured sites are
  // stored.
  const u32 call = (s_gte_caller_ra - 8) & 0x1FFFFFFFu;
  for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
    if (s_ws_dome_call_sites[i] == call) return true;
  return false;
}

void probe(u32 sz3) {
  if (s_gte_replay_sandbox || !s_dome_probe_on || static_cast<int>(sz3) < s_dome_probe_thr) return;
  ProbeBucket *b = nullptr;
  for (auto &e : s_dome_probe)
    if (e.count != 0 && e.key == s_gte_caller_ra) {
      b = &e;
      break;
    }
  // A caller without a bucket takes the first free one, count 0 marking it free; once all 48 are
  // taken, new callers are dropped.
  if (b == nullptr)
    for (auto &e : s_dome_probe)
      if (e.count == 0) {
        b = &e;
        break;
      }
  if (b == nullptr) return;
  ++b->count;
  b->key = s_gte_caller_ra;
  if (sz3 > b->max_sz) b->max_sz = sz3;
}

void refresh_extras() {
  g_gte_projection_extras = s_ws_xnum != s_ws_xden || s_ws_dome_on || s_dome_probe_on || s_geom_enabled;
}

}  // namespace

// --- Widescreen configuration --------------------------------------------------------------------

void gte_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    s_ws_xnum = s_ws_xden = 1;
  } else {
    // The screen's aspect relative to 4:3, inverted: 16:9 gives a = 36, b = 48, g = 12 and so 3/4,
    // taking an x of 400 to 300. 4:3 itself gives 1/1.
    const int a = den * 4, b = num * 3, g = std::gcd(a, b);
    s_ws_xnum = a / g;
    s_ws_xden = b / g;
  }
  refresh_extras();
}

int gte_ws_set_suppress(int flag) {
  s_ws_suppress = flag ? 1 : 0;
  return s_ws_suppress;
}

void gte_ws_set_far_threshold(int value) { s_ws_far_threshold = value; }
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int *min, int *max, int *count, int *far) {
  // The reset value must not leak out when no depth was recorded. Reading also restarts the
  // statistics, so each call covers the time since the previous one.
  if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
  if (max) *max = s_ws_sz_max;
  if (count) *count = s_ws_sz_n;
  if (far) *far = s_ws_sz_far;
  s_ws_sz_min = kSzMinReset;
  s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
  s_ws_dome_on = on ? 1 : 0;
  // The scaled terms are kept as int and later multiply a projected x, so a ratio past the bound
  // is treated like an invalid one instead of wrapping.
  if (den > 0 && num <= kWsDomeTermMax && den <= kWsDomeTermMax && static_cast<i64>(den) * 4 < static_cast<i64>(num) * 3) {
    // Only ratios wider than 4:3 get here. 16:9 passes as 36 < 48 and stores 48/36, which takes an
    // x of 300 to 400, the inverse of the squash.
    s_ws_dome_num = num * 3;
    s_ws_dome_den = den * 4;
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
  refresh_extras();
}

void gte_ws_configure_dome_sites(const u32 *sites, int n) {
  n = n < 0 ? 0 : (n > 32 ? 32 : n);
  if (sites == nullptr) n = 0;
  for (int i = 0; i < n; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
  s_ws_dome_call_sites_n = n;
}

void gte_dome_probe(int on, int threshold) {
  s_dome_probe_on = on ? 1 : 0;
  // A threshold of zero or less keeps the previous one. Buckets are cleared on switching on, not
  // off, so results can still be dumped after the probe stops.
  if (threshold > 0) s_dome_probe_thr = threshold;
  if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof(s_dome_probe));
  refresh_extras();
}

int gte_dome_probe_dump(u32 *keys, u32 *counts, u32 *maxima, int n) {
  if (n <= 0) return 0;
  int copied = 0;
  for (const auto &b : s_dome_probe) {
    if (b.count == 0) continue;
    if (keys) keys[copied] = b.key;
    if (counts) counts[copied] = b.count;
    if (maxima) maxima[copied] = b.max_sz;
    if (++copied == n) break;
  }
  return copied;
}

void gte_set_caller_ra(u32 ra) { s_gte_caller_ra = ra; }
u32 gte_caller_ra() { return s_gte_caller_ra; }

// --- Geometry correction -------------------------------------------------------------------------

void gte_geometry_correction_set(int on) {
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  if (on) {
    // Allocated once and kept when correction is switched off. If the allocation fails, the
    // feature simply stays disabled.
    if (s_geom_cache == nullptr) s_geom_cache = static_cast<GeomEntry *>(std::calloc(kGeomEntries, sizeof(GeomEntry)));
    s_geom_enabled = s_geom_cache != nullptr ? 1 : 0;
  } else {
    s_geom_enabled = 0;
  }
  // Without this, positions recorded before the switch would still match.
  geom_bump();
  refresh_extras();
  g_psx_device_hooks.gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return s_geom_enabled; }
u32 gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *stale, u32 *ambiguous) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (stale) *stale = s_geom_miss_unrec;
  if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(u32 sxy, i32 *x, i32 *y) {
  if (s_speculative_depth > 0 || !s_geom_enabled || s_geom_cache == nullptr) return 0;
  const i32 sx = sx_of(sxy), sy = sy_of(sxy);
  // Accepts one pixel more per side than gte_project_note_vertex records, so those edge positions
  // count as unrecorded misses.
  if (!in_screen(sx, sy, -1024, 1023)) return 0;
  ++s_geom_lookups;
  const GeomEntry &e = s_geom_cache[geom_index(sx, sy)];
  if (e.generation != s_geom_generation) {
    ++s_geom_miss_unrec;
    return 0;
  }
  if (e.ambiguous) {
    ++s_geom_miss_ambig;
    return 0;
  }
  if (x) *x = e.x;
  if (y) *y = e.y;
  ++s_geom_hits;
  return 1;
}

// --- Perspective step ----------------------------------------------------------------------------

void gte_note_projection(int vertices) {
  if (g_gte_ws_hooks.note_gte_project) g_gte_ws_hooks.note_gte_project(vertices);
}

i64 gte_project_horizontal(i64 x, u32 sz3) {
  // Decides between near and far only when suppression or widening is in effect; a plain squash
  // ignores it.
  const bool far = static_cast<int>(sz3) >= s_ws_far_threshold;
  bool squash = false;
  if (s_ws_xnum != s_ws_xden) {
    squash = !present_native_43();
    // Listed call sites escape the squash at any depth and fall to the widening branch below.
    if (squash && s_ws_dome_call_sites_n > 0 && caller_is_dome_site()) squash = false;
  }
  bool widen = false, recorded = false;
  if (squash) {
    if (!s_ws_suppress) {
      // Multiplying before dividing keeps the precision; the division truncates toward zero.
      x = x * s_ws_xnum / s_ws_xden;
    } else {
      record_sz(sz3);
      recorded = true;
      // With suppression set, near vertices are still squashed, while far ones keep their x or are
      // widened.
      if (!far) {
        x = x * s_ws_xnum / s_ws_xden;
      } else {
        if (!s_gte_replay_sandbox) ++s_ws_sz_far;
        widen = s_ws_dome_on != 0;
      }
    }
  } else {
    widen = s_ws_dome_on != 0;
  }
  if (widen && s_ws_dome_num != s_ws_dome_den && !present_native_43()) {
    // The suppressed branch may already have counted this vertex; the flag prevents a second
    // count. The sandbox skips the counters but not the scaling, so a replay computes the same x.
    if (!recorded) {
      record_sz(sz3);
      if (far && !s_gte_replay_sandbox) ++s_ws_sz_far;
    }
    if (far) x = x * s_ws_dome_num / s_ws_dome_den;
  }
  probe(sz3);
  return x;
}

void gte_project_note_vertex(i64 x, i64 y, u16 sz3, u32 sxy_word) {
  if (s_gte_replay_sandbox) return;
  // Limits to 4096 pixels either way in 16.16, so the narrowing to 32 bits cannot wrap.
  auto clamp = [](i64 v) -> i32 {
    return static_cast<i32>(v < -0x10000000 ? -0x10000000 : (v > 0x0FFFFFFF ? 0x0FFFFFFF : v));
  };
  pgxp_gte_push_sxy(clamp(x), clamp(y), sz3, sxy_word);
  // The precise shadow is fed above even when correction is off; only the screen-keyed cache stops
  // here.
  if (s_speculative_depth != 0 || !s_geom_enabled || s_geom_cache == nullptr) return;
  const i32 sx = sx_of(sxy_word), sy = sy_of(sxy_word);
  // Saturated edge values stand for many positions: they are never remembered.
  if (!in_screen(sx, sy, -1023, 1022)) return;
  GeomEntry &e = s_geom_cache[geom_index(sx, sy)];
  const i32 nx = static_cast<i32>(x), ny = static_cast<i32>(y);
  if (e.generation == s_geom_generation) {
    // Repeating the same position is harmless. A different one marks the pixel until the
    // generation changes, even if the first position comes back.
    if (e.x != nx || e.y != ny) e.ambiguous = 1;
  } else {
    e = GeomEntry{nx, ny, s_geom_generation, 0};
  }
}

// --- Precise NCLIP -------------------------------------------------------------------------------

void gte_nclip_precise_note(i32 native_mac0, const u32 sxy[3]) {
  s_nclip_last_native = native_mac0;
  // Cleared before the early returns, so that gte_nclip_precise_bltz falls back to the native sign
  // whenever a precise one is not obtained.
  s_nclip_last_precise_valid = 0;
  if (!precise_nclip_enabled() || s_gte_replay_sandbox || s_speculative_depth != 0) return;
  i32 xs[3], ys[3];
  for (u32 i = 0; i < 3; ++i) {
    // One missing vertex abandons the whole triangle and counts a single fallback.
    if (!pgxp_get_gte_sxy_checked(i, sxy[i], 1, &xs[i], &ys[i])) {
      ++s_nclip_fallbacks;
      return;
    }
  }
  ++s_nclip_precise_hits;
  // Cross product of two edges, widened to 64 bits before multiplying. (0,0), (10,0), (0,10) gives
  // 100 and sign 1; swapping the last two gives -100 and sign 0xFF.
  const i64 p = static_cast<i64>(xs[1] - xs[0]) * (ys[2] - ys[0]) - static_cast<i64>(ys[1] - ys[0]) * (xs[2] - xs[0]);
  s_nclip_last_precise_sign = p < 0 ? 0xFF : (p > 0 ? 1 : 0);
  s_nclip_last_precise_valid = 1;
  // A native zero against a nonzero precise area counts as a disagreement too.
  if ((p < 0 && native_mac0 >= 0) || (p > 0 && native_mac0 <= 0)) ++s_nclip_disagreements;
}

int gte_nclip_precise_bltz(i32 value) {
  // The precise sign replaces the native one only if the tested value equals the last NCLIP
  // result; other values get their plain sign bit.
  if (s_nclip_last_precise_valid && value == s_nclip_last_native) return s_nclip_last_precise_sign == 0xFF ? 1 : 0;
  return static_cast<int>(static_cast<u32>(value) >> 31);
}

void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

// --- Precision timeline and sandbox ----------------------------------------------------------------

void gte_precision_timeline_invalidate() {
  pgxp_invalidate_all();
  // During speculation the cache is neither read nor written, so its bump can wait for the
  // outermost end.
  if (s_speculative_depth > 0)
    s_speculative_timeline_invalidated = 1;
  else
    geom_bump();
}

int gte_precision_speculative_begin() {
  // Only the outermost begin clears the pending mark; a nested one must not lose an invalidation
  // already noted.
  if (s_speculative_depth == 0) s_speculative_timeline_invalidated = 0;
  ++s_speculative_depth;
  return pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
  // An unmatched end is ignored, which keeps the depth from going negative and the shadow's
  // suppression balanced.
  if (s_speculative_depth == 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    geom_bump();
    s_speculative_timeline_invalidated = 0;
  }
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(u32 address, u32 reg) {
  if (s_gte_replay_sandbox) return;
  // Registers 12 to 15 hold the screen positions, the only ones with a sub-pixel counterpart to
  // store.
  if (reg >= 12 && reg <= 15) pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word() {}

int gte_precision_load_word(u32 address, u32 word, i32 *x, i32 *y, u16 *z) {
  if (s_speculative_depth > 0) return 0;
  return pgxp_load_precise_word(address, word, x, y, z);
}

int gte_replay_side_effects_begin() {
  // The sandbox does not nest: 0 tells the caller that it did not open it and must not end it, as
  // the first end closes it for everyone.
  if (s_gte_replay_sandbox) return 0;
  s_gte_replay_saved_caller_ra = s_gte_caller_ra;
  s_gte_replay_sandbox = 1;
  pgxp_suppress_begin();
  return 1;
}

void gte_replay_side_effects_end() {
  if (!s_gte_replay_sandbox) return;
  pgxp_suppress_end();
  s_gte_replay_sandbox = 0;
  // Replayed commands overwrite the caller address, so the one saved at the start is put back.
  s_gte_caller_ra = s_gte_replay_saved_caller_ra;
}

int gte_replay_sandbox_active() { return s_gte_replay_sandbox; }

// --- Diagnostics not kept ------------------------------------------------------------------------

u64 gte_get_exec_count() { return 0; }
u64 gte_rtp_ring_total() { return 0; }
u64 gte_latch_total() { return 0; }
u64 gte_intpl_ring_total() { return 0; }

static int empty_dump(char *buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}
int gte_rtp_ring_dump_json(char *buf, int size, int) { return empty_dump(buf, size); }
int gte_latch_dump_json(char *buf, int size, int) { return empty_dump(buf, size); }
int gte_intpl_ring_dump_json(char *buf, int size, int) { return empty_dump(buf, size); }
int gte_fstat_dump_json(char *buf, int size, int) { return empty_dump(buf, size); }
