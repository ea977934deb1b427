// Diagnostic ledgers of wild control flow seen by native code: where calls bailed out to
// addresses without code, and the first time a return address became the value 1. Never
// cleared during a run.
#include "core/exceptions.h"
#include "core/traps.h"
#include "debug/frame_counter.h"

static PsxBailSlot s_bail[PSX_BAIL_LEDGER_SLOTS];
static u32 s_bail_distinct = 0;
static PsxBailFirst s_bail_first;
static PsxRaTripwire s_tripwire;

static u32 home_slot(u32 wild_pc, u32 site_ra) {
  return ((wild_pc * 0x9E37u) ^ (site_ra * 0x9E3779B1u)) & (PSX_BAIL_LEDGER_SLOTS - 1);
}

void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp) {
  const u32 frame = static_cast<u32>(s_frame_count);
  if (!s_bail_first.latched) {
    s_bail_first = PsxBailFirst{site_ra, wild_pc, site_sp, guest_sp, frame,
                                static_cast<u8>(psx_get_in_exception() ? 1 : 0), 1};
  }
  const u32 home = home_slot(wild_pc, site_ra);
  for (u32 i = 0; i < PSX_BAIL_LEDGER_PROBES; ++i) {
    PsxBailSlot &s = s_bail[(home + i) & (PSX_BAIL_LEDGER_SLOTS - 1)];
    if (s.used && s.site_ra == site_ra && s.wild_pc == wild_pc) {
      ++s.count;
      return;
    }
    if (!s.used) {
      s = PsxBailSlot{site_ra, wild_pc, site_sp, guest_sp, 1, frame, 1};
      ++s_bail_distinct;
      return;
    }
  }
  // The neighbourhood is full of other pairs: the home slot absorbs the count.
  ++s_bail[home].count;
}

void psx_bail_ledger_top(u32 *site_ra, u32 *wild_pc, u32 *site_sp, u32 *guest_sp, u64 *count, u32 *distinct) {
  const PsxBailSlot *best = nullptr;
  for (const PsxBailSlot &s : s_bail)
    if (s.used && (!best || s.count > best->count)) best = &s;
  if (site_ra) *site_ra = best ? best->site_ra : 0;
  if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
  if (site_sp) *site_sp = best ? best->site_sp : 0;
  if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
  if (count) *count = best ? best->count : 0;
  if (distinct) *distinct = s_bail_distinct;
}

const PsxBailSlot *psx_bail_ledger_slot(u32 index) {
  return index < PSX_BAIL_LEDGER_SLOTS ? &s_bail[index] : nullptr;
}

const PsxBailFirst *psx_bail_first() { return &s_bail_first; }

void psx_ra_tripwire(PsxCpuContext *ctx, u32 prev_ra, u32 pc, u32 site) {
  if (s_tripwire.latched || ctx->gpr[31] != 1 || prev_ra == 1) return;
  s_tripwire = PsxRaTripwire{site, pc, prev_ra, static_cast<u32>(s_frame_count), ctx->gpr[29],
                             static_cast<u8>(psx_get_in_exception() ? 1 : 0), 1};
}

const PsxRaTripwire *psx_ra_tripwire_get() { return &s_tripwire; }
