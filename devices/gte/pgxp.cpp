// The precise-vertex shadow sets, their generation, and the GTE and GPU sides of the shadow.
// A shadow is trusted only while it is current (its generation is the module's) and the word it
// describes still holds the integer value it was attached to; invalidation is a generation bump.
#include "devices/gte/pgxp.h"

#include <cstdlib>
#include <cstring>

#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp_internal.h"

int g_pgxp_active = 0;
u32 g_pgxp_generation = 1;
u32 g_pgxp_epoch = 0;
PGXPValue g_pgxp_regs[PGXP_REG_COUNT];
u64 g_pgxp_live = 0;
u8 g_pgxp_page_live[PGXP_NO_PAGE + 1];

namespace pgxp_detail {

int s_enabled = 0;
int s_cpu_mode = 0;
int s_suppress = 0;
int s_deferred_invalidate = 0;
float s_tolerance = 0.5f;
PgxpStats s_stats = {};

PgxpWord *s_ram = nullptr;  // 2 MiB of RAM, one entry a word
PgxpWord s_scratch[PGXP_SCRATCH_WORDS];
PGXPValue s_gte[32];

void bump() {
  // Memory words carry no generation: the pages that may hold one are cleared instead.
  for (u32 p = 0; p < PGXP_SCRATCH_PAGE; ++p) {
    if (!g_pgxp_page_live[p]) continue;
    if (s_ram) std::memset(&s_ram[p * PGXP_PAGE_WORDS], 0, sizeof(PgxpWord) * PGXP_PAGE_WORDS);
    g_pgxp_page_live[p] = 0;
  }
  if (g_pgxp_page_live[PGXP_SCRATCH_PAGE]) {
    std::memset(s_scratch, 0, sizeof(s_scratch));
    g_pgxp_page_live[PGXP_SCRATCH_PAGE] = 0;
  }
  g_pgxp_live = 0;
  ++g_pgxp_epoch;
  if (++g_pgxp_generation != 0) return;
  // After a wrap an old generation could match again: start from a clean slate.
  std::memset(g_pgxp_regs, 0, sizeof(g_pgxp_regs));
  std::memset(s_gte, 0, sizeof(s_gte));
  g_pgxp_generation = 1;
}

}  // namespace pgxp_detail

using namespace pgxp_detail;

// The interpreter's note reads its tables only: while inactive they are the set that notes nothing.
static void set_active(int on) {
  ++g_pgxp_epoch;
  g_pgxp_active = on;
  g_pgxp_notes = &g_pgxp_note_tables[on ? s_cpu_mode : 2];
}

void pgxp_set_enabled(int on) {
  on = on ? 1 : 0;
  if (on && s_ram == nullptr) {
    s_ram = static_cast<PgxpWord *>(std::calloc(PGXP_RAM_WORDS, sizeof(PgxpWord)));
    if (s_ram == nullptr) return;  // stays as it was: without the RAM set nothing can be tracked
  }
  if (on == s_enabled) return;
  s_enabled = on;
  if (s_suppress > 0) {
    s_deferred_invalidate = 1;
    set_active(0);
    return;
  }
  bump();
  set_active(on);
}

int pgxp_enabled() { return s_enabled; }
int pgxp_cpu_mode() { return s_cpu_mode; }
void pgxp_set_cpu_mode(int on) {
  s_cpu_mode = on ? 1 : 0;
  set_active(g_pgxp_active);
}

float pgxp_set_tolerance(float tolerance) {
  s_tolerance = tolerance;
  return s_tolerance;
}
float pgxp_tolerance() { return s_tolerance; }

int pgxp_suppress_begin() {
  ++s_suppress;
  set_active(0);
  return g_pgxp_active;
}

void pgxp_suppress_end() {
  if (s_suppress == 0) return;
  if (--s_suppress != 0) return;
  if (s_deferred_invalidate) {
    s_deferred_invalidate = 0;
    bump();
  }
  set_active(s_enabled);
}

void pgxp_invalidate_all() {
  if (s_suppress > 0) {
    s_deferred_invalidate = 1;
    return;
  }
  bump();
}

void pgxp_get_stats(PgxpStats *stats) {
  if (stats) *stats = s_stats;
}

// --- GTE side -----------------------------------------------------------------------------------

void pgxp_gte_push_sxy(i32 x, i32 y, u16 z, u32 word) {
  if (!g_pgxp_active) return;
  s_gte[12] = s_gte[13];
  s_gte[13] = s_gte[14];
  s_gte[14] = PGXPValue{x, y, z, static_cast<u16>(z != 0 ? 7 : 3), word, g_pgxp_generation};
  s_gte[15] = s_gte[14];
  ++s_stats.sxy_pushes;
}

void pgxp_gte_reg_written(u32 reg, u32 value) {
  if (s_suppress > 0 || reg >= 32) return;
  s_gte[reg] = plain(value);
}

int pgxp_get_gte_sxy_checked(u32 i, u32 word, int check, i32 *x, i32 *y) {
  if (i > 3) return 0;
  const PGXPValue &v = s_gte[12 + i];
  if (!current(v) || (v.flags & (PGXP_X_VALID | PGXP_Y_VALID)) != (PGXP_X_VALID | PGXP_Y_VALID)) return 0;
  if (check && v.raw != word) return 0;
  if (x) *x = v.x;
  if (y) *y = v.y;
  return 1;
}

int pgxp_get_gte_sxy(u32 i, i32 *x, i32 *y) { return pgxp_get_gte_sxy_checked(i, 0, 0, x, y); }

void pgxp_store_gte_reg(u32 address, u32 reg) {
  if (!g_pgxp_active || reg >= 32) return;
  PgxpWord *m = mem_shadow(address);
  if (m == nullptr || !current(s_gte[reg])) return;
  *m = to_word(s_gte[reg]);
  mem_written(address, *m);
  ++s_stats.gte_register_stores;
}

// --- GPU side -----------------------------------------------------------------------------------

int pgxp_get_precise_vertex(u32 address, u32 word, i32 x, i32 y, i32 *px, i32 *py, u16 *z) {
  ++s_stats.vertex_queries;
  i32 cx = 0, cy = 0;
  u16 cz = 0;
  int result = 0;
  if (s_enabled && address != 0xFFFFFFFFu) {
    const PgxpWord *m = mem_shadow(address);
    if (m && (m->flags & (PGXP_X_VALID | PGXP_Y_VALID))) {
      if (m->raw == word && (m->flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID)) {
        cx = m->x;
        cy = m->y;
        cz = (m->flags & PGXP_Z_VALID) ? m->z : 0;
        result = 2;
      } else {
        ++s_stats.stale_or_mismatched;
      }
    }
  }
  if (result == 0 && gte_geometry_correction_lookup(word, &cx, &cy)) result = 1;

  const i32 ix = static_cast<i32>(static_cast<u32>(x) << 16), iy = static_cast<i32>(static_cast<u32>(y) << 16);
  bool accept = result != 0;
  if (accept && ((cx >> 16) != x || (cy >> 16) != y)) {
    ++s_stats.integer_mismatches;
    accept = false;
  }
  if (accept && s_tolerance >= 0.0f) {
    const float fx = static_cast<float>(cx - ix) / 65536.0f;
    const float fy = static_cast<float>(cy - iy) / 65536.0f;
    if (fx > s_tolerance || fy > s_tolerance) {
      ++s_stats.tolerance_rejects;
      accept = false;
    }
  }
  if (!accept) {
    ++s_stats.fallbacks;
    if (px) *px = ix;
    if (py) *py = iy;
    if (z) *z = 0;
    return 0;
  }
  if (result == 2)
    ++s_stats.shadow_hits;
  else
    ++s_stats.cache_hits;
  if (cz != 0) ++s_stats.hits_with_depth;
  if (px) *px = cx;
  if (py) *py = cy;
  if (z) *z = cz;
  return result;
}

int pgxp_load_precise_word(u32 address, u32 word, i32 *x, i32 *y, u16 *z) {
  if (!s_enabled) return 0;
  const PgxpWord *m = mem_shadow(address);
  if (m == nullptr || m->raw != word) return 0;
  if ((m->flags & (PGXP_X_VALID | PGXP_Y_VALID)) != (PGXP_X_VALID | PGXP_Y_VALID)) return 0;
  if (x) *x = m->x;
  if (y) *y = m->y;
  const u16 depth = (m->flags & PGXP_Z_VALID) ? m->z : 0;
  if (z) *z = depth;
  return depth != 0 ? 1 : 0;
}

// --- Test hooks ---------------------------------------------------------------------------------

void pgxp_test_seed_gte_sxy(u32 i, u32 raw, i32 x, i32 y, u16 z, int current_gen) {
  if (i > 3) return;
  s_gte[12 + i] = PGXPValue{x, y, z, static_cast<u16>(z != 0 ? 7 : 3), raw, current_gen ? g_pgxp_generation : 0};
}

void pgxp_test_get_gte_sxy(u32 i, u32 *raw, i32 *x, i32 *y, u16 *z, int *valid) {
  if (i > 3) return;
  const PGXPValue &v = s_gte[12 + i];
  if (raw) *raw = v.raw;
  if (x) *x = v.x;
  if (y) *y = v.y;
  if (z) *z = v.z;
  if (valid) *valid = current(v) && (v.flags & (PGXP_X_VALID | PGXP_Y_VALID)) ? 1 : 0;
}

u32 pgxp_test_generation() { return g_pgxp_generation; }
void pgxp_test_set_generation(u32 g) { g_pgxp_generation = g; }
int pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }
// Both show a shadow as the hooks see it: a register whose live bit is clear, or a word without a
// coordinate, as plain (a word then with generation 0, as one that was never attached).
const PGXPValue *pgxp_test_reg(u32 i) {
  static PGXPValue shown[PGXP_REG_COUNT];
  if (i >= PGXP_REG_COUNT) return nullptr;
  shown[i] = g_pgxp_regs[i];
  if (!reg_current(i)) shown[i].flags = 0;
  return &shown[i];
}
const PGXPValue *pgxp_test_mem(u32 address) {
  static PGXPValue shown[8];
  static u32 next = 0;
  const PgxpWord *m = mem_shadow(address);
  if (m == nullptr) return nullptr;
  PGXPValue &v = shown[next++ % 8];
  v = from_word(*m);
  if (m->flags == 0) v.generation = 0;
  return &v;
}
void pgxp_test_set_reg(u32 i, const PGXPValue &v) {
  if (i >= PGXP_REG_COUNT) return;
  reg_put(i, v);
  if (!current(v)) g_pgxp_live &= ~(u64{1} << i);
}
