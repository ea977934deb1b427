#pragma once
// State shared by the shadow's files (the sets and the guest hooks).
#include "devices/gte/pgxp.h"

namespace pgxp_detail {

constexpr u32 PGXP_RAM_WORDS = 524288;
constexpr u32 PGXP_SCRATCH_WORDS = 256;
constexpr u32 PGXP_PAGE_WORDS = 1u << (PGXP_PAGE_SHIFT - 2);
constexpr u32 PGXP_HI = 32;
constexpr u32 PGXP_LO = 33;

// The shadow of a guest word. No generation: a page's words are cleared when the page stops being
// live, so a word is current exactly when it has a valid coordinate.
struct PgxpWord {
  i32 x;
  i32 y;
  u32 raw;
  u16 z;
  u16 flags;
};
static_assert(sizeof(PgxpWord) == 16);

extern int s_enabled;
extern int s_cpu_mode;
extern int s_suppress;
extern int s_deferred_invalidate;
extern float s_tolerance;
extern PgxpStats s_stats;
extern PgxpWord *s_ram;
extern PgxpWord s_scratch[PGXP_SCRATCH_WORDS];
extern PGXPValue s_gte[32];

void bump();

inline bool current(const PGXPValue &v) { return v.generation == g_pgxp_generation; }
inline PGXPValue plain(u32 raw) { return PGXPValue{0, 0, 0, 0, raw, g_pgxp_generation}; }

// --- Registers: a register's shadow counts only while its live bit is set --------------------

inline bool reg_current(u32 i) { return ((g_pgxp_live >> i) & 1) != 0 && current(g_pgxp_regs[i]); }
inline void reg_put(u32 i, const PGXPValue &v) {
  g_pgxp_regs[i] = v;
  const u64 bit = u64{1} << i;
  g_pgxp_live = v.flags != 0 ? (g_pgxp_live | bit) : (g_pgxp_live & ~bit);
}
inline void reg_put_plain(u32 i, u32 raw) { reg_put(i, plain(raw)); }

// --- Memory ------------------------------------------------------------------------------------

// RAM and its mirrors in every segment, and the scratchpad; anything else has no shadow.
inline PgxpWord *mem_shadow(u32 address) {
  if ((address & 0x1F800000u) == 0) return s_ram ? &s_ram[(address >> 2) & 0x7FFFF] : nullptr;
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(address >> 2) & 0xFF];
  return nullptr;
}
// After a write to the shadow of the word at address: a word with a coordinate makes its page live
// (loads from it look the word up).
inline void mem_written(u32 address, const PgxpWord &m) {
  if (m.flags != 0) g_pgxp_page_live[pgxp_page_of(address)] = 1;
}

inline PGXPValue from_word(const PgxpWord &m) { return PGXPValue{m.x, m.y, m.z, m.flags, m.raw, g_pgxp_generation}; }
inline PgxpWord to_word(const PGXPValue &v) { return PgxpWord{v.x, v.y, v.raw, v.z, v.flags}; }

// A coordinate whose half of the word changed no longer describes it; neither does the depth.
template <typename T>
inline void validate(T &v, u32 word) {
  if ((v.flags & PGXP_X_VALID) && ((word ^ v.raw) & 0xFFFFu)) v.flags &= static_cast<u16>(~(PGXP_X_VALID | PGXP_Z_VALID));
  if ((v.flags & PGXP_Y_VALID) && ((word ^ v.raw) & 0xFFFF0000u))
    v.flags &= static_cast<u16>(~(PGXP_Y_VALID | PGXP_Z_VALID));
  v.raw = word;
}

}  // namespace pgxp_detail
