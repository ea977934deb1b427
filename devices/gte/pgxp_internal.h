#pragma once
// State shared by the shadow's files (the sets and the guest hooks).
#include "devices/gte/pgxp.h"

namespace pgxp_detail {

constexpr u32 PGXP_RAM_WORDS = 524288;
constexpr u32 PGXP_SCRATCH_WORDS = 256;
constexpr u32 PGXP_REG_COUNT = 34;  // 0-31, 32 HI, 33 LO
constexpr u32 PGXP_HI = 32;
constexpr u32 PGXP_LO = 33;

extern int s_enabled;
extern int s_cpu_mode;
extern int s_suppress;
extern int s_deferred_invalidate;
extern u32 s_gen;
extern float s_tolerance;
extern PgxpStats s_stats;
extern PGXPValue *s_ram;
extern PGXPValue s_scratch[PGXP_SCRATCH_WORDS];
extern PGXPValue s_regs[PGXP_REG_COUNT];
extern PGXPValue s_gte[32];

void bump();

inline bool current(const PGXPValue &v) { return v.generation == s_gen; }
inline PGXPValue plain(u32 raw) { return PGXPValue{0, 0, 0, 0, raw, s_gen}; }

// RAM and its mirrors in every segment, and the scratchpad; anything else has no shadow.
inline PGXPValue *mem_shadow(u32 address) {
  if ((address & 0x1F800000u) == 0) return s_ram ? &s_ram[(address >> 2) & 0x7FFFF] : nullptr;
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(address >> 2) & 0xFF];
  return nullptr;
}

// A coordinate whose half of the word changed no longer describes it; neither does the depth.
inline void validate(PGXPValue &v, u32 word) {
  if ((v.flags & PGXP_X_VALID) && ((word ^ v.raw) & 0xFFFFu)) v.flags &= static_cast<u16>(~(PGXP_X_VALID | PGXP_Z_VALID));
  if ((v.flags & PGXP_Y_VALID) && ((word ^ v.raw) & 0xFFFF0000u))
    v.flags &= static_cast<u16>(~(PGXP_Y_VALID | PGXP_Z_VALID));
  v.raw = word;
}

}  // namespace pgxp_detail
